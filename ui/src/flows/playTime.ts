// How long each game has been played, as the core counts it: fetched when its page opens and whenever a
// run of it starts or ends.
import type { Bridge } from "../bridge";
import type { PlayTime } from "../model/types";
import type { State } from "../state/stores";

export async function loadPlayTime(s: State, bridge: Bridge, gameId: string): Promise<void> {
  try {
    const time = await bridge.invoke<PlayTime>("get_play_time", { gameId });
    s.games.playTime.value = new Map(s.games.playTime.value).set(gameId, time);
  } catch {
    // The line keeps what it showed.
  }
}
