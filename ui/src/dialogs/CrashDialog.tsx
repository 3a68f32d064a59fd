import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { bridge, state } from "../app";
import { autoFix } from "../flows/diagnostics";
import { verifyRepair } from "../flows/gamePage";
import type { CrashReport } from "../state/stores";
import { delayWhileShown } from "../state/visibility";
import { IconAlert, IconCopy } from "../components/icons";
import { Modal } from "./Modal";

const COPIED_MS = 2500;

export function crashReportText(c: CrashReport): string {
  return [
    "Brakka Crash Report",
    `Exit Code: ${c.exitCode ?? "Unknown"}`,
    `Runtime: ${c.runtimeSecs}s`,
    `Summary: ${c.summary}`,
    "",
    c.logTail,
  ].join("\n");
}

// The clipboard API needs a secure context; the copy command works where it does not.
async function copyText(text: string) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    document.body.appendChild(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  }
}

export function CrashDialog() {
  const crash = state.view.crash.value!;
  const [copied, setCopied] = useState(false);
  const log = useRef<HTMLPreElement>(null);
  const report = useRef<HTMLElement>(null);
  const close = () => (state.view.crash.value = null);
  // The last lines say how the game ended: the tail opens scrolled to its end.
  useLayoutEffect(() => {
    if (log.current) log.current.scrollTop = log.current.scrollHeight;
  }, [crash.logTail]);
  return (
    // The report takes the focus as a region named by its title and described by its summary, which a
    // screen reader says as it opens (Orca says nothing of a focused heading in this web view). Only the
    // log tail scrolls; the rest stays in view.
    <Modal label="Game Crash Detected" onClose={close} wide class="crash-dialog" initialFocus={report} describedBy="crash-summary">
      <section class="dialog-body crash-body" tabIndex={-1} ref={report} aria-labelledby="crash-title" aria-describedby="crash-summary">
        <h2 class="dialog-title crash-title" id="crash-title"><IconAlert /> Game Crash Detected (Exited after {crash.runtimeSecs}s)</h2>
        <div class="muted">Exit Code: {crash.exitCode ?? "Unknown"}</div>
        <p class="crash-summary" id="crash-summary">{crash.summary}</p>
        <div class="log-head">
          <span class="section-caption">Diagnostic Crash Log Tail</span>
          <button type="button" class="button small" onClick={async () => {
            await copyText(crashReportText(crash));
            setCopied(true);
            delayWhileShown(() => setCopied(false), COPIED_MS);
          }}>
            <IconCopy size={14} /> {copied ? "Copied for Discord!" : "Copy Crash Log"}
          </button>
        </div>
        <pre class="log-tail" tabIndex={0} ref={log} aria-label="Diagnostic Crash Log Tail">{crash.logTail}</pre>
      </section>
      <div class="dialog-foot">
        <button type="button" class="button" onClick={close}>Close</button>
        <button type="button" class="button" onClick={() => { close(); void verifyRepair(state, bridge, crash.gameId); }}>Verify &amp; Repair Files</button>
        <button type="button" class="button primary" onClick={() => autoFix(state, bridge)}>Auto-Fix (Switch to DirectX 9 &amp; Clear Cache)</button>
      </div>
    </Modal>
  );
}
