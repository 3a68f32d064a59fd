import type { Bridge } from "../bridge";
import type { UserProfile } from "../model/types";
import type { State } from "../state/stores";

export async function restoreSession(s: State, bridge: Bridge): Promise<void> {
  try {
    const user = await bridge.invoke<UserProfile | null>("auth_restore");
    s.session.session.value = user ? { status: "signed-in", user } : { status: "signed-out" };
  } catch (e) {
    console.warn("session restore failed", e);
    s.session.session.value = { status: "signed-out" };
  }
}

export function canSubmit(login: string, password: string, busy: boolean): boolean {
  return login.trim() !== "" && password !== "" && !busy;
}

// The password goes as typed (blanks included); only the user name is trimmed. A sign-out still on its
// way to the core goes first, so that it cannot forget the session this sign-in makes.
export async function signIn(s: State, bridge: Bridge, login: string, password: string, remember: boolean): Promise<UserProfile> {
  await s.session.signingOut;
  return bridge.invoke<UserProfile>("auth_login", { login: login.trim(), password, remember });
}

// The sign-in screen comes at once: signing out locally matters more than the core's answer, which
// may be held up by work of its own. A second press while the first is on its way sends nothing more.
export function signOut(s: State, bridge: Bridge): Promise<void> {
  s.session.session.value = { status: "signed-out" };
  if (!s.session.signingOut) {
    s.session.signingOut = bridge.invoke("auth_logout").then(
      () => undefined,
      (e) => console.warn("sign-out failed", e),
    ).finally(() => (s.session.signingOut = null));
  }
  return s.session.signingOut;
}
