// The page's state, in a few small stores. Each store is written only by its own handlers (the flows
// that own it), so replies and events that arrive in any order change only their own part.
import { signal } from "@preact/signals";
import type { DiagnosticsReport, GameEntry, JobPhase, PlayTime, UserProfile } from "../model/types";
import { COMPILED_IN_ENTRY } from "../model/presentation";

export type SessionStatus =
  | { status: "checking" }
  | { status: "signed-out" }
  | { status: "signed-in"; user: UserProfile };

export interface ProgressRecord {
  phase: JobPhase;
  percentage: number;
  speedMbps: number;
  downloadedBytes: number;
  totalBytes: number;
  etaSecs: number;
  currentFile: string;
  filesDone: number;
  filesTotal: number;
  error: string | null;
}

export interface RunningGame {
  pid: number;
  starting: boolean;
}

export interface CrashReport {
  gameId: string;
  exitCode: number | null;
  runtimeSecs: number;
  summary: string;
  logTail: string;
}

export type View = "home" | "games" | "game";
// Which options button opened the menu: the one beside the action button, or its copy in the compact header.
export type OptionsAnchor = "main" | "compact";

export function createSessionStore() {
  return {
    session: signal<SessionStatus>({ status: "checking" }),
    // The core's sign-out while it is on its way (nothing otherwise).
    signingOut: null as Promise<void> | null,
    // Why the player was sent back to sign in (a session the service refused); the sign-in screen's alert.
    signInNotice: signal<string | null>(null),
  };
}

export function createGameStore() {
  return {
    list: signal<GameEntry[]>([COMPILED_IN_ENTRY]),
    loading: signal(false),
    // The first game shown; the game list keeps a selection only while the core lists that game.
    selectedId: signal(COMPILED_IN_ENTRY.manifest.id),
    running: signal<Map<string, RunningGame>>(new Map()),
    latency: signal<number | null>(null),
    playTime: signal<Map<string, PlayTime>>(new Map()),
  };
}

export function createJobStore() {
  return {
    progress: signal<Map<string, ProgressRecord>>(new Map()),
    // The game whose check or repair flow manages its own record; its "done" must not delete it.
    checking: signal<string | null>(null),
    lastCheckKey: null as string | null,
    // Per game: the catalogue version for which an automatic update was started in this page's life.
    autoUpdated: new Map<string, string>(),
    // The game whose automatic update waits for the connection (offline, or metered and not allowed).
    updateWaiting: signal<string | null>(null),
  };
}

// The connection as the core tells it (get_network_state, "network-state").
export function createNetworkStore() {
  return {
    offline: signal(false),
    metered: signal(false),
    updatesWait: signal(false),
  };
}

export function createViewStore() {
  return {
    view: signal<View>("game"),
    pageOpens: signal(0),
    errorBanner: signal<string | null>(null),
    toast: signal<string | null>(null),
    // The toast stays until closed or the next action (a result the player must not miss), not 5 s.
    toastLasting: signal(false),
    optionsOpen: signal<OptionsAnchor | null>(null),
    compactHeader: signal(false),
    settingsOpen: signal(false),
    news: signal<NewsCard | null>(null),
    crash: signal<CrashReport | null>(null),
    diagnosticsOpen: signal(false),
  };
}

export interface NewsCard {
  tag: string;
  title: string;
  date: string;
  summary: string;
  image: string;
}

export function createDiagnosticsStore() {
  return {
    // The game the dialog diagnoses and repairs: the selected one, or the one that crashed.
    gameId: signal<string | null>(null),
    report: signal<DiagnosticsReport | null>(null),
    fixMessage: signal<string | null>(null),
    busy: signal(false),
  };
}

export function createState() {
  return {
    session: createSessionStore(),
    games: createGameStore(),
    jobs: createJobStore(),
    view: createViewStore(),
    network: createNetworkStore(),
    diagnostics: createDiagnosticsStore(),
    timers: { cancelToast: null as (() => void) | null },
  };
}

export type State = ReturnType<typeof createState>;

export function emptyRecord(phase: JobPhase, currentFile = ""): ProgressRecord {
  return {
    phase,
    percentage: 0,
    speedMbps: 0,
    downloadedBytes: 0,
    totalBytes: 0,
    etaSecs: 0,
    currentFile,
    filesDone: 0,
    filesTotal: 0,
    error: null,
  };
}
