import type { ComponentChildren } from "preact";
import { useEffect, useId, useRef } from "preact/hooks";
import { bridge, state } from "../app";
import { isSandboxRefusal } from "../flows/errors";
import { play } from "../flows/gamePage";
import { takeFocusForNotice } from "./focus";
import { IconAlert, IconCheck, IconClose, IconDownload } from "./icons";

export const OFFLINE_NOTE = "You are offline: the game service cannot be reached. Installed games still start.";
export const METERED_NOTE = "An update is waiting: this connection is metered. Press Update to download it now.";

type Kind = "toast" | "error-banner";

// What each notice last said: the same notice shown again elsewhere (the banner of a dialog that closed,
// now on the page) is not news, and leaves the focus alone. Cleared when the notice goes.
const heard: Record<Kind, string | null> = { toast: null, "error-banner": null };

// Named by its text, it takes the focus as it appears with something new to say, so that a screen
// reader says it (its live region alone is not heard). `action`: a button of its own before Close.
function Notice({ kind, text, onClose, action }: { kind: Kind; text: string; onClose: () => void; action?: ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  const id = useId();
  useEffect(() => {
    if (heard[kind] === text) return;
    heard[kind] = text;
    return takeFocusForNotice(box.current);
  }, [text]);
  return (
    <div class={kind} role={kind === "toast" ? "status" : "alert"} tabIndex={-1} aria-labelledby={id} ref={box}>
      {kind === "toast" ? <IconCheck size={16} /> : <IconAlert size={16} />} <span id={id}>{text}</span>
      {action}
      <button type="button" class="icon-button" aria-label="Close" title="Close" onClick={onClose}><IconClose size={14} /></button>
    </div>
  );
}

// The page's one error banner: on the game page, and inside the dialog that is open over it, so a
// failure is in view wherever the player acted. Where the sandbox cannot start, it offers the start
// without it.
export function ErrorBanner() {
  const error = state.view.errorBanner.value;
  if (!error) {
    heard["error-banner"] = null;
    return null;
  }
  const action = isSandboxRefusal(error) && (
    <button type="button" class="button small" onClick={() => void play(state, bridge, true)}>Play Without Sandbox</button>
  );
  return <Notice kind="error-banner" text={error} onClose={() => (state.view.errorBanner.value = null)} action={action} />;
}

export function Toast() {
  const toast = state.view.toast.value;
  if (!toast) heard.toast = null;
  return toast ? <Notice kind="toast" text={toast} onClose={() => (state.view.toast.value = null)} /> : null;
}

// What the connection holds back, said once in place of the errors it would cause: offline, or the
// automatic update of this game waiting on a metered connection.
export function ConnectionNote({ gameId }: { gameId: string }) {
  const offline = state.network.offline.value;
  if (!offline && state.jobs.updateWaiting.value !== gameId) return null;
  return (
    <div class={`connection-note ${offline ? "offline" : "metered"}`} role="status">
      {offline ? <IconAlert size={16} /> : <IconDownload size={16} />} <span>{offline ? OFFLINE_NOTE : METERED_NOTE}</span>
    </div>
  );
}
