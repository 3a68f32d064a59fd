import { describe, expect, it } from "vitest";
import { isSandboxRefusal } from "../src/flows/errors";
import { automaticCheck, installOrUpdate, moveGame, movedText, openGamePage, PICK_MOVE_TITLE, play, verifyRepair } from "../src/flows/gamePage";
import { onPatchState } from "../src/flows/events";
import { createState } from "../src/state/stores";
import { entry, fail, ScriptedBridge } from "./scriptedBridge";

const installed = entry({ is_installed: true, installed_version: "1.4.6" });
const outdated = entry({ is_installed: true, installed_version: "1.4.5", needs_update: true }, { version: "1.4.6" });

function stateShowing(list = [installed]) {
  const s = createState();
  s.games.list.value = list;
  return s;
}

describe("automatic check", () => {
  it("shows the check, then leaves an up-to-date game alone, once per opening", async () => {
    const s = stateShowing();
    let seenWhileChecking: string | undefined;
    const bridge = new ScriptedBridge({ patcher_get_games: [installed] }).on("verify_game_files", () => {
      seenWhileChecking = s.jobs.progress.value.get("brakka")?.currentFile;
      return false;
    });
    await automaticCheck(s, bridge);
    await automaticCheck(s, bridge);

    expect(seenWhileChecking).toBe("Checking game installation...");
    expect(bridge.named("verify_game_files")).toEqual([{ command: "verify_game_files", args: { gameId: "brakka", forceRepair: false } }]);
    expect(bridge.named("download_game")).toHaveLength(0);
    expect(s.jobs.progress.value.has("brakka")).toBe(false);
    expect(s.jobs.checking.value).toBeNull();
  });

  it("starts an update once per catalogue version; the Update button still works", async () => {
    const s = stateShowing([outdated]);
    const bridge = new ScriptedBridge({ patcher_get_games: [outdated], verify_game_files: true });
    bridge.on("download_game", () => onPatchState(s, bridge, { game_id: "brakka", phase: "done", error: null }));
    await automaticCheck(s, bridge);
    expect(bridge.named("download_game")).toEqual([{ command: "download_game", args: { gameId: "brakka" } }]);

    openGamePage(s, "brakka");
    await automaticCheck(s, bridge);
    expect(bridge.named("verify_game_files")).toHaveLength(2);
    expect(bridge.named("download_game")).toHaveLength(1);

    await installOrUpdate(s, bridge);
    expect(bridge.named("download_game")).toHaveLength(2);
  });

  it("keeps a running job's progress and shows no error when the game is already being installed", async () => {
    const s = stateShowing();
    const bridge = new ScriptedBridge().on("verify_game_files", () => {
      s.jobs.progress.value = new Map([["brakka", { ...s.jobs.progress.value.get("brakka")!, phase: "downloading", percentage: 41 }]]);
      throw { kind: "conflict", message: "This game is already being installed." };
    });
    await automaticCheck(s, bridge);
    expect(s.view.errorBanner.value).toBeNull();
    expect(s.jobs.progress.value.get("brakka")?.percentage).toBe(41);
  });

  it("shows any other failure and drops the record", async () => {
    const s = stateShowing();
    await automaticCheck(s, new ScriptedBridge({ verify_game_files: fail("Could not reach the server.") }));
    expect(s.view.errorBanner.value).toBe("Could not reach the server.");
    expect(s.jobs.progress.value.size).toBe(0);
  });

  it("does not run while any game is running, nor outside the game page", async () => {
    const bridge = new ScriptedBridge({ verify_game_files: false });
    const running = stateShowing();
    running.games.running.value = new Map([["other", { pid: 7, starting: false }]]);
    await automaticCheck(running, bridge);
    const home = stateShowing();
    home.view.view.value = "home";
    await automaticCheck(home, bridge);
    expect(bridge.calls).toHaveLength(0);
  });
});

