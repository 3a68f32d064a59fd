// The job store's writers: every change to a game's progress record goes through these.
import type { ProgressRecord, State } from "../state/stores";
import { emptyRecord } from "../state/stores";
import type { JobPhase } from "../model/types";

export function record(s: State, gameId: string): ProgressRecord | undefined {
  return s.jobs.progress.value.get(gameId);
}

export function putRecord(s: State, gameId: string, value: ProgressRecord) {
  const next = new Map(s.jobs.progress.value);
  next.set(gameId, value);
  s.jobs.progress.value = next;
}

export function startRecord(s: State, gameId: string, phase: JobPhase, currentFile: string) {
  putRecord(s, gameId, emptyRecord(phase, currentFile));
}

export function removeRecord(s: State, gameId: string) {
  if (!s.jobs.progress.value.has(gameId)) return;
  const next = new Map(s.jobs.progress.value);
  next.delete(gameId);
  s.jobs.progress.value = next;
}
