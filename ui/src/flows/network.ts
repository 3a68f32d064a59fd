// The connection as the core tells it: asked once when the main screen appears, then followed through
// "network-state". When it stops holding updates back, a waiting automatic update starts.
import type { Bridge } from "../bridge";
import type { NetworkState, NetworkStateEvent } from "../model/types";
import type { State } from "../state/stores";
import { resumeWaitingUpdate } from "./gamePage";

function apply(s: State, bridge: Bridge, n: NetworkState) {
  s.network.offline.value = n.offline;
  s.network.metered.value = n.metered;
  s.network.updatesWait.value = n.updatesWait;
  void resumeWaitingUpdate(s, bridge);
}

export async function loadNetworkState(s: State, bridge: Bridge): Promise<void> {
  try {
    apply(s, bridge, await bridge.invoke<NetworkState>("get_network_state"));
  } catch {
    // Without an answer the page keeps what it knew: online, not metered.
  }
}

export function onNetworkState(s: State, bridge: Bridge, e: NetworkStateEvent) {
  apply(s, bridge, { offline: e.offline, metered: e.metered, updatesWait: e.updates_wait });
}
