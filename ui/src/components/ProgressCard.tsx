import { bridge, state } from "../app";
import { cancelJob, togglePause } from "../flows/gamePage";
import { barWidth, bytesText, progressTitle, remainingInWords } from "../model/format";
import type { ProgressRecord } from "../state/stores";
import { IconClose, IconPause, IconResume } from "./icons";
import { SpeedGraph } from "./SpeedGraph";

export function ProgressCard({ gameId, record }: { gameId: string; record: ProgressRecord }) {
  const paused = record.phase === "paused";
  const downloading = record.phase === "downloading";
  const moving = record.phase === "moving";
  // Waiting for the network is a download that holds still: its figures stay, its speed is none.
  const stalled = paused || record.phase === "waiting";
  const title = progressTitle(record);
  return (
    // Named by its title and described by its current file, it takes the focus from the button that
    // started the work, and lands it while the action waits, so that a screen reader says what runs.
    <section class="progress-card" tabIndex={-1} data-landing="2" aria-labelledby={`${gameId}-progress-title`} aria-describedby={`${gameId}-progress-file`}>
      <div class="progress-head">
        <h3 class="progress-title" id={`${gameId}-progress-title`}>{title}</h3>
        {/* Screen readers that follow live regions hear each change of phase, not every percent. */}
        <span class="sr-only" role="status">{title.replace(/[.\s\d%·]+$/, "")}</span>
        <div class="progress-buttons">
          {(downloading || stalled || moving) && (
            <button type="button" class="icon-button" title={paused ? "Resume Download" : moving ? "Pause Move" : "Pause Download"}
              aria-label={paused ? "Resume Download" : moving ? "Pause Move" : "Pause Download"} onClick={() => togglePause(state, bridge)}>
              {paused ? <IconResume size={16} /> : <IconPause size={16} />}
            </button>
          )}
          <button type="button" class="icon-button" title="Cancel" aria-label="Cancel" onClick={() => cancelJob(state, bridge)}>
            <IconClose size={16} />
          </button>
        </div>
      </div>
      <div class="progress-stats">
        {downloading && <span class="speed">{record.speedMbps.toFixed(1)} Mbps</span>}
        {(downloading || stalled) && record.totalBytes > 0 && (
          <span>{bytesText(record.downloadedBytes)} / {bytesText(record.totalBytes)}</span>
        )}
        {record.filesTotal > 0 && <span class="files">{record.filesDone}/{record.filesTotal} files</span>}
        {downloading && <span class="eta">{remainingInWords(record.etaSecs)}</span>}
      </div>
      <div class="bar" role="progressbar" aria-label={title} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(record.percentage)}>
        <span style={{ width: `${barWidth(record.percentage)}%`, background: paused ? "#f59e0b" : "#d12a36" }} />
      </div>
      <div class="current-file" id={`${gameId}-progress-file`} title={record.currentFile}>{record.currentFile}</div>
      {(downloading || stalled) && <SpeedGraph gameId={gameId} speed={stalled ? 0 : record.speedMbps} />}
    </section>
  );
}
