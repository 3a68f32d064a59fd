// The game page's flows: plain functions over the stores with the bridge passed in.
import type { Bridge } from "../bridge";
import { jobActive } from "../model/format";
import type { State } from "../state/stores";
import { clearNotices, isAlreadyInstalling, showError } from "./errors";
import { showToast } from "./events";
import { refreshGames, selectedEntry } from "./gameList";
import { record, removeRecord, startRecord } from "./jobRecords";
import { loadNetworkState } from "./network";

export function openGamePage(s: State, gameId: string) {
  s.games.selectedId.value = gameId;
  s.view.view.value = "game";
  s.view.pageOpens.value += 1;
  clearNotices(s);
  s.view.optionsOpen.value = null;
  s.view.compactHeader.value = false;
}

function anyGameRunning(s: State): boolean {
  return s.games.running.value.size > 0;
}

function jobActiveFor(s: State, gameId: string): boolean {
  return jobActive(s.games.list.value.find((e) => e.manifest.id === gameId), record(s, gameId));
}

// A failed check or repair: the flow no longer manages the record; "already being installed" means a job
// of the game is running, whose progress stays on screen.
function checkFailed(s: State, gameId: string, e: unknown) {
  s.jobs.checking.value = null;
  if (isAlreadyInstalling(e)) return;
  showError(s, e);
  removeRecord(s, gameId);
}

// The automatic update waits while the page is offline, or while the connection is metered and the
// settings do not allow updates on it; the Update button does not wait.
export function updatesWait(s: State): boolean {
  return s.network.offline.value || s.network.updatesWait.value;
}

async function startAutomaticUpdate(s: State, bridge: Bridge, gameId: string, version: string): Promise<void> {
  s.jobs.autoUpdated.set(gameId, version);
  if (s.jobs.updateWaiting.value === gameId) s.jobs.updateWaiting.value = null;
  startRecord(s, gameId, "downloading", "Preparing update...");
  s.jobs.checking.value = null;
  await bridge.invoke("download_game", { gameId });
  await refreshGames(s, bridge);
}

// Runs when the view, the selected game or the page-open counter changes; once per opening.
export async function automaticCheck(s: State, bridge: Bridge): Promise<void> {
  const gameId = s.games.selectedId.value;
  if (s.view.view.value !== "game" || !gameId || anyGameRunning(s)) return;
  const key = `${gameId}#${s.view.pageOpens.value}`;
  if (s.jobs.lastCheckKey === key) return;
  s.jobs.lastCheckKey = key;

  if (!record(s, gameId)) startRecord(s, gameId, "verifying", "Checking game installation...");
  s.jobs.checking.value = gameId;
  try {
    const needsDownload = await bridge.invoke<boolean>("verify_game_files", { gameId, forceRepair: false });
    await refreshGames(s, bridge);
    // Whether the service was reached is settled by now; an event saying so may have been sent before the
    // page's event stream was open, so it is asked for before an update is started.
    await loadNetworkState(s, bridge);
    const version = s.games.list.value.find((e) => e.manifest.id === gameId)?.manifest.version ?? "";
    const due = needsDownload && s.jobs.autoUpdated.get(gameId) !== version;
    if (due && !updatesWait(s)) {
      await startAutomaticUpdate(s, bridge, gameId, version);
    } else {
      if (due) s.jobs.updateWaiting.value = gameId;
      s.jobs.checking.value = null;
      const phase = record(s, gameId)?.phase;
      if (phase !== "downloading" && phase !== "unpacking") removeRecord(s, gameId);
    }
  } catch (e) {
    checkFailed(s, gameId, e);
  }
}

// The connection no longer holds updates back: a waiting automatic update of the game on screen starts.
export async function resumeWaitingUpdate(s: State, bridge: Bridge): Promise<void> {
  const gameId = s.jobs.updateWaiting.value;
  if (!gameId || updatesWait(s) || s.view.view.value !== "game" || s.games.selectedId.value !== gameId) return;
  if (anyGameRunning(s) || jobActiveFor(s, gameId) || s.jobs.checking.value) return;
  try {
    await startAutomaticUpdate(s, bridge, gameId, selectedEntry(s).manifest.version);
  } catch (e) {
    checkFailed(s, gameId, e);
  }
}

export async function installOrUpdate(s: State, bridge: Bridge): Promise<void> {
  const gameId = selectedEntry(s).manifest.id;
  if (jobActiveFor(s, gameId)) return;
  s.jobs.autoUpdated.delete(gameId);
  if (s.jobs.updateWaiting.value === gameId) s.jobs.updateWaiting.value = null;
  clearNotices(s);
  s.view.optionsOpen.value = null;
  if (!record(s, gameId)) startRecord(s, gameId, "verifying", "Checking files to update...");
  try {
    await bridge.invoke("download_game", { gameId });
    await refreshGames(s, bridge);
  } catch (e) {
    if (isAlreadyInstalling(e)) {
      await refreshGames(s, bridge);
      return;
    }
    removeRecord(s, gameId);
    showError(s, e);
  }
}

