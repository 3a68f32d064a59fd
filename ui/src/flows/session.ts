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

// The password goes as typed (blanks included); only the user name is trimmed.
export function signIn(bridge: Bridge, login: string, password: string, remember: boolean): Promise<UserProfile> {
  return bridge.invoke<UserProfile>("auth_login", { login: login.trim(), password, remember });
}

export async function signOut(s: State, bridge: Bridge): Promise<void> {
  try {
    await bridge.invoke("auth_logout");
  } catch {
    // Signing out locally matters more than the service hearing about it.
  }
  s.session.session.value = { status: "signed-out" };
}
