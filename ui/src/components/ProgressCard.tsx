import { bridge, state } from "../app";
import { cancelJob, togglePause } from "../flows/gamePage";
import { barWidth, bytesText, progressTitle, remainingInWords } from "../model/format";
import type { ProgressRecord } from "../state/stores";
import { IconClose, IconPause, IconResume } from "./icons";
import { SpeedGraph } from "./SpeedGraph";

export function ProgressCard({ gameId, record }: { gameId: string; record: ProgressRecord }) {
  const paused = record.phase === "paused";
  const downloading = record.phase === "downloading";
  return (
    <section class="progress-card" aria-label="Progress">
      <div class="progress-head">
        <h3 class="progress-title" aria-live="polite">{progressTitle(record)}</h3>
        <div class="progress-buttons">
          {(downloading || paused) && (
            <button type="button" class="icon-button" title={paused ? "Resume Download" : "Pause Download"}
              aria-label={paused ? "Resume Download" : "Pause Download"} onClick={() => togglePause(state, bridge)}>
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
        {(downloading || paused) && record.totalBytes > 0 && (
          <span>{bytesText(record.downloadedBytes)} / {bytesText(record.totalBytes)}</span>
        )}
        {record.filesTotal > 0 && <span class="files">{record.filesDone}/{record.filesTotal} files</span>}
        {downloading && <span class="eta">{remainingInWords(record.etaSecs)}</span>}
      </div>
      <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(record.percentage)}>
        <span style={{ width: `${barWidth(record.percentage)}%`, background: paused ? "#f59e0b" : "#d12a36" }} />
      </div>
      <div class="current-file">{record.currentFile}</div>
      {(downloading || paused) && <SpeedGraph gameId={gameId} speed={paused ? 0 : record.speedMbps} />}
    </section>
  );
}
