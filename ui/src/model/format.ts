// Texts and numbers the screens show, kept apart from the components so they can be checked alone.
import type { ProgressRecord } from "../state/stores";
import type { GameEntry } from "./types";

export const GB = 1073741824;
export const MB = 1048576;

export function isJobPhase(phase: string | undefined): boolean {
  return phase !== undefined && phase !== "done" && phase !== "cancelled" && phase !== "failed";
}

export function jobActive(entry: GameEntry | undefined, record: ProgressRecord | undefined): boolean {
  return Boolean(entry?.is_busy) || (record !== undefined && isJobPhase(record.phase));
}

export type ActionButton =
  | { kind: "playing"; text: "Playing"; disabled: true }
  | { kind: "busy"; text: string; disabled: true; paused: boolean }
  | { kind: "maintenance"; text: "Maintenance"; disabled: true }
  | { kind: "update"; text: "Update"; disabled: false }
  | { kind: "play"; text: "Play"; disabled: false }
  | { kind: "install"; text: "Install"; disabled: false };

export function actionButton(entry: GameEntry, record: ProgressRecord | undefined, running: boolean): ActionButton {
  if (running) return { kind: "playing", text: "Playing", disabled: true };
  if (jobActive(entry, record)) {
    const phase = record?.phase;
    const text =
      phase === "paused"
        ? "Paused"
        : phase === "waiting"
          ? "Waiting..."
          : phase === "verifying"
          ? "Verifying..."
          : phase === "unpacking"
            ? "Unpacking..."
            : phase === "finalizing"
              ? "Finalizing..."
              : phase === "moving"
                ? "Moving..."
                : "Updating...";
    return { kind: "busy", text, disabled: true, paused: phase === "paused" };
  }
  if (entry.manifest.server_status === "maintenance") return { kind: "maintenance", text: "Maintenance", disabled: true };
  if (entry.is_installed && entry.needs_update) return { kind: "update", text: "Update", disabled: false };
  if (entry.is_installed) return { kind: "play", text: "Play", disabled: false };
  return { kind: "install", text: "Install", disabled: false };
}

export function progressTitle(record: ProgressRecord): string {
  const n = Math.round(record.percentage);
  switch (record.phase) {
    case "paused":
      return `Paused · ${n}%`;
    case "waiting":
      return `Waiting for the network · ${n}%`;
    case "downloading":
      return `Downloading... ${n}%`;
    case "verifying":
      return `Verifying Game Files... ${n}%`;
    case "finalizing":
      return "Finalizing Installation...";
    case "moving":
      return `Moving Game... ${n}%`;
    default:
      return `Unpacking... ${n}%`;
  }
}

export function barWidth(percentage: number): number {
  return Math.min(100, Math.max(2, percentage));
}

export function latencyColour(ms: number): "green" | "amber" | "red" {
  return ms < 60 ? "green" : ms < 130 ? "amber" : "red";
}

export interface StorageGauge {
  free: string;
  total: string;
  usedPercent: number;
  colour: "amber" | "green";
}

export function storageGauge(freeBytes: number, totalBytes: number): StorageGauge | null {
  if (!(totalBytes > 0)) return null;
  const used = ((totalBytes - freeBytes) / totalBytes) * 100;
  return {
    free: `${(freeBytes / GB).toFixed(1)} GB free`,
    total: `of ${(totalBytes / GB).toFixed(1)} GB`,
    usedPercent: Math.min(100, Math.max(2, used)),
    colour: freeBytes < 10 * GB ? "amber" : "green",
  };
}

export function remainingInWords(secs: number): string {
  if (!(secs > 0) || !Number.isFinite(secs)) return "";
  const s = Math.round(secs);
  if (s < 60) return `${s} second${s === 1 ? "" : "s"} left`;
  const m = Math.round(s / 60);
  if (m < 60) return `About ${m} minute${m === 1 ? "" : "s"} left`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return `About ${h} hour${h === 1 ? "" : "s"}${rest ? ` ${rest} min` : ""} left`;
}

export function bytesText(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
  return `${(bytes / MB).toFixed(1)} MB`;
}

// "Played 3 h 12 min · last played today", under the game page's badges; null for a game never started.
// Days are the player's local calendar days.
export function playTimeLine(totalSeconds: number, lastStartedAt: number | null, now: Date = new Date()): string | null {
  if (lastStartedAt === null && totalSeconds <= 0) return null;
  const minutes = Math.floor(totalSeconds / 60);
  const played =
    totalSeconds < 60 ? `${Math.max(0, Math.floor(totalSeconds))} s` : minutes < 60 ? `${minutes} min` : `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
  if (lastStartedAt === null) return `Played ${played}`;
  const last = new Date(lastStartedAt * 1000);
  const dayOf = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86400000;
  const days = dayOf(now) - dayOf(last);
  const when =
    days <= 0
      ? "today"
      : days === 1
        ? "yesterday"
        : days < 7
          ? `${days} days ago`
          : `on ${last.toLocaleDateString("en-GB", { day: "numeric", month: "long", year: "numeric" })}`;
  return `Played ${played} · last played ${when}`;
}
