// How the page follows the core: one handler per event, each writing only the store it owns.
import type { Bridge } from "../bridge";
import type {
  DownloadProgressEvent,
  EventName,
  GameProcessStateEvent,
  NetworkStateEvent,
  PatchStateEvent,
  ShowGameEvent,
  UnpackProgressEvent,
  VerifyProgressEvent,
} from "../model/types";
import type { RunningGame, State } from "../state/stores";
import { emptyRecord } from "../state/stores";
import { delayWhileShown } from "../state/visibility";
import { showError } from "./errors";
import { refreshGames } from "./gameList";
import { openGamePage } from "./gamePage";
import { putRecord, record, removeRecord } from "./jobRecords";
import { onNetworkState } from "./network";
import { loadPlayTime } from "./playTime";

export const UPDATED_TOAST = "Brakka is updated and ready to play!";
const TOAST_MS = 5000;

// The toast stays for its full time in front of the player: its clock stops while the page is hidden.
// A lasting one stays until it is closed or the next action clears it.
export function showToast(s: State, text: string, lasting = false) {
  s.view.toast.value = text;
  s.view.toastLasting.value = lasting;
  s.timers.cancelToast?.();
  s.timers.cancelToast = null;
  if (lasting) return;
  s.timers.cancelToast = delayWhileShown(() => {
    if (s.view.toast.value === text) s.view.toast.value = null;
  }, TOAST_MS);
}

// Downloading, paused and waiting for the network are one stretch of work: switching between them keeps
// the figures. So is a move with its pauses (whose resume the core announces as "downloading" first).
function samePhase(a: string, b: string): boolean {
  const norm = (p: string) => (p === "paused" || p === "waiting" || p === "moving" ? "downloading" : p);
  return norm(a) === norm(b);
}

export function onPatchState(s: State, bridge: Bridge, e: PatchStateEvent) {
  const current = record(s, e.game_id);
  if (e.phase === "done" && current && ["downloading", "unpacking", "finalizing"].includes(current.phase))
    showToast(s, UPDATED_TOAST);
  if (e.phase === "done" || e.phase === "cancelled" || e.phase === "failed") {
    const flowOwnsRecord = e.phase === "done" && s.jobs.checking.value === e.game_id;
    if (!flowOwnsRecord) removeRecord(s, e.game_id);
    if (e.phase === "failed" && e.error) showError(s, e.error);
    void refreshGames(s, bridge);
    return;
  }
  const base = current && samePhase(current.phase, e.phase) ? current : emptyRecord(e.phase);
  putRecord(s, e.game_id, { ...base, phase: e.phase, error: e.error });
}

export function onDownloadProgress(s: State, e: DownloadProgressEvent) {
  putRecord(s, e.game_id, {
    ...emptyRecord("downloading"),
    percentage: e.percentage,
    speedMbps: e.speed_mbps,
    downloadedBytes: e.bytes_downloaded,
    totalBytes: e.total_bytes,
    etaSecs: e.eta_secs,
  });
}

// A move copies and checks files too; its card stays the move's.
function onFileProgress(s: State, phase: "verifying" | "unpacking", e: VerifyProgressEvent | UnpackProgressEvent) {
  const base = record(s, e.game_id) ?? emptyRecord(phase);
  putRecord(s, e.game_id, {
    ...base,
    phase: base.phase === "moving" ? "moving" : phase,
    percentage: e.percentage,
    currentFile: e.current_file,
    filesDone: e.files_done,
    filesTotal: e.files_total,
  });
}

function setRunning(s: State, gameId: string, value: RunningGame | null) {
  const next = new Map(s.games.running.value);
  if (value) next.set(gameId, value);
  else next.delete(gameId);
  s.games.running.value = next;
}

export function onGameProcessState(s: State, e: GameProcessStateEvent) {
  const p = e.payload;
  switch (e.type) {
    case "game_starting":
      setRunning(s, p.game_id, { pid: 0, starting: true });
      break;
    case "game_running":
      setRunning(s, p.game_id, { pid: p.pid ?? 0, starting: false });
      break;
    case "game_exited":
      setRunning(s, p.game_id, null);
      break;
    case "game_crashed":
      setRunning(s, p.game_id, null);
      s.view.crash.value = {
        gameId: p.game_id,
        exitCode: p.exit_code ?? null,
        runtimeSecs: p.runtime_secs ?? 0,
        summary: p.summary ?? "",
        logTail: p.log_tail ?? "",
      };
      break;
    case "game_error":
      s.view.errorBanner.value = p.error ?? "";
      setRunning(s, p.game_id, null);
      break;
  }
}

type Listen = <T>(event: EventName, handler: (payload: T) => void) => () => void;

// Registered once when the main screen appears; the returned function removes every listener.
export function listenToCore(s: State, bridge: Bridge, listen: Listen): () => void {
  const stops = [
    listen<PatchStateEvent>("patch-state", (e) => onPatchState(s, bridge, e)),
    listen<DownloadProgressEvent>("download-progress", (e) => onDownloadProgress(s, e)),
    listen<VerifyProgressEvent>("verify-progress", (e) => onFileProgress(s, "verifying", e)),
    listen<UnpackProgressEvent>("unpack-progress", (e) => onFileProgress(s, "unpacking", e)),
    listen<GameProcessStateEvent>("game-process-state", (e) => {
      onGameProcessState(s, e);
      if (e.type === "game_running" || e.type === "game_exited") void loadPlayTime(s, bridge, e.payload.game_id);
    }),
    listen<NetworkStateEvent>("network-state", (e) => onNetworkState(s, bridge, e)),
    // The player activated a desktop notification about the game.
    listen<ShowGameEvent>("show-game", (e) => openGamePage(s, e.game_id)),
  ];
  return () => stops.forEach((stop) => stop());
}
