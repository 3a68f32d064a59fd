import { describe, expect, it } from "vitest";
import { automaticCheck } from "../src/flows/gamePage";
import { onPatchState } from "../src/flows/events";
import { applySnapshot, parseSnapshot, settleResumedJobs, takeSnapshot } from "../src/flows/resume";
import { createState, emptyRecord } from "../src/state/stores";
import { entry, ScriptedBridge } from "./scriptedBridge";

const other = entry({ is_installed: true, installed_version: "2.0.0" }, { id: "talon-ridge", name: "Brakka" });
const busy = entry({ is_busy: true });

// A page deep in use: another game selected, a download running, the crash dialog open over it.
function pageInUse() {
  const s = createState();
  s.session.session.value = { status: "signed-in", user: { username: "demo" } };
  s.games.list.value = [busy, other];
  s.games.selectedId.value = "talon-ridge";
  s.view.pageOpens.value = 3;
  s.jobs.lastCheckKey = "talon-ridge#3";
  s.jobs.autoUpdated.set("brakka", "1.4.6");
  s.jobs.progress.value = new Map([["brakka", { ...emptyRecord("downloading"), percentage: 41.5, speedMbps: 80 }]]);
  s.view.crash.value = { gameId: "brakka", exitCode: 3, runtimeSecs: 12, summary: "device lost", logTail: "a\nb" };
  s.view.errorBanner.value = "Could not reach the game servers.";
  s.diagnostics.fixMessage.value = "Switched to Auto-Detect Renderer.";
  return s;
}

function roundTrip(s: ReturnType<typeof createState>, scrollTop = 0) {
  const fresh = createState();
  const snap = parseSnapshot(JSON.stringify(takeSnapshot(s, scrollTop)));
  expect(snap).not.toBeNull();
  return { fresh, resumedIds: applySnapshot(fresh, snap!), snap: snap! };
}

describe("a page built again after its release", () => {
  it("comes back on the same screen with the same memory", () => {
    const { fresh, snap } = roundTrip(pageInUse(), 640);
    expect(fresh.session.session.value).toEqual({ status: "signed-in", user: { username: "demo" } });
    expect([fresh.view.view.value, fresh.games.selectedId.value, fresh.view.pageOpens.value]).toEqual(["game", "talon-ridge", 3]);
    expect(fresh.jobs.lastCheckKey).toBe("talon-ridge#3");
    expect([...fresh.jobs.autoUpdated]).toEqual([["brakka", "1.4.6"]]);
    expect(fresh.jobs.progress.value.get("brakka")?.percentage).toBe(41.5);
    expect(fresh.view.crash.value?.logTail).toBe("a\nb");
    expect(fresh.view.errorBanner.value).toBe("Could not reach the game servers.");
    expect(fresh.diagnostics.fixMessage.value).toBe("Switched to Auto-Detect Renderer.");
    expect(snap.scrollTop).toBe(640);
  });

  it("runs the opening's check again when the old page lost its answer", async () => {
    const s = pageInUse();
    s.jobs.checking.value = "talon-ridge";
    s.jobs.progress.value = new Map([...s.jobs.progress.value, ["talon-ridge", emptyRecord("verifying", "Checking game installation...")]]);
    const { fresh } = roundTrip(s);
    expect(fresh.jobs.checking.value).toBeNull();
    expect(fresh.jobs.progress.value.has("talon-ridge")).toBe(false);
    const bridge = new ScriptedBridge({ patcher_get_games: [busy, other], verify_game_files: false });
    await automaticCheck(fresh, bridge);
    expect(bridge.named("verify_game_files")).toEqual([{ command: "verify_game_files", args: { gameId: "talon-ridge", forceRepair: false } }]);
  });

  it("drops a job record the core no longer backs, and keeps one it does", () => {
    const s = pageInUse();
    s.jobs.progress.value = new Map([...s.jobs.progress.value, ["talon-ridge", emptyRecord("unpacking")]]);
    const { fresh, resumedIds } = roundTrip(s);
    fresh.games.list.value = [busy, other]; // the core's answer: brakka busy, talon-ridge not
    settleResumedJobs(fresh, resumedIds);
    expect([...fresh.jobs.progress.value.keys()]).toEqual(["brakka"]);
  });

  it("the job's last event, held while no page listened, ends the record and shows the toast", () => {
    const { fresh } = roundTrip(pageInUse());
    onPatchState(fresh, new ScriptedBridge(), { game_id: "brakka", phase: "done", error: null });
    expect(fresh.jobs.progress.value.has("brakka")).toBe(false);
    expect(fresh.view.toast.value).toBe("Brakka is updated and ready to play!");
  });

  it("a signed-out page comes back on the sign-in screen", () => {
    const s = createState();
    s.session.session.value = { status: "signed-out" };
    const { fresh } = roundTrip(s);
    expect(fresh.session.session.value).toEqual({ status: "signed-out" });
  });

  it("anything but a snapshot of ours starts the page afresh", () => {
    const valid = JSON.stringify(takeSnapshot(pageInUse(), 0));
    const cases: unknown[] = [undefined, null, 42, "", "not json", "null", "[]", JSON.stringify({ version: 2 }),
      valid.replace('"view":"game"', '"view":"settings"'), valid.replace('"games":[', '"games":7,"x":[')];
    for (const text of cases) expect(parseSnapshot(text), String(text)).toBeNull();
    expect(parseSnapshot(valid)).not.toBeNull();
  });
});
