import { describe, expect, it } from "vitest";
import { listenToCore } from "../src/flows/events";
import { automaticCheck, installOrUpdate, openGamePage } from "../src/flows/gamePage";
import { loadNetworkState, onNetworkState } from "../src/flows/network";
import { createState } from "../src/state/stores";
import { entry, ScriptedBridge } from "./scriptedBridge";

const outdated = entry({ is_installed: true, installed_version: "1.4.5", needs_update: true }, { version: "1.4.6" });
const network = (offline: boolean, metered: boolean, updatesWait: boolean) => ({ offline, metered, updatesWait });
const networkEvent = (offline: boolean, metered: boolean, updates_wait: boolean) => ({ offline, metered, updates_wait });

function outdatedGame() {
  const s = createState();
  s.games.list.value = [outdated];
  const bridge = new ScriptedBridge({ patcher_get_games: [outdated], verify_game_files: true, download_game: null });
  return { s, bridge };
}

describe("the connection and the automatic update", () => {
  it("waits on a metered connection, the Update button does not, and it starts once the wait lifts", async () => {
    for (const lift of ["unmetered", "allowed"] as const) {
      const { s, bridge } = outdatedGame();
      bridge.on("get_network_state", network(false, true, true));
      await loadNetworkState(s, bridge);
      await automaticCheck(s, bridge);
      expect(bridge.named("download_game"), lift).toHaveLength(0);
      expect(s.jobs.updateWaiting.value).toBe("brakka");
      expect(s.jobs.progress.value.has("brakka")).toBe(false);

      onNetworkState(s, bridge, lift === "unmetered" ? networkEvent(false, false, false) : networkEvent(false, true, false));
      await new Promise((r) => setTimeout(r, 0));
      expect(bridge.named("download_game"), lift).toHaveLength(1);
      expect(s.jobs.updateWaiting.value).toBeNull();
    }

    const { s, bridge } = outdatedGame();
    onNetworkState(s, bridge, networkEvent(false, true, true));
    await automaticCheck(s, bridge);
    await installOrUpdate(s, bridge);
    expect(bridge.named("download_game")).toHaveLength(1);
    expect(s.jobs.updateWaiting.value).toBeNull();
  });

  it("does not start a waiting update for a game the player has left, and checks again on its next opening", async () => {
    const { s, bridge } = outdatedGame();
    onNetworkState(s, bridge, networkEvent(false, true, true));
    await automaticCheck(s, bridge);
    s.view.view.value = "home";
    onNetworkState(s, bridge, networkEvent(false, false, false));
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.named("download_game")).toHaveLength(0);
    openGamePage(s, "brakka");
    await automaticCheck(s, bridge);
    expect(bridge.named("download_game")).toHaveLength(1);
  });

  it("offline: updates wait and an unreachable server is no error; online it is", async () => {
    const unreachable = () => {
      throw { kind: "network", message: "Could not reach the server. Check your internet connection and try again." };
    };
    const { s, bridge } = outdatedGame();
    onNetworkState(s, bridge, networkEvent(true, false, false));
    await automaticCheck(s, bridge);
    expect(bridge.named("download_game")).toHaveLength(0);
    bridge.on("download_game", unreachable);
    await installOrUpdate(s, bridge);
    expect(s.view.errorBanner.value).toBeNull();

    onNetworkState(s, bridge, networkEvent(false, false, false));
    await new Promise((r) => setTimeout(r, 0));
    await installOrUpdate(s, bridge);
    expect(s.view.errorBanner.value).toBe("Could not reach the server. Check your internet connection and try again.");
  });
});

describe("events of the window and of the game", () => {
  it("opens the game page a notification names, and fetches the play time as a run starts and ends", async () => {
    const s = createState();
    s.view.view.value = "home";
    const handlers = new Map<string, (payload: unknown) => void>();
    const played = { totalSeconds: 125, lastStartedAt: 1_700_000_000 };
    const bridge = new ScriptedBridge({ get_play_time: played });
    listenToCore(s, bridge, ((name: string, handler: (p: unknown) => void) => (handlers.set(name, handler), () => undefined)) as never);

    handlers.get("show-game")!({ game_id: "brakka" });
    expect([s.view.view.value, s.games.selectedId.value, s.view.pageOpens.value]).toEqual(["game", "brakka", 1]);

    handlers.get("game-process-state")!({ type: "game_exited", payload: { game_id: "brakka", exit_code: 0, runtime_secs: 125 } });
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.named("get_play_time")).toEqual([{ command: "get_play_time", args: { gameId: "brakka" } }]);
    expect(s.games.playTime.value.get("brakka")).toEqual(played);
  });
});