// On the selected game, or on the game a dialog names (the crashed one, the diagnosed one).
export async function verifyRepair(s: State, bridge: Bridge, gameId = selectedEntry(s).manifest.id): Promise<void> {
  if (jobActiveFor(s, gameId)) return;
  s.jobs.autoUpdated.delete(gameId);
  clearNotices(s);
  s.view.optionsOpen.value = null;
  s.jobs.checking.value = gameId;
  startRecord(s, gameId, "verifying", "Preparing file integrity scan...");
  try {
    const needsDownload = await bridge.invoke<boolean>("verify_game_files", { gameId, forceRepair: true });
    await refreshGames(s, bridge);
    if (needsDownload) {
      startRecord(s, gameId, "downloading", "Downloading repair patch...");
      s.jobs.checking.value = null;
      await bridge.invoke("download_game", { gameId });
      await refreshGames(s, bridge);
    } else {
      s.jobs.checking.value = null;
      removeRecord(s, gameId);
      // The progress card goes: what the check found stays in its place, to be seen and heard.
      showToast(s, verifiedText(gameName(s, gameId)), true);
    }
  } catch (e) {
    checkFailed(s, gameId, e);
  }
}

export const verifiedText = (name: string) => `All ${name} files are intact. Nothing to repair.`;

function gameName(s: State, gameId: string): string {
  return s.games.list.value.find((e) => e.manifest.id === gameId)?.manifest.name ?? gameId;
}

export const PICK_MOVE_TITLE = "Select the Game's New Folder (a new or empty one)";
export const movedText = (name: string, folder: string) => `${name} now plays from ${folder}.`;

// The options menu's Move: the player picks the game's new folder, and the core moves it there as a job
// of the game (its progress card shows the move; "done", "cancelled" or "failed" ends it). A refusal
// shows in the banner.
export async function moveGame(
  s: State,
  bridge: Bridge,
  pickFolder: (title: string, start: string | null) => Promise<string | null>,
  gameId = selectedEntry(s).manifest.id,
): Promise<void> {
  if (jobActiveFor(s, gameId)) return;
  s.view.errorBanner.value = null;
  s.view.optionsOpen.value = null;
  let target: string | null = null;
  try {
    target = await pickFolder(PICK_MOVE_TITLE, null);
  } catch (e) {
    showError(s, e);
    return;
  }
  if (!target || !target.trim()) return;
  startRecord(s, gameId, "moving", "Preparing to move the game...");
  try {
    // The call answers once the game is whole in its new folder (a cancel or a failure rejects it).
    await bridge.invoke("move_game", { gameId, targetDir: target });
    showToast(s, movedText(gameName(s, gameId), target.trim()));
  } catch (e) {
    checkFailed(s, gameId, e);
  }
  await refreshGames(s, bridge);
}

export async function togglePause(s: State, bridge: Bridge): Promise<void> {
  const gameId = selectedEntry(s).manifest.id;
  const current = record(s, gameId);
  if (!current) return;
  try {
    await bridge.invoke("patcher_pause_job", { gameId, paused: current.phase !== "paused" });
  } catch (e) {
    showError(s, e);
  }
}

export async function cancelJob(s: State, bridge: Bridge): Promise<void> {
  const gameId = selectedEntry(s).manifest.id;
  if (!record(s, gameId)) return;
  try {
    await bridge.invoke("patcher_cancel_job", { gameId });
  } catch (e) {
    showError(s, e);
  }
}

// `allowUnsandboxed`: the player let the game start without the sandbox, which cannot start here.
export async function play(s: State, bridge: Bridge, allowUnsandboxed = false): Promise<void> {
  const entry = selectedEntry(s);
  const gameId = entry.manifest.id;
  if (s.games.running.value.has(gameId)) return;
  clearNotices(s);
  s.view.optionsOpen.value = null;
  try {
    await bridge.invoke("launch_game", allowUnsandboxed ? { gameId, allowUnsandboxed } : { gameId });
  } catch (e) {
    showError(s, e);
    return;
  }
  bridge
    .invoke("discord_set_in_game", {
      gameTitle: entry.manifest.name,
      status: "Playing",
      largeImageKey: null,
      smallImageKey: "kivo_games_logo",
    })
    .catch(() => undefined);
}
