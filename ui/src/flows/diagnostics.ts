// The diagnostics dialog's flows. The dialog works on one game, chosen when it opens: the selected game
// from the options menu, the crashed one from the crash dialog. Failures go to the page's one error
// banner, which the dialog shows while it is open.
import type { Bridge } from "../bridge";
import type { CacheClearResult, DiagnosticsReport, SavedSupportFile } from "../model/types";
import type { State } from "../state/stores";
import { showError } from "./errors";
import { selectedEntry } from "./gameList";

export const RENDERER_MESSAGES: Record<string, string> = {
  d3d9: "Switched to Native DirectX 9 (Compatibility Mode — fixes Black Screen & DirectX init failed).",
  dxvk: "Switched to Vulkan / DXVK (High-Performance Mode).",
  auto: "Switched to Auto-Detect Renderer.",
};

export const AUTO_FIX_MESSAGE =
  "Applied Compatibility Fix: Switched to Native DirectX 9 and cleared corrupted shader cache. Try clicking Play now!";

export const supportFileSaved = (path: string) => `Support file saved to ${path}. Nothing was sent anywhere.`;

export function diagnosedGame(s: State): string {
  return s.diagnostics.gameId.value ?? selectedEntry(s).manifest.id;
}

// Runs `action` with the dialog marked busy; a failure goes to the banner and ends the run.
async function busyWhile(s: State, action: () => Promise<void>): Promise<boolean> {
  s.diagnostics.busy.value = true;
  try {
    await action();
    return true;
  } catch (e) {
    showError(s, e);
    return false;
  } finally {
    s.diagnostics.busy.value = false;
  }
}

// A failed diagnosis keeps the previous report on screen.
export async function diagnose(s: State, bridge: Bridge): Promise<void> {
  const gameId = diagnosedGame(s);
  await busyWhile(s, async () => {
    s.diagnostics.report.value = await bridge.invoke<DiagnosticsReport>("diagnose_game_environment", { gameId });
  });
}

export function openDiagnostics(s: State, bridge: Bridge, gameId = selectedEntry(s).manifest.id): Promise<void> {
  s.view.optionsOpen.value = null;
  if (s.diagnostics.gameId.value !== gameId) s.diagnostics.report.value = null;
  s.diagnostics.gameId.value = gameId;
  s.view.diagnosticsOpen.value = true;
  return diagnose(s, bridge);
}

function clearCache(s: State, bridge: Bridge, gameId: string): Promise<boolean> {
  return busyWhile(s, async () => {
    const result = await bridge.invoke<CacheClearResult>("clear_game_cache", { gameId });
    s.diagnostics.fixMessage.value = result.message;
  });
}

// From the options menu: clear, then show the diagnostics dialog with the result.
export async function clearCacheFromMenu(s: State, bridge: Bridge): Promise<void> {
  s.view.optionsOpen.value = null;
  const gameId = selectedEntry(s).manifest.id;
  if (await clearCache(s, bridge, gameId)) await openDiagnostics(s, bridge, gameId);
}

export async function clearCacheInDialog(s: State, bridge: Bridge): Promise<void> {
  await clearCache(s, bridge, diagnosedGame(s));
  await diagnose(s, bridge);
}

export async function switchRenderer(s: State, bridge: Bridge, renderer: "auto" | "d3d9" | "dxvk"): Promise<void> {
  const gameId = diagnosedGame(s);
  if (!(await busyWhile(s, () => bridge.invoke("set_game_renderer", { gameId, renderer })))) return;
  await diagnose(s, bridge);
  s.diagnostics.fixMessage.value = RENDERER_MESSAGES[renderer];
}

// From the crash dialog: the crashed game gets the compatibility renderer and a clean cache, and the
// diagnostics dialog opens on it.
export async function autoFix(s: State, bridge: Bridge): Promise<void> {
  const target = s.view.crash.value?.gameId ?? selectedEntry(s).manifest.id;
  s.view.crash.value = null;
  const fixed = await busyWhile(s, async () => {
    await bridge.invoke("set_game_renderer", { gameId: target, renderer: "d3d9" });
    await bridge.invoke("clear_game_cache", { gameId: target });
  });
  if (!fixed) return;
  s.diagnostics.fixMessage.value = AUTO_FIX_MESSAGE;
  await openDiagnostics(s, bridge, target);
}

// The shell asks where and the core writes the file; a chooser closed without a choice changes nothing.
export async function saveSupportFile(s: State, save: (gameId: string) => Promise<SavedSupportFile | null>): Promise<void> {
  const gameId = diagnosedGame(s);
  await busyWhile(s, async () => {
    const saved = await save(gameId);
    if (saved) s.diagnostics.fixMessage.value = supportFileSaved(saved.path);
  });
}
