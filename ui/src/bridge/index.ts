// The page's one door to the launcher. Everything else in the page calls these functions and never
// knows whether the window, serve-page or nothing at all is on the other side.
import type { EventName, SavedSupportFile } from "../model/types";
import { OUTSIDE_LAUNCHER, offlineReply } from "./offline";
import { detectTransport, type Batch, type Reply, type Transport } from "./transport";

export type Edge = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";
export type UpdateInfo = { available: false } | { available: true; version: string; notes: string };

let transport: Transport | null = null;
const listeners = new Map<string, Set<(payload: unknown) => void>>();

function deliver(batch: Batch) {
  for (const [name, payload] of batch) {
    const handlers = listeners.get(name);
    if (handlers) for (const handler of [...handlers]) handler(payload);
  }
}

function current(): Transport {
  if (!transport) {
    transport = detectTransport();
    transport.onEvents(deliver);
  }
  return transport;
}

async function send<T>(message: Record<string, unknown>): Promise<T> {
  const t = current();
  const reply: Reply =
    t.kind === "none"
      ? message.type === "invoke"
        ? offlineReply(String(message.command))
        : { ok: false, error: OUTSIDE_LAUNCHER }
      : await t.send(message);
  if (reply.ok) return reply.value as T;
  throw reply.error;
}

export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return send<T>(args ? { type: "invoke", command, args } : { type: "invoke", command });
}

export function listen<T>(event: EventName, handler: (payload: T) => void): () => void {
  current();
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const h = handler as (payload: unknown) => void;
  set.add(h);
  return () => set!.delete(h);
}

export { errorText } from "./errorText";

export function insideLauncher(): boolean {
  return current().kind !== "none";
}

// Window operations are fire-and-forget: a refusal changes nothing the player could act on.
function windowOp(op: string, extra: Record<string, unknown> = {}) {
  send({ type: "window", op, ...extra }).catch(() => undefined);
}

export const shell = {
  minimize: () => windowOp("minimize"),
  toggleMaximize: () => windowOp("toggle_maximize"),
  close: () => windowOp("close"),
  startDrag: () => windowOp("start_drag"),
  startResize: (edge: Edge) => windowOp("start_resize", { edge }),
  pickFolder: (title: string, start: string | null) => send<string | null>({ type: "pick_folder", title, start }),
  // The shell asks the player where, then the core writes the file there; null when nothing was chosen.
  saveSupportFile: (gameId: string) => send<SavedSupportFile | null>({ type: "save_support_file", gameId }),
  alert: (message: string) => send<void>({ type: "alert", message }),
  confirm: (message: string) => send<boolean>({ type: "confirm", message }),
  openUrl(url: string) {
    if (current().kind === "none") window.open(url, "_blank", "noopener");
    else send({ type: "open_url", url }).catch(() => undefined);
  },
  checkUpdate: () => send<UpdateInfo>({ type: "update_check" }),
  installUpdate: () => send<void>({ type: "update_install" }),
  firstFrame: () => {
    send({ type: "first_frame" }).catch(() => undefined);
  },
};

// What flows need from the bridge; tests pass a scripted one.
export interface Bridge {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
}

export const liveBridge: Bridge = { invoke };
