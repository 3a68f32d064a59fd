// How messages reach a shell. The page never sees which one carries them.

export type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };
export type Batch = Array<[string, unknown]>;

export interface Transport {
  kind: "window" | "http" | "none";
  send(message: Record<string, unknown>): Promise<Reply>;
  onEvents(deliver: (batch: Batch) => void): void;
}

interface InjectedBridge {
  deliver: (batch: Batch) => void;
  pending?: Batch[];
}

interface KivoWindow {
  webkit?: { messageHandlers?: { kivo?: { postMessage(message: unknown): Promise<unknown> } } };
  __kivoBridge?: InjectedBridge;
}

function windowTransport(w: KivoWindow): Transport | null {
  const handler = w.webkit?.messageHandlers?.kivo;
  if (!handler) return null;
  return {
    kind: "window",
    async send(message) {
      const raw = await handler.postMessage(message);
      return (typeof raw === "string" ? JSON.parse(raw) : raw) as Reply;
    },
    onEvents(deliver) {
      const injected = w.__kivoBridge;
      if (!injected) return;
      const early = injected.pending ?? [];
      injected.pending = [];
      injected.deliver = deliver;
      for (const batch of early) deliver(batch);
    },
  };
}

function httpTransport(token: string): Transport {
  return {
    kind: "http",
    async send(message) {
      const response = await fetch("/bridge/call", {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(message),
      });
      if (!response.ok) return { ok: false, error: `Bridge refused the call (HTTP ${response.status}).` };
      return (await response.json()) as Reply;
    },
    onEvents(deliver) {
      const source = new EventSource(`/bridge/events?token=${encodeURIComponent(token)}`);
      source.onmessage = (message) => deliver(JSON.parse(message.data) as Batch);
    },
  };
}

const noShell: Transport = {
  kind: "none",
  send: () => Promise.resolve({ ok: false, error: "no shell" }),
  onEvents: () => undefined,
};

// Picks the transport once, at start: the window's message handler, else a serve-page token in the
// address (removed from the address bar at once, kept in memory), else none.
export function detectTransport(): Transport {
  if (typeof window === "undefined") return noShell;
  const fromWindow = windowTransport(window as unknown as KivoWindow);
  if (fromWindow) return fromWindow;
  const params = new URLSearchParams(window.location.search);
  const token = params.get("token");
  if (token) {
    params.delete("token");
    const rest = params.toString();
    window.history.replaceState(null, "", window.location.pathname + (rest ? `?${rest}` : "") + window.location.hash);
    return httpTransport(token);
  }
  return noShell;
}
