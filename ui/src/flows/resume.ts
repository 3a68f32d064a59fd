// The page's life across a rebuilt web view. Hidden in the tray for a while, the launcher releases its
// web view and builds a new one when the window is shown again; the old page hands the launcher a
// snapshot of what the player was looking at and what the page remembers, and the new page starts from
// it instead of from scratch. The core stays the judge of what is true now: the session is confirmed by
// `auth_restore`, the game list and running games are fetched again, the events the core sent meanwhile
// are delivered once the new page listens, and a job record the core no longer backs is dropped.
import type { DiagnosticsReport, GameEntry, UserProfile } from "../model/types";
import type { CrashReport, NewsCard, ProgressRecord, RunningGame, State, View } from "../state/stores";
import { showToast } from "./events";
import { removeRecord } from "./jobRecords";

export interface PageSnapshot {
  version: 1;
  user: UserProfile | null; // null: the sign-in screen
  view: View;
  selectedId: string;
  pageOpens: number;
  lastCheckKey: string | null;
  checking: string | null;
  autoUpdated: Array<[string, string]>;
  updateWaiting?: string | null; // absent in a snapshot of a page from before it was kept
  games: GameEntry[];
  running: Array<[string, RunningGame]>;
  latency: number | null;
  progress: Array<[string, ProgressRecord]>;
  errorBanner: string | null;
  toast: string | null;
  toastLasting?: boolean; // absent in a snapshot of a page from before it was kept
  settingsOpen: boolean;
  news: NewsCard | null;
  crash: CrashReport | null;
  diagnostics: { open: boolean; gameId: string | null; report: DiagnosticsReport | null; fixMessage: string | null };
  scrollTop: number;
}

export function takeSnapshot(s: State, scrollTop: number): PageSnapshot {
  const session = s.session.session.value;
  return {
    version: 1,
    user: session.status === "signed-in" ? session.user : null,
    view: s.view.view.value,
    selectedId: s.games.selectedId.value,
    pageOpens: s.view.pageOpens.value,
    lastCheckKey: s.jobs.lastCheckKey,
    checking: s.jobs.checking.value,
    autoUpdated: [...s.jobs.autoUpdated],
    updateWaiting: s.jobs.updateWaiting.value,
    games: s.games.list.value,
    running: [...s.games.running.value],
    latency: s.games.latency.value,
    progress: [...s.jobs.progress.value],
    errorBanner: s.view.errorBanner.value,
    toast: s.view.toast.value,
    toastLasting: s.view.toastLasting.value,
    settingsOpen: s.view.settingsOpen.value,
    news: s.view.news.value,
    crash: s.view.crash.value,
    diagnostics: {
      open: s.view.diagnosticsOpen.value,
      gameId: s.diagnostics.gameId.value,
      report: s.diagnostics.report.value,
      fixMessage: s.diagnostics.fixMessage.value,
    },
    scrollTop,
  };
}

const VIEWS: View[] = ["home", "games", "game"];

// The snapshot as the launcher handed it back, or null when there is none or it is not one of ours.
export function parseSnapshot(text: unknown): PageSnapshot | null {
  if (typeof text !== "string") return null;
  let value: Partial<PageSnapshot>;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const ok =
    value !== null && typeof value === "object" && value.version === 1 && VIEWS.includes(value.view as View) &&
    typeof value.selectedId === "string" && typeof value.pageOpens === "number" && Array.isArray(value.games) &&
    value.games.length > 0 && Array.isArray(value.progress) && Array.isArray(value.running) &&
    Array.isArray(value.autoUpdated) && typeof value.diagnostics === "object" && value.diagnostics !== null &&
    (value.user === null || typeof value.user?.username === "string");
  return ok ? (value as PageSnapshot) : null;
}

// Puts the state back as the snapshot has it. A check or repair that was waiting for its answer when the
// old page went has lost it: its record goes, and the automatic check of this opening runs again.
// Returns the ids whose job records came from the snapshot, for settleResumedJobs.
export function applySnapshot(s: State, snap: PageSnapshot): string[] {
  s.session.session.value = snap.user ? { status: "signed-in", user: snap.user } : { status: "signed-out" };
  s.view.view.value = snap.view;
  s.games.selectedId.value = snap.selectedId;
  s.view.pageOpens.value = snap.pageOpens;
  s.jobs.lastCheckKey = snap.checking ? null : snap.lastCheckKey;
  s.jobs.checking.value = null;
  s.jobs.autoUpdated = new Map(snap.autoUpdated);
  s.jobs.updateWaiting.value = typeof snap.updateWaiting === "string" ? snap.updateWaiting : null;
  s.games.list.value = snap.games;
  s.games.running.value = new Map(snap.running);
  s.games.latency.value = snap.latency;
  s.jobs.progress.value = new Map(snap.progress.filter(([id]) => id !== snap.checking));
  s.view.errorBanner.value = snap.errorBanner;
  if (snap.toast) showToast(s, snap.toast, snap.toastLasting === true);
  s.view.settingsOpen.value = snap.settingsOpen;
  s.view.news.value = snap.news;
  s.view.crash.value = snap.crash;
  s.view.diagnosticsOpen.value = snap.diagnostics.open;
  s.diagnostics.gameId.value = snap.diagnostics.gameId;
  s.diagnostics.report.value = snap.diagnostics.report;
  s.diagnostics.fixMessage.value = snap.diagnostics.fixMessage;
  return [...s.jobs.progress.value.keys()];
}

// After the first game list of the new page: a record from the snapshot whose game has no job in the
// core any more (it ended while the page was gone and its last event did not come through) is dropped.
export function settleResumedJobs(s: State, resumedIds: string[]) {
  for (const id of resumedIds) {
    const entry = s.games.list.value.find((e) => e.manifest.id === id);
    if (entry && !entry.is_busy && s.jobs.checking.value !== id) removeRecord(s, id);
  }
}

// What the first screens of a resumed page take over once (each consumer clears its part): the sign-in
// screen skips its splash, the game page scrolls back to where it was, the main screen settles the job
// records.
export const resumed = { active: false, signIn: false, scrollTop: null as number | null, jobs: null as string[] | null };

// Starts the page from the launcher's snapshot when it handed one over; false for a fresh start.
export function resumeFrom(s: State, text: unknown): boolean {
  const snap = parseSnapshot(text);
  if (!snap) return false;
  const scrollTop = snap.user && snap.view === "game" ? snap.scrollTop : null;
  Object.assign(resumed, { active: true, signIn: !snap.user, scrollTop, jobs: applySnapshot(s, snap) });
  return true;
}
