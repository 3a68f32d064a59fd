import { describe, expect, it } from "vitest";
import { actionButton, playTimeLine, progressTitle, storageGauge, GB, barWidth } from "../src/model/format";
import { COMPILED_IN_ENTRY, FIXED_NEWS, pictureSet, presentList } from "../src/model/presentation";
import { canSubmit } from "../src/flows/session";
import { refreshGames } from "../src/flows/gameList";
import { createState, emptyRecord } from "../src/state/stores";
import type { JobPhase } from "../src/model/types";
import { entry, ScriptedBridge } from "./scriptedBridge";

const news = (title: string) => [{ id: "n1", tag: "UPDATE", title, date: "TODAY", summary: "s" }];

describe("pictures at scale 2", () => {
  it("names the double-size copy of every large picture, and none for the rest", () => {
    const cases: Array<[string, string | undefined]> = [
      ["/assets/drop-1280.webp", "/assets/drop-1280.webp 1x, /assets/drop-2560.webp 2x"],
      ["/assets/storm-640.webp", "/assets/storm-640.webp 1x, /assets/storm-1280.webp 2x"],
      ["/assets/news-3.webp", "/assets/news-3.webp 1x, /assets/news-3-960.webp 2x"],
      ["/assets/brk.ico", undefined],
      ["https://cdn.example/hero.webp", undefined],
    ];
    for (const [src, set] of cases) expect(pictureSet(src), src).toBe(set);
  });
});

describe("presentation rules", () => {
  it("shows brakka and talon ids as the served game, others unchanged, hidden titles dropped", () => {
    const list = presentList([
      entry({}, { id: "brakka-test", name: "Raw", logo_url: "/x.png", news: news("Patch 1.5") }),
      entry({}, { id: "talon", name: "Talon", news: news("Zadedo returns") }),
      entry({}, { id: "other", name: "Other Game", genre: "Racing", news: [] }),
      entry({}, { id: "emberline", name: "Hidden" }),
    ]);
    expect(list.map((e) => [e.manifest.id, e.manifest.name, e.manifest.logo_url])).toEqual([
      ["brakka-test", "Brakka", "/assets/brk.ico"],
      ["talon", "Brakka", "/assets/brk.ico"],
      ["other", "Other Game", COMPILED_IN_ENTRY.manifest.logo_url],
    ]);
    expect(list[0].manifest.news[0].title).toBe("Patch 1.5");
    expect(list[1].manifest.news).toBe(FIXED_NEWS);
    expect(list[2].manifest.genre).toBe("Racing");
  });

  it("keeps the selected game while the core lists it, else selects the first it lists", async () => {
    const s = createState();
    const games = (...ids: string[]) => ids.map((id) => entry({}, { id, name: id }));
    const bridge = new ScriptedBridge({ patcher_get_games: games("other", "brakka") });
    await refreshGames(s, bridge);
    expect(s.games.selectedId.value).toBe(COMPILED_IN_ENTRY.manifest.id);
    bridge.on("patcher_get_games", games("other", "third"));
    await refreshGames(s, bridge);
    expect(s.games.selectedId.value).toBe("other");
    s.games.selectedId.value = "third";
    await refreshGames(s, bridge);
    expect(s.games.selectedId.value).toBe("third");
  });

  it("falls back to the compiled-in entry when nothing is left", () => {
    expect(presentList([])).toEqual([COMPILED_IN_ENTRY]);
    expect(presentList([entry({}, { id: "driftwake" })])).toEqual([COMPILED_IN_ENTRY]);
  });
});

describe("action button", () => {
  const busyRecord = (phase: JobPhase) => ({ ...emptyRecord(phase) });
  const maintenance = { server_status: "maintenance" as const };
  it.each([
    ["running beats everything", entry({ is_busy: true }, maintenance), undefined, true, "Playing", true],
    ["paused job", entry({ is_installed: true }), busyRecord("paused"), false, "Paused", true],
    ["verifying job", entry(), busyRecord("verifying"), false, "Verifying...", true],
    ["unpacking job", entry(), busyRecord("unpacking"), false, "Unpacking...", true],
    ["finalizing job", entry(), busyRecord("finalizing"), false, "Finalizing...", true],
    ["job waiting for the network", entry(), busyRecord("waiting"), false, "Waiting...", true],
    ["busy entry without a record", entry({ is_busy: true }), undefined, false, "Updating...", true],
    ["job beats maintenance", entry({}, maintenance), busyRecord("downloading"), false, "Updating...", true],
    ["maintenance beats play", entry({ is_installed: true }, maintenance), undefined, false, "Maintenance", true],
    ["update", entry({ is_installed: true, needs_update: true }), undefined, false, "Update", false],
    ["play", entry({ is_installed: true }), undefined, false, "Play", false],
    ["install", entry(), undefined, false, "Install", false],
  ])("%s", (_name, e, record, running, text, disabled) => {
    const button = actionButton(e, record, running);
    expect([button.text, button.disabled]).toEqual([text, disabled]);
  });

  it("titles the progress card by phase with a whole percentage, and clamps the bar", () => {
    const r = (phase: JobPhase) => ({ ...emptyRecord(phase), percentage: 41.6 });
    const phases: JobPhase[] = ["paused", "waiting", "downloading", "verifying", "finalizing", "unpacking"];
    expect(phases.map((p) => progressTitle(r(p)))).toEqual([
      "Paused · 42%", "Waiting for the network · 42%", "Downloading... 42%", "Verifying Game Files... 42%",
      "Finalizing Installation...", "Unpacking... 42%",
    ]);
    expect([barWidth(0), barWidth(50), barWidth(130)]).toEqual([2, 50, 100]);
  });
});

describe("small rules", () => {
  it("turns the storage gauge amber below 10 GB free", () => {
    expect(storageGauge(9.9 * GB, 500 * GB)?.colour).toBe("amber");
    expect(storageGauge(10 * GB, 500 * GB)).toEqual({ free: "10.0 GB free", total: "of 500.0 GB", usedPercent: 98, colour: "green" });
    expect(storageGauge(499.9 * GB, 500 * GB)?.usedPercent).toBe(2);
    expect(storageGauge(0, 0)).toBeNull();
  });

  it("enables sign-in only with a non-blank user name and any non-empty password", () => {
    expect(canSubmit("   ", "secret", false)).toBe(false);
    expect(canSubmit("demo", "   ", false)).toBe(true);
    expect(canSubmit("demo", "", false)).toBe(false);
    expect(canSubmit("demo", "x", true)).toBe(false);
  });
});

describe("play time line", () => {
  it("says how long and when, in the player's days", () => {
    const now = new Date(2026, 2, 14, 18, 30);
    const at = (daysAgo: number, hour = 12) => new Date(2026, 2, 14 - daysAgo, hour).getTime() / 1000;
    const cases: Array<[number, number | null, string | null]> = [
      [0, null, null],
      [42, at(0), "Played 42 s · last played today"],
      [59 * 60 + 59, at(0, 0), "Played 59 min · last played today"],
      [3 * 3600 + 12 * 60 + 40, at(1, 23), "Played 3 h 12 min · last played yesterday"],
      [3600, at(6), "Played 1 h 0 min · last played 6 days ago"],
      [100 * 3600, at(20), "Played 100 h 0 min · last played on 22 February 2026"],
      [90, null, "Played 1 min"],
    ];
    for (const [seconds, last, line] of cases) expect(playTimeLine(seconds, last, now), `${seconds} ${last}`).toBe(line);
  });
});