describe("install, repair and play", () => {
  it("install refreshes the list instead of failing when a job already runs", async () => {
    const s = stateShowing([entry()]);
    const bridge = new ScriptedBridge({ download_game: fail("This game is already being installed.", "conflict") });
    await installOrUpdate(s, bridge);
    expect(s.view.errorBanner.value).toBeNull();
    expect(bridge.named("patcher_get_games")).toHaveLength(1);
  });

  it("install failure removes the record and shows the message", async () => {
    const s = stateShowing([entry()]);
    await installOrUpdate(s, new ScriptedBridge({ download_game: fail("Not enough disk space.") }));
    expect(s.view.errorBanner.value).toBe("Not enough disk space.");
    expect(s.jobs.progress.value.size).toBe(0);
  });

  it("does nothing while a job is active", async () => {
    const s = stateShowing([entry({ is_busy: true, is_installed: true })]);
    const bridge = new ScriptedBridge();
    await installOrUpdate(s, bridge);
    await verifyRepair(s, bridge);
    expect(bridge.calls).toHaveLength(0);
  });

  it("repair downloads when files are damaged, forcing the check", async () => {
    const s = stateShowing();
    const phases: string[] = [];
    const bridge = new ScriptedBridge({ verify_game_files: true })
      .on("download_game", () => void phases.push(s.jobs.progress.value.get("brakka")!.currentFile));
    await verifyRepair(s, bridge);
    expect(bridge.named("verify_game_files")[0].args).toEqual({ gameId: "brakka", forceRepair: true });
    expect(phases).toEqual(["Downloading repair patch..."]);
    expect(s.jobs.checking.value).toBeNull();
  });

  it("a repair that finds nothing leaves a lasting result, which the next action clears", async () => {
    const s = stateShowing();
    await verifyRepair(s, new ScriptedBridge({ patcher_get_games: [installed], verify_game_files: false }));
    expect(s.jobs.progress.value.has("brakka")).toBe(false);
    expect(s.view.toast.value).toBe("All Brakka files are intact. Nothing to repair.");
    expect(s.view.toastLasting.value).toBe(true);
    expect(s.timers.cancelToast).toBeNull(); // no timer takes it away

    await play(s, new ScriptedBridge({ launch_game: 4242, discord_set_in_game: null }));
    expect(s.view.toast.value).toBeNull();
  });

  it("a session the service refuses sends the player to sign in, with the reason for the sign-in screen", async () => {
    const s = stateShowing();
    s.session.session.value = { status: "signed-in", user: { username: "demo" } as never };
    const refused = { kind: "unauthorized", message: "Your session has expired. Please sign in again." };
    await installOrUpdate(s, new ScriptedBridge({ download_game: () => { throw refused; } }));
    expect(s.session.session.value).toEqual({ status: "signed-out" });
    expect(s.session.signInNotice.value).toBe(refused.message);
    expect(s.view.errorBanner.value).toBeNull();

    // A job that fails for the same reason says it as its message alone.
    s.session.session.value = { status: "signed-in", user: { username: "demo" } as never };
    s.session.signInNotice.value = null;
    onPatchState(s, new ScriptedBridge(), { game_id: "brakka", phase: "failed", error: refused.message });
    expect(s.session.session.value.status).toBe("signed-out");
    expect(s.session.signInNotice.value).toBe(refused.message);
  });

  it("play sends only the game id, then the in-game presence; a failed launch shows its message", async () => {
    const s = stateShowing();
    const ok = new ScriptedBridge({ launch_game: 4242, discord_set_in_game: fail("no Discord") });
    await play(s, ok);
    expect(ok.calls).toEqual([
      { command: "launch_game", args: { gameId: "brakka" } },
      { command: "discord_set_in_game", args: { gameTitle: "Brakka", status: "Playing", largeImageKey: null, smallImageKey: "kivo_games_logo" } },
    ]);
    expect(s.view.errorBanner.value).toBeNull();

    const bad = new ScriptedBridge({ launch_game: fail("An instance of 'brakka' is already running.") });
    await play(s, bad);
    expect(s.view.errorBanner.value).toBe("An instance of 'brakka' is already running.");
    expect(bad.named("discord_set_in_game")).toHaveLength(0);
  });

  it("a sandbox that cannot start is told, and the player may start the game without it", async () => {
    const s = stateShowing();
    const refusal = "The sandbox cannot start: bubblewrap is not installed (the Debian package bubblewrap).";
    const bridge = new ScriptedBridge({ discord_set_in_game: null })
      .on("launch_game", (args?: Record<string, unknown>) => { if (!args?.allowUnsandboxed) throw { kind: "other", message: refusal }; return 4242; });
    await play(s, bridge);
    expect(s.view.errorBanner.value).toBe(refusal);
    expect(isSandboxRefusal(s.view.errorBanner.value!)).toBe(true);
    await play(s, bridge, true);
    expect(bridge.named("launch_game").map((c) => c.args)).toEqual([{ gameId: "brakka" }, { gameId: "brakka", allowUnsandboxed: true }]);
    expect(s.view.errorBanner.value).toBeNull();
  });
});

describe("moving a game", () => {
  it("moves to the picked folder with the move on the card, and shows a refusal in the banner", async () => {
    const s = stateShowing();
    let cardWhileMoving: string | undefined;
    const bridge = new ScriptedBridge({ patcher_get_games: [installed] }).on("move_game", () => {
      cardWhileMoving = s.jobs.progress.value.get("brakka")?.phase;
      return null;
    });
    let asked: unknown[] = [];
    await moveGame(s, bridge, async (...args) => ((asked = args), "/mnt/fast/Brakka"));
    expect(asked).toEqual([PICK_MOVE_TITLE, null]);
    expect(cardWhileMoving).toBe("moving");
    expect(bridge.named("move_game")).toEqual([{ command: "move_game", args: { gameId: "brakka", targetDir: "/mnt/fast/Brakka" } }]);
    onPatchState(s, bridge, { game_id: "brakka", phase: "done", error: null } as never);  // the core ends the job
    expect(s.jobs.progress.value.has("brakka")).toBe(false);
    expect(s.view.toast.value).toBe(movedText("Brakka", "/mnt/fast/Brakka"));

    await moveGame(s, bridge, async () => null);  // the chooser closed without a folder
    expect(bridge.named("move_game")).toHaveLength(1);

    bridge.on("move_game", fail("The target folder '/mnt/full' is not empty.", "validation"));
    s.view.toast.value = null;
    await moveGame(s, bridge, async () => "/mnt/full");
    expect(s.view.errorBanner.value).toBe("The target folder '/mnt/full' is not empty.");
    expect(s.view.toast.value).toBeNull();
    expect(s.jobs.progress.value.has("brakka")).toBe(false);
  });
});
