import { describe, expect, it } from "vitest";
import { onDownloadProgress, onGameProcessState, onPatchState, UPDATED_TOAST, listenToCore } from "../src/flows/events";
import { createState } from "../src/state/stores";
import { ScriptedBridge } from "./scriptedBridge";

const progress = (percentage: number) => ({
  game_id: "brakka", bytes_downloaded: 500, total_bytes: 1000, percentage, speed_mbps: 12.5, eta_secs: 40,
});
const state = (phase: string, error: string | null = null) => ({ game_id: "brakka", phase, error }) as never;

describe("job events", () => {
  it("keeps the percentage across pause, waiting for the network and resume, and resets it for a new phase", () => {
    const s = createState();
    const bridge = new ScriptedBridge();
    const pct = () => s.jobs.progress.value.get("brakka")?.percentage;
    onDownloadProgress(s, progress(37.5));
    onPatchState(s, bridge, state("paused"));
    expect([s.jobs.progress.value.get("brakka")?.phase, pct()]).toEqual(["paused", 37.5]);
    onPatchState(s, bridge, state("waiting"));
    expect([s.jobs.progress.value.get("brakka")?.phase, pct()]).toEqual(["waiting", 37.5]);
    onPatchState(s, bridge, state("downloading"));
    expect(pct()).toBe(37.5);
    onPatchState(s, bridge, state("verifying"));
    expect(pct()).toBe(0);
  });

  it("ends a job by its final phase", () => {
    const cases = [
      { name: "done after downloading", phase: "done", checking: null, keeps: false, toast: true, banner: null },
      { name: "done while the game is being checked", phase: "done", checking: "brakka", keeps: true, toast: true, banner: null },
      { name: "cancelled", phase: "cancelled", checking: "brakka", keeps: false, toast: false, banner: null },
      { name: "failed with an error", phase: "failed", checking: null, keeps: false, toast: false, banner: "Integrity check failed: x" },
    ];
    for (const c of cases) {
      const s = createState();
      const bridge = new ScriptedBridge();
      onDownloadProgress(s, progress(90));
      s.jobs.checking.value = c.checking;
      onPatchState(s, bridge, state(c.phase, c.banner));
      expect(s.jobs.progress.value.has("brakka"), c.name).toBe(c.keeps);
      expect(s.view.toast.value, c.name).toBe(c.toast ? UPDATED_TOAST : null);
      expect(s.view.errorBanner.value, c.name).toBe(c.banner);
      expect(bridge.named("patcher_get_games"), c.name).toHaveLength(1);
    }
  });

  it("shows no toast when a check that changed nothing ends", () => {
    const s = createState();
    onPatchState(s, new ScriptedBridge(), state("verifying"));
    onPatchState(s, new ScriptedBridge(), state("done"));
    expect(s.view.toast.value).toBeNull();
  });
});

describe("game process events", () => {
  it("tracks the running game and opens the crash dialog whatever page is shown", () => {
    const s = createState();
    s.games.selectedId.value = "other-game";
    s.view.view.value = "home";
    const send = (type: string, payload: object) => onGameProcessState(s, { type, payload: { game_id: "brakka", ...payload } } as never);

    send("game_starting", {});
    expect(s.games.running.value.get("brakka")).toEqual({ pid: 0, starting: true });
    send("game_running", { pid: 4242 });
    expect(s.games.running.value.get("brakka")).toEqual({ pid: 4242, starting: false });
    send("game_crashed", { exit_code: -1073741819, runtime_secs: 3, summary: "Access Violation", log_tail: "line 1\nline 2" });
    expect(s.games.running.value.size).toBe(0);
    expect(s.view.crash.value).toEqual({ gameId: "brakka", exitCode: -1073741819, runtimeSecs: 3, summary: "Access Violation", logTail: "line 1\nline 2" });

    send("game_running", { pid: 1 });
    send("game_error", { error: "Process monitoring error: gone" });
    expect(s.games.running.value.size).toBe(0);
    expect(s.view.errorBanner.value).toBe("Process monitoring error: gone");
  });

  it("listens to every event the core sends and stops listening when asked", () => {
    const s = createState();
    const handlers = new Map<string, (p: unknown) => void>();
    const stop = listenToCore(s, new ScriptedBridge(), ((name: string, h: (p: unknown) => void) => {
      handlers.set(name, h);
      return () => handlers.delete(name);
    }) as never);
    expect([...handlers.keys()].sort()).toEqual(["download-progress", "game-process-state", "network-state", "patch-state",
      "show-game", "unpack-progress", "verify-progress"]);
    handlers.get("unpack-progress")!({ game_id: "brakka", percentage: 55, files_done: 3, files_total: 9, current_file: "data/a.pak" });
    expect(s.jobs.progress.value.get("brakka")).toMatchObject({ phase: "unpacking", percentage: 55, filesDone: 3, filesTotal: 9, currentFile: "data/a.pak" });
    // A move's copying and checking stay on the move's card, through a pause too.
    onPatchState(s, new ScriptedBridge(), state("moving"));
    handlers.get("unpack-progress")!({ game_id: "brakka", percentage: 40, files_done: 2, files_total: 9, current_file: "data/b.pak" });
    onPatchState(s, new ScriptedBridge(), state("paused"));
    onPatchState(s, new ScriptedBridge(), state("moving"));
    handlers.get("verify-progress")!({ game_id: "brakka", percentage: 70, files_done: 6, files_total: 9, current_file: "data/c.pak" });
    expect(s.jobs.progress.value.get("brakka")).toMatchObject({ phase: "moving", percentage: 70, currentFile: "data/c.pak" });
    stop();
    expect(handlers.size).toBe(0);
  });
});

