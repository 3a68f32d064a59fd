import { describe, expect, it } from "vitest";
import { browse, chooseDir, createSettingsStore, loadSettings, PICK_FOLDER_TITLE, saveSettings, setWinePrefix } from "../src/flows/settings";
import { GB } from "../src/model/format";
import { ScriptedBridge } from "./scriptedBridge";

const OFF = { useGameMode: false, showMangoHud: false, allowMeteredUpdates: false, sandboxGame: false, noNetworkGames: [], winePrefixes: {} };

const view = (installDir: string | null) => ({
  settings: { installDir, launchBehavior: "keep_open" },
  defaultInstallDir: "/home/p/.local/share/kivo/games",
  effectiveInstallDir: installDir ?? "/home/p/.local/share/kivo/games",
  freeDiskBytes: 50 * GB,
  totalDiskBytes: 100 * GB,
});

describe("settings dialog", () => {
  it("saves null after a folder was chosen and then reset", async () => {
    const st = createSettingsStore();
    const bridge = new ScriptedBridge({ settings_get: view(null), settings_update: view(null), get_path_disk_space: { freeBytes: 1, totalBytes: 2 } });
    await loadSettings(st, bridge);
    let asked: unknown[] = [];
    await browse(st, bridge, async (...args) => ((asked = args), "/mnt/games"));
    expect(asked).toEqual([PICK_FOLDER_TITLE, "/home/p/.local/share/kivo/games"]);
    expect(st.chosenDir.value).toBe("/mnt/games");
    await chooseDir(st, bridge, "");
    let refreshed = false;
    await saveSettings(st, bridge, () => (refreshed = true));
    expect(bridge.named("settings_update")[0].args).toEqual({ settings: { installDir: null, launchBehavior: "keep_open", downloadLimitMbps: null, ...OFF } });
    expect(refreshed).toBe(true);
    expect(st.saved.value).toBe(true);
  });

  it("sends each game's own Wine prefix, and none for a game whose field was emptied", async () => {
    const st = createSettingsStore();
    const loaded = { ...view(null), settings: { installDir: null, launchBehavior: "keep_open", winePrefixes: { brakka: "/p/brakka" } } };
    const bridge = new ScriptedBridge({ settings_get: loaded, settings_update: loaded });
    await loadSettings(st, bridge);
    setWinePrefix(st, "other", "/p/other");
    setWinePrefix(st, "brakka", "  ");
    await saveSettings(st, bridge, () => undefined);
    expect((bridge.named("settings_update")[0].args as { settings: { winePrefixes: unknown } }).settings.winePrefixes)
      .toEqual({ other: "/p/other" });
  });

  it("keeps the gauge when the chosen folder's volume is unknown, and shows save failures in the dialog", async () => {
    const st = createSettingsStore();
    const bridge = new ScriptedBridge({ settings_get: view(null), get_path_disk_space: { freeBytes: 0, totalBytes: 0 } })
      .on("settings_update", () => { throw { kind: "validation", message: "Folder is not writable." }; });
    await loadSettings(st, bridge);
    await chooseDir(st, bridge, "/nowhere");
    expect(st.disk.value).toEqual({ freeBytes: 50 * GB, totalBytes: 100 * GB });
    await saveSettings(st, bridge, () => undefined);
    expect(st.error.value).toBe("Folder is not writable.");
  });

  it("sends back the settings the dialog does not show", async () => {
    const st = createSettingsStore();
    const loaded = { ...view(null), settings: { installDir: null, launchBehavior: "keep_open", downloadLimitMbps: 40 } };
    const bridge = new ScriptedBridge({ settings_get: loaded, settings_update: loaded });
    await loadSettings(st, bridge);
    st.behavior.value = "exit_on_launch";
    await saveSettings(st, bridge, () => undefined);
    expect(bridge.named("settings_update")[0].args).toEqual({ settings: { installDir: null, launchBehavior: "exit_on_launch", downloadLimitMbps: 40, ...OFF } });
  });

  it("saves the typed speed limit, and null for an empty field", async () => {
    const st = createSettingsStore();
    const loaded = { ...view(null), settings: { installDir: null, launchBehavior: "keep_open", downloadLimitMbps: 40 } };
    const bridge = new ScriptedBridge({ settings_get: loaded, settings_update: loaded });
    await loadSettings(st, bridge);
    expect(st.limitMbps.value).toBe("40");
    for (const [typed, sent] of [["250", 250], [" 12.5 ", 12.5], ["", null]] as const) {
      st.limitMbps.value = typed;
      await saveSettings(st, bridge, () => undefined);
      expect(bridge.named("settings_update").slice(-1)[0].args).toEqual({ settings: { installDir: null, launchBehavior: "keep_open", downloadLimitMbps: sent, ...OFF } });
    }
  });

  it("shows the switches as loaded and saves them as set", async () => {
    const st = createSettingsStore();
    const loaded = { ...view(null), settings: { installDir: null, launchBehavior: "keep_open", useGameMode: true },
      gameModeInstalled: true, mangoHudInstalled: false };
    const bridge = new ScriptedBridge({ settings_get: loaded, settings_update: loaded });
    await loadSettings(st, bridge);
    expect([st.useGameMode.value, st.showMangoHud.value, st.allowMeteredUpdates.value]).toEqual([true, false, false]);
    st.allowMeteredUpdates.value = true;
    await saveSettings(st, bridge, () => undefined);
    expect(bridge.named("settings_update")[0].args).toEqual({
      settings: { installDir: null, launchBehavior: "keep_open", downloadLimitMbps: null, useGameMode: true, showMangoHud: false,
        allowMeteredUpdates: true, sandboxGame: false, noNetworkGames: [], winePrefixes: {} },
    });
  });

  it("switches the network of the dialog's game alone, keeping the other games' as loaded", async () => {
    const st = createSettingsStore();
    st.networkGame.value = "brakka";
    const loaded = { ...view(null), settings: { installDir: null, launchBehavior: "keep_open", sandboxGame: true, noNetworkGames: ["talon-ops"] } };
    const bridge = new ScriptedBridge({ settings_get: loaded, settings_update: loaded });
    await loadSettings(st, bridge);
    expect([st.sandboxGame.value, st.noNetwork.value]).toEqual([true, false]);
    st.noNetwork.value = true;
    await saveSettings(st, bridge, () => undefined);
    expect(bridge.named("settings_update")[0].args).toMatchObject({ settings: { sandboxGame: true, noNetworkGames: ["talon-ops", "brakka"] } });
    st.networkGame.value = "talon-ops";
    await loadSettings(st, bridge);
    expect(st.noNetwork.value).toBe(true);
    st.noNetwork.value = false;
    await saveSettings(st, bridge, () => undefined);
    expect(bridge.named("settings_update")[1].args).toMatchObject({ settings: { noNetworkGames: [] } });
  });

  it("ignores a blank folder choice", async () => {
    const st = createSettingsStore();
    const bridge = new ScriptedBridge({ settings_get: view("/data/games") });
    await loadSettings(st, bridge);
    await browse(st, bridge, async () => "   ");
    expect(st.chosenDir.value).toBe("/data/games");
  });
});
