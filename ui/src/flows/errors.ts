import { errorText } from "../bridge/errorText";
import type { State } from "../state/stores";

export { errorText };

export function showError(s: State, e: unknown) {
  s.view.errorBanner.value = errorText(e);
}

export function isAlreadyInstalling(e: unknown): boolean {
  return errorText(e).toLowerCase().includes("already being installed");
}
