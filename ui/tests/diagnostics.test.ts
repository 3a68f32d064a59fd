import { describe, expect, it } from "vitest";
import { autoFix, clearCacheInDialog, diagnose, openDiagnostics, saveSupportFile, supportFileSaved, switchRenderer } from "../src/flows/diagnostics";
import { verifyRepair } from "../src/flows/gamePage";
import { createState } from "../src/state/stores";
import { entry, fail, ScriptedBridge } from "./scriptedBridge";

const REPORT = { d3d9CompilerPresent: true, vulkanSupported: true, vcRuntimePresent: true, rendererMode: "auto", cacheFilesCount: 3, cacheSizeBytes: 1024 };
const served = entry({ is_installed: true, installed_version: "1.4.6" });
const second = entry({ is_installed: true, installed_version: "2.0.0" }, { id: "talon-ridge" });

// The second game is selected; the served one is the one that crashed.
function crashedWhileAnotherIsSelected() {
  const s = createState();
  s.games.list.value = [served, second];
  s.games.selectedId.value = "talon-ridge";
  s.view.crash.value = { gameId: "brakka", exitCode: 3, runtimeSecs: 9, summary: "device lost", logTail: "" };
  return s;
}

describe("diagnostics dialog", () => {
  it("reports each failing action in the error banner and keeps the last report", async () => {
    const cases = [
      { name: "diagnosis", act: diagnose, command: "diagnose_game_environment" },
      { name: "renderer switch", act: (s: never, b: never) => switchRenderer(s, b, "dxvk"), command: "set_game_renderer" },
      { name: "cache clearing", act: clearCacheInDialog, command: "clear_game_cache" },
    ];
    for (const c of cases) {
      const s = createState();
      const bridge = new ScriptedBridge({ diagnose_game_environment: REPORT, set_game_renderer: null, clear_game_cache: { message: "ok" } });
      await openDiagnostics(s, bridge);
      bridge.on(c.command, fail(`${c.name} failed`));
      await c.act(s as never, bridge as never);
      expect(s.view.errorBanner.value, c.name).toBe(`${c.name} failed`);
      expect(s.diagnostics.report.value, c.name).toEqual(REPORT);
      expect(s.diagnostics.busy.value, c.name).toBe(false);
    }
  });

  it("after a crash, the auto-fix, the diagnosis and the dialog's actions all work on the crashed game", async () => {
    const s = crashedWhileAnotherIsSelected();
    const bridge = new ScriptedBridge({ diagnose_game_environment: REPORT, set_game_renderer: null, clear_game_cache: { message: "ok" } });
    await autoFix(s, bridge);
    await switchRenderer(s, bridge, "auto");
    await clearCacheInDialog(s, bridge);
    const games = bridge.calls.filter((c) => c.args && "gameId" in c.args).map((c) => `${c.command} ${c.args!.gameId}`);
    expect(games).toEqual([
      "set_game_renderer brakka", "clear_game_cache brakka", "diagnose_game_environment brakka",
      "set_game_renderer brakka", "diagnose_game_environment brakka",
      "clear_game_cache brakka", "diagnose_game_environment brakka",
    ]);
    expect(s.view.diagnosticsOpen.value).toBe(true);
    expect(s.view.crash.value).toBeNull();
  });

  it("the crash dialog's repair verifies the crashed game, not the selected one", async () => {
    const s = crashedWhileAnotherIsSelected();
    const bridge = new ScriptedBridge({ patcher_get_games: [served, second], verify_game_files: false });
    await verifyRepair(s, bridge, s.view.crash.value!.gameId);
    expect(bridge.named("verify_game_files")).toEqual([{ command: "verify_game_files", args: { gameId: "brakka", forceRepair: true } }]);
  });

  it("a failed auto-fix stays on screen and opens nothing", async () => {
    const s = crashedWhileAnotherIsSelected();
    const bridge = new ScriptedBridge({ set_game_renderer: fail("The game folder could not be found.") });
    await autoFix(s, bridge);
    expect(s.view.errorBanner.value).toBe("The game folder could not be found.");
    expect(s.view.diagnosticsOpen.value).toBe(false);
  });

  it("saves the support file of the dialog's game and says where; a closed chooser changes nothing", async () => {
    const s = crashedWhileAnotherIsSelected();
    const bridge = new ScriptedBridge({ diagnose_game_environment: REPORT });
    await openDiagnostics(s, bridge, "brakka");
    const asked: string[] = [];
    await saveSupportFile(s, async (gameId) => (asked.push(gameId), null));
    expect(s.diagnostics.fixMessage.value).toBeNull();
    await saveSupportFile(s, async (gameId) => (asked.push(gameId), { path: "/x/kivo-support-brakka.json", bytes: 9 }));
    expect(asked).toEqual(["brakka", "brakka"]);
    expect(s.diagnostics.fixMessage.value).toBe(supportFileSaved("/x/kivo-support-brakka.json"));
    await saveSupportFile(s, fail("Local storage error: disk full") as never);
    expect(s.view.errorBanner.value).toBe("Local storage error: disk full");
    expect(s.diagnostics.busy.value).toBe(false);
  });
});
