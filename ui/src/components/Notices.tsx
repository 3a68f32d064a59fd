import { state } from "../app";
import { IconAlert, IconCheck, IconClose } from "./icons";

function Notice({ kind, text, onClose }: { kind: "toast" | "error-banner"; text: string; onClose: () => void }) {
  return (
    <div class={kind} role={kind === "toast" ? "status" : "alert"}>
      {kind === "toast" ? <IconCheck size={16} /> : <IconAlert size={16} />} <span>{text}</span>
      <button type="button" class="icon-button" aria-label="Close" title="Close" onClick={onClose}><IconClose size={14} /></button>
    </div>
  );
}

// The page's one error banner: on the game page, and inside the dialog that is open over it, so a
// failure is in view wherever the player acted.
export function ErrorBanner() {
  const error = state.view.errorBanner.value;
  return error ? <Notice kind="error-banner" text={error} onClose={() => (state.view.errorBanner.value = null)} /> : null;
}

export function Toast() {
  const toast = state.view.toast.value;
  return toast ? <Notice kind="toast" text={toast} onClose={() => (state.view.toast.value = null)} /> : null;
}
