// The settings dialog's state and flows. The dialog owns this store; nothing else writes it.
import { signal } from "@preact/signals";
import type { Bridge } from "../bridge";
import type { DiskSpace, LaunchBehavior, SettingsView } from "../model/types";
import { delayWhileShown } from "../state/visibility";
import { errorText } from "./errors";

export const PICK_FOLDER_TITLE = "Select Game Installation Directory";
const SAVED_MS = 2000;

export function createSettingsStore() {
  return {
    view: signal<SettingsView | null>(null),
    chosenDir: signal(""),
    behavior: signal<LaunchBehavior>("keep_open"),
    limitMbps: signal(""), // the field's text; empty means no limit
    useGameMode: signal(false),
    showMangoHud: signal(false),
    allowMeteredUpdates: signal(false),
    sandboxGame: signal(false),
    // The no-network switch of one game: the one whose page opened the dialog.
    networkGame: signal<string | null>(null),
    noNetwork: signal(false),
    winePrefixes: signal<Record<string, string>>({}), // the fields' texts by game id; empty: the default prefix
    disk: signal<DiskSpace | null>(null),
    saving: signal(false),
    saved: signal(false),
    error: signal<string | null>(null),
  };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;

function show(st: SettingsStore, view: SettingsView) {
  st.view.value = view;
  st.chosenDir.value = view.settings.installDir ?? "";
  st.behavior.value = view.settings.launchBehavior;
  st.limitMbps.value = view.settings.downloadLimitMbps ? String(view.settings.downloadLimitMbps) : "";
  st.useGameMode.value = view.settings.useGameMode ?? false;
  st.showMangoHud.value = view.settings.showMangoHud ?? false;
  st.allowMeteredUpdates.value = view.settings.allowMeteredUpdates ?? false;
  st.sandboxGame.value = view.settings.sandboxGame ?? false;
  st.noNetwork.value = (view.settings.noNetworkGames ?? []).includes(st.networkGame.value ?? "");
  st.winePrefixes.value = { ...(view.settings.winePrefixes ?? {}) };
  st.disk.value = { freeBytes: view.freeDiskBytes ?? 0, totalBytes: view.totalDiskBytes ?? 0 };
}

export async function loadSettings(st: SettingsStore, bridge: Bridge): Promise<void> {
  try {
    show(st, await bridge.invoke<SettingsView>("settings_get"));
  } catch (e) {
    st.error.value = errorText(e);
  }
}

// Each change of the chosen folder asks for that folder's volume; an unknown total keeps the old figures.
export async function chooseDir(st: SettingsStore, bridge: Bridge, dir: string): Promise<void> {
  st.chosenDir.value = dir;
  const path = dir.trim() || st.view.value?.defaultInstallDir;
  if (!path) return;
  try {
    const space = await bridge.invoke<DiskSpace>("get_path_disk_space", { path });
    if (space.totalBytes > 0 && st.chosenDir.value === dir) st.disk.value = space;
  } catch {
    // The gauge keeps its previous figures.
  }
}

export async function browse(
  st: SettingsStore,
  bridge: Bridge,
  pickFolder: (title: string, start: string | null) => Promise<string | null>,
): Promise<void> {
  const start = st.chosenDir.value.trim() || st.view.value?.effectiveInstallDir || null;
  let picked: string | null = null;
  try {
    picked = await pickFolder(PICK_FOLDER_TITLE, start);
  } catch (e) {
    st.error.value = errorText(e);
    return;
  }
  if (picked && picked.trim()) await chooseDir(st, bridge, picked);
}

// The games without network as saved: the other games' as loaded, and this dialog's game as switched.
function noNetworkGames(st: SettingsStore): string[] {
  const game = st.networkGame.value;
  const others = (st.view.value?.settings.noNetworkGames ?? []).filter((id) => id !== game);
  return game && st.noNetwork.value ? [...others, game] : others;
}

export function setWinePrefix(st: SettingsStore, gameId: string, dir: string): void {
  st.winePrefixes.value = { ...st.winePrefixes.value, [gameId]: dir };
}

export async function saveSettings(st: SettingsStore, bridge: Bridge, afterSave: () => void): Promise<void> {
  st.saving.value = true;
  st.error.value = null;
  try {
    const installDir = st.chosenDir.value.trim() || null;
    // Settings this dialog does not show are sent back as they were loaded.
    const limit = st.limitMbps.value.trim();
    const settings = {
      ...st.view.value?.settings,
      installDir,
      launchBehavior: st.behavior.value,
      downloadLimitMbps: limit ? Number(limit) : null,
      useGameMode: st.useGameMode.value,
      showMangoHud: st.showMangoHud.value,
      allowMeteredUpdates: st.allowMeteredUpdates.value,
      sandboxGame: st.sandboxGame.value,
      noNetworkGames: noNetworkGames(st),
      winePrefixes: Object.fromEntries(Object.entries(st.winePrefixes.value).filter(([, dir]) => dir.trim() !== "")),
    };
    show(st, await bridge.invoke<SettingsView>("settings_update", { settings }));
    st.saved.value = true;
    delayWhileShown(() => (st.saved.value = false), SAVED_MS);
    afterSave();
  } catch (e) {
    st.error.value = errorText(e);
  } finally {
    st.saving.value = false;
  }
}
