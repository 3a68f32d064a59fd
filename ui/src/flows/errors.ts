import { errorText } from "../bridge/errorText";
import type { State } from "../state/stores";

export { errorText };

// Offline, an unreachable server is what the offline note already says: no banner repeats it. A session
// the service refused (a remembered one it no longer accepts) cannot do anything on the main screen: the
// player goes back to the sign-in screen, which says why.
export function showError(s: State, e: unknown) {
  if (s.network.offline.value && isNetworkError(e)) return;
  if (errorKind(e) === "unauthorized" && s.session.session.value.status === "signed-in") {
    s.session.signInNotice.value = errorText(e);
    s.session.session.value = { status: "signed-out" };
    return;
  }
  s.view.errorBanner.value = errorText(e);
}

// What an action clears as it starts: the error banner, and a lasting result of the one before.
export function clearNotices(s: State) {
  s.view.errorBanner.value = null;
  if (s.view.toastLasting.value) s.view.toast.value = null;
}

// Read once, by the sign-in screen that shows it.
export function takeSignInNotice(s: State): string | null {
  const notice = s.session.signInNotice.value;
  s.session.signInNotice.value = null;
  return notice;
}

// A job's failure arrives as its message alone; the session's refusal has a fixed one.
const UNAUTHORIZED_TEXT = "Your session has expired. Please sign in again.";

function errorKind(e: unknown): string | undefined {
  if (e === UNAUTHORIZED_TEXT) return "unauthorized";
  return typeof e === "object" && e !== null && typeof (e as { kind?: unknown }).kind === "string" ? (e as { kind: string }).kind : undefined;
}

// A failure that the typed user name or password caused, as opposed to the service or the connection.
export function isCredentialError(e: unknown): boolean {
  const kind = errorKind(e);
  return kind === "invalidCredentials" || kind === "validation";
}

// The core's fixed text for a server it could not reach, as a reply's error or a job's failure.
export const NETWORK_ERROR_TEXT = "Could not reach the server. Check your internet connection and try again.";

export function isNetworkError(e: unknown): boolean {
  if (typeof e === "string") return e === NETWORK_ERROR_TEXT;
  return errorKind(e) === "network";
}

export function isAlreadyInstalling(e: unknown): boolean {
  return errorText(e).toLowerCase().includes("already being installed");
}

// The core's refusal to start a game whose sandbox cannot start here; the player may start it without.
export function isSandboxRefusal(text: string): boolean {
  return text.startsWith("The sandbox cannot start: ");
}
