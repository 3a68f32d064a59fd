import type { Bridge } from "../bridge";
import { presentList } from "../model/presentation";
import type { GameEntry } from "../model/types";
import type { RunningGame, State } from "../state/stores";
import { showError } from "./errors";

// Several triggers may refresh at once (start, a finished job, settings saved); the reply that arrives
// last wins, because each one writes the whole list.
export async function refreshGames(s: State, bridge: Bridge): Promise<void> {
  const g = s.games;
  g.loading.value = true;
  try {
    const entries = await bridge.invoke<GameEntry[]>("patcher_get_games");
    g.list.value = presentList(entries);
    const listed = g.list.value.some((e) => e.manifest.id === g.selectedId.value);
    if (!listed && g.list.value.length > 0) g.selectedId.value = g.list.value[0].manifest.id;
    const pairs = await bridge.invoke<Array<[string, number]>>("get_running_games");
    g.running.value = new Map<string, RunningGame>(pairs.map(([id, pid]) => [id, { pid, starting: false }]));
  } catch (e) {
    showError(s, e);
  } finally {
    g.loading.value = false;
  }
}

export function selectedEntry(s: State): GameEntry {
  const list = s.games.list.value;
  return list.find((e) => e.manifest.id === s.games.selectedId.value) ?? list[0];
}
