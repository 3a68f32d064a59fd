import type { Bridge } from "../bridge";
import type { CacheClearResult, DiagnosticsReport } from "../model/types";
import type { State } from "../state/stores";
import { errorText, showError } from "./errors";
import { selectedEntry } from "./gameList";

export const RENDERER_MESSAGES: Record<string, string> = {
  d3d9: "Switched to Native DirectX 9 (Compatibility Mode — fixes Black Screen & DirectX init failed).",
  dxvk: "Switched to Vulkan / DXVK (High-Performance Mode).",
  auto: "Switched to Auto-Detect Renderer.",
};

export const AUTO_FIX_MESSAGE =
  "Applied Compatibility Fix: Switched to Native DirectX 9 and cleared corrupted shader cache. Try clicking Play now!";

function gameId(s: State): string {
  return selectedEntry(s).manifest.id;
}

// A failed diagnosis keeps the previous report on screen.
export async function diagnose(s: State, bridge: Bridge): Promise<void> {
  const d = s.diagnostics;
  d.busy.value = true;
  try {
    d.report.value = await bridge.invoke<DiagnosticsReport>("diagnose_game_environment", { gameId: gameId(s) });
    d.error.value = null;
  } catch (e) {
    d.error.value = errorText(e);
  } finally {
    d.busy.value = false;
  }
}

export function openDiagnostics(s: State, bridge: Bridge): Promise<void> {
  s.view.optionsOpen.value = false;
  s.view.diagnosticsOpen.value = true;
  return diagnose(s, bridge);
}

async function clearCacheThen(s: State, bridge: Bridge, after: () => Promise<void>): Promise<void> {
  try {
    const result = await bridge.invoke<CacheClearResult>("clear_game_cache", { gameId: gameId(s) });
    s.diagnostics.fixMessage.value = result.message;
  } catch (e) {
    showError(s, e);
    return;
  }
  await after();
}

// From the options menu: clear, then show the diagnostics dialog with the result.
export function clearCacheFromMenu(s: State, bridge: Bridge): Promise<void> {
  s.view.optionsOpen.value = false;
  return clearCacheThen(s, bridge, () => openDiagnostics(s, bridge));
}

export async function clearCacheInDialog(s: State, bridge: Bridge): Promise<void> {
  s.diagnostics.busy.value = true;
  try {
    const result = await bridge.invoke<CacheClearResult>("clear_game_cache", { gameId: gameId(s) });
    s.diagnostics.fixMessage.value = result.message;
    s.diagnostics.error.value = null;
  } catch (e) {
    s.diagnostics.error.value = errorText(e);
  }
  await diagnose(s, bridge);
}

export async function switchRenderer(s: State, bridge: Bridge, renderer: "auto" | "d3d9" | "dxvk"): Promise<void> {
  s.diagnostics.busy.value = true;
  try {
    await bridge.invoke("set_game_renderer", { gameId: gameId(s), renderer });
    s.diagnostics.error.value = null;
  } catch (e) {
    s.diagnostics.error.value = errorText(e);
    s.diagnostics.busy.value = false;
    return;
  }
  await diagnose(s, bridge);
  s.diagnostics.fixMessage.value = RENDERER_MESSAGES[renderer];
}

// From the crash dialog: the crashed game gets the compatibility renderer and a clean cache.
export async function autoFix(s: State, bridge: Bridge): Promise<void> {
  const target = s.view.crash.value?.gameId ?? gameId(s);
  s.view.crash.value = null;
  try {
    await bridge.invoke("set_game_renderer", { gameId: target, renderer: "d3d9" });
    await bridge.invoke("clear_game_cache", { gameId: target });
  } catch (e) {
    showError(s, e);
    return;
  }
  s.diagnostics.fixMessage.value = AUTO_FIX_MESSAGE;
  await diagnose(s, bridge);
  s.view.diagnosticsOpen.value = true;
}
