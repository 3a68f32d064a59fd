// The shapes the core sends, as its commands and events write them.

export interface NewsItem {
  id: string;
  tag: string;
  title: string;
  date: string;
  summary: string;
}

export interface GameManifest {
  id: string;
  name: string;
  version: string;
  exe_path: string;
  download_url: string;
  archive_hash: string;
  archive_size?: number | null;
  patch_url?: string | null;
  files?: unknown[];
  tagline?: string | null;
  genre?: string | null;
  server_status: "online" | "maintenance" | "offline";
  maintenance_message?: string | null;
  hero_image_url?: string | null;
  logo_url?: string | null;
  accent_color?: string | null;
  news: NewsItem[];
}

export interface GameEntry {
  manifest: GameManifest;
  installed_version: string | null;
  is_installed: boolean;
  needs_update: boolean;
  is_busy: boolean;
}

export interface UserProfile {
  username: string;
  [key: string]: unknown;
}

export type LaunchBehavior = "keep_open" | "minimize_on_launch" | "exit_on_launch";

export interface LauncherSettings {
  installDir: string | null;
  launchBehavior: LaunchBehavior;
  downloadLimitMbps?: number | null; // null or absent: no limit
  useGameMode?: boolean;
  showMangoHud?: boolean;
  allowMeteredUpdates?: boolean;
  sandboxGame?: boolean;
  noNetworkGames?: string[]; // games started in the sandbox with no network
  winePrefixes?: Record<string, string>; // game id -> its own Wine prefix; absent: the default prefix
}

export interface SettingsView {
  settings: LauncherSettings;
  defaultInstallDir: string;
  effectiveInstallDir: string;
  freeDiskBytes: number | null;
  totalDiskBytes: number | null;
  gameModeInstalled?: boolean;
  mangoHudInstalled?: boolean;
  sandboxProblem?: string | null; // why the sandbox cannot start here; null when it can
  defaultWinePrefix?: string | null;
}

// get_network_state's reply; "network-state" carries the same with snake_case keys.
export interface NetworkState {
  offline: boolean;
  metered: boolean;
  updatesWait: boolean;
}

export interface NetworkStateEvent {
  offline: boolean;
  metered: boolean;
  updates_wait: boolean;
}

export interface ShowGameEvent {
  game_id: string;
}

// get_play_time's reply: seconds played and the last start (seconds since 1970), null before the first.
export interface PlayTime {
  totalSeconds: number;
  lastStartedAt: number | null;
}

export interface DiskSpace {
  freeBytes: number;
  totalBytes: number;
}

export interface DiagnosticsReport {
  d3d9CompilerPresent?: boolean;
  vulkanSupported?: boolean;
  vcRuntimePresent?: boolean;
  rendererMode?: string | null;
  cacheFilesCount?: number;
  cacheSizeBytes?: number;
  [key: string]: unknown;
}

// Where the support file went, and its size.
export interface SavedSupportFile {
  path: string;
  bytes: number;
}

export interface CacheClearResult {
  removedFiles: number;
  freedBytes: number;
  message: string;
}

// "waiting": the download holds still until the network (or its host) can be reached again.
export type JobPhase = "downloading" | "paused" | "waiting" | "verifying" | "unpacking" | "finalizing" | "moving";
export type PatchPhase = JobPhase | "done" | "cancelled" | "failed";

export interface PatchStateEvent {
  game_id: string;
  phase: PatchPhase;
  error: string | null;
}

export interface DownloadProgressEvent {
  game_id: string;
  bytes_downloaded: number;
  total_bytes: number;
  percentage: number;
  speed_mbps: number;
  eta_secs: number;
}

export interface VerifyProgressEvent {
  game_id: string;
  percentage: number;
  files_done: number;
  files_total: number;
  current_file: string;
}

export type UnpackProgressEvent = VerifyProgressEvent;

export interface GameProcessStateEvent {
  type: "game_starting" | "game_running" | "game_exited" | "game_crashed" | "game_error";
  payload: {
    game_id: string;
    pid?: number;
    exit_code?: number | null;
    runtime_secs?: number;
    summary?: string;
    log_tail?: string;
    error?: string;
  };
}

export type EventName =
  | "patch-state"
  | "download-progress"
  | "verify-progress"
  | "unpack-progress"
  | "game-process-state"
  | "network-state"
  | "show-game";
