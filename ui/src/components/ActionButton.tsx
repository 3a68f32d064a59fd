import { bridge, state } from "../app";
import { selectedEntry } from "../flows/gameList";
import { installOrUpdate, play } from "../flows/gamePage";
import { record } from "../flows/jobRecords";
import { actionButton } from "../model/format";
import { IconDownload, IconPause, IconPlay, Spinner } from "./icons";

export function ActionButton({ compact = false }: { compact?: boolean }) {
  const entry = selectedEntry(state);
  const id = entry.manifest.id;
  const button = actionButton(entry, record(state, id), state.games.running.value.has(id));
  const onClick = () => {
    if (button.kind === "play") void play(state, bridge);
    else if (button.kind === "install" || button.kind === "update") void installOrUpdate(state, bridge);
  };
  const icon =
    button.kind === "playing" ? <span class="pulse-icon"><IconPlay /></span>
    : button.kind === "busy" ? (button.paused ? <IconPause /> : <Spinner />)
    : button.kind === "play" ? <IconPlay />
    : button.kind === "maintenance" ? null
    : <IconDownload />;
  // The main one is where the focus lands on the game page; when starting work disables it, the focus
  // follows to the progress card that shows the work. Each kind is an element of its own: WebKitGTK
  // tells assistive technology of no name change, so a screen reader keeps the first name it heard of an
  // element ("Install" on what has become "Play").
  return (
    // The wrapper keeps the elements beside it in place while the button inside is replaced.
    <span class="action-slot">
      <button type="button" key={button.kind} class={`action-button ${button.kind} ${compact ? "compact" : ""}`} disabled={button.disabled}
        onClick={onClick} aria-label={button.text} data-landing={compact ? undefined : "1"} data-focus-next=".progress-card">
        {icon}
        <span>{button.text}</span>
      </button>
    </span>
  );
}
