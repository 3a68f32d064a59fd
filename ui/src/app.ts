// The one live state of the page and the bridge its flows use.
import { liveBridge } from "./bridge";
import { createState } from "./state/stores";
import { createSettingsStore } from "./flows/settings";

export const state = createState();
export const settingsStore = createSettingsStore();
export const bridge = liveBridge;
export const GAME_SERVER = "127.0.0.1";
export const REGISTRATION_URL = "https://127.0.0.1:47861/register";
export const CLIENT_VERSION = "v2.5.0";
