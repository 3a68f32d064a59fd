import { errorText } from "../bridge/errorText";
import type { State } from "../state/stores";

export { errorText };

// Offline, an unreachable server is what the offline note already says: no banner repeats it.
export function showError(s: State, e: unknown) {
  if (s.network.offline.value && isNetworkError(e)) return;
  s.view.errorBanner.value = errorText(e);
}

// The core's fixed text for a server it could not reach, as a reply's error or a job's failure.
export const NETWORK_ERROR_TEXT = "Could not reach the server. Check your internet connection and try again.";

export function isNetworkError(e: unknown): boolean {
  if (typeof e === "string") return e === NETWORK_ERROR_TEXT;
  return typeof e === "object" && e !== null && (e as { kind?: unknown }).kind === "network";
}

export function isAlreadyInstalling(e: unknown): boolean {
  return errorText(e).toLowerCase().includes("already being installed");
}
