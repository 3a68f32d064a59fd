// What the page gets when no shell is present (the built page opened from a plain web server): harmless
// stand-ins for the read-only commands, a refusal for everything that needs the core.

export const OUTSIDE_LAUNCHER = "This action only works inside the Kivo Client desktop application.";

const DISCONNECTED = { connected: false, app_id: "", last_error: null };

const substitutes: Record<string, unknown> = {
  auth_restore: null,
  measure_server_ping: null,
  get_running_games: [],
  get_path_disk_space: { freeBytes: 0, totalBytes: 0 },
  discord_get_status: DISCONNECTED,
  discord_set_idle: DISCONNECTED,
  discord_set_in_game: DISCONNECTED,
  discord_clear_presence: DISCONNECTED,
  get_network_state: { offline: false, metered: false, updatesWait: false },
  get_play_time: { totalSeconds: 0, lastStartedAt: null },
};

export function offlineReply(command: string): { ok: true; value: unknown } | { ok: false; error: string } {
  if (command in substitutes) return { ok: true, value: substitutes[command] };
  return { ok: false, error: OUTSIDE_LAUNCHER };
}
