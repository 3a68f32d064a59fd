import type { Bridge } from "../bridge";
import type { State } from "../state/stores";
import { selectedEntry } from "./gameList";

// The idle presence title for what the player is looking at; none while any game runs.
export function idleTitle(s: State): string | null {
  if (s.games.running.value.size > 0) return null;
  const view = s.view.view.value;
  return view === "home" ? "Home" : view === "games" ? "All Games" : selectedEntry(s).manifest.name;
}

export function publishIdle(bridge: Bridge, title: string) {
  bridge.invoke("discord_set_idle", { gameTitle: title, largeImageKey: null }).catch(() => undefined);
}
