import { useEffect } from "preact/hooks";
import { bridge, GAME_SERVER, state } from "../app";
import { listen } from "../bridge";
import { listenToCore } from "../flows/events";
import { refreshGames, selectedEntry } from "../flows/gameList";
import { automaticCheck } from "../flows/gamePage";
import { loadNetworkState } from "../flows/network";
import { loadPlayTime } from "../flows/playTime";
import { idleTitle, publishIdle } from "../flows/presence";
import { resumed, settleResumedJobs } from "../flows/resume";
import type { UserProfile } from "../model/types";
import { CrashDialog } from "../dialogs/CrashDialog";
import { DiagnosticsDialog } from "../dialogs/DiagnosticsDialog";
import { NewsDialog } from "../dialogs/NewsDialog";
import { SettingsDialog } from "../dialogs/SettingsDialog";
import { GamePage } from "./GamePage";
import { GamesView, HomeView } from "./Views";
import { Sidebar } from "./Sidebar";
import { repeatWhileShown } from "../state/visibility";

const PING_MS = 5000;

async function measureLatency() {
  try {
    state.games.latency.value = await bridge.invoke<number | null>("measure_server_ping", { host: GAME_SERVER });
  } catch {
    state.games.latency.value = null;
  }
}

export function MainScreen({ user }: { user: UserProfile }) {
  useEffect(() => {
    const stop = listenToCore(state, bridge, listen);
    void loadNetworkState(state, bridge);
    const resumedJobs = resumed.jobs;
    resumed.jobs = null;
    // Loading the games settles whether the service is reached, which an event may have told before the
    // event stream was open: the state is asked for again then.
    void refreshGames(state, bridge).then(() => {
      if (resumedJobs) settleResumedJobs(state, resumedJobs);
      return loadNetworkState(state, bridge);
    });
    // Measured at once and every 5 s while the window is shown; hidden, the interval stands still.
    const stopPing = repeatWhileShown(measureLatency, PING_MS, true);
    return () => {
      stop();
      stopPing();
    };
  }, []);

  const view = state.view.view.value;
  const selected = state.games.selectedId.value;
  const opens = state.view.pageOpens.value;
  const anyRunning = state.games.running.value.size > 0;
  useEffect(() => {
    if (view === "game") void loadPlayTime(state, bridge, selected);
    void automaticCheck(state, bridge);
  }, [view, selected, opens]);

  const title = idleTitle(state);
  const name = selectedEntry(state).manifest.name;
  useEffect(() => {
    if (title !== null) publishIdle(bridge, title);
  }, [title, name, view, selected, anyRunning]);

  return (
    <div class="main-screen">
      <Sidebar user={user} />
      <main class="content" id="content">
        {view === "home" && <HomeView />}
        {view === "games" && <GamesView />}
        {view === "game" && <GamePage />}
      </main>
      {state.view.settingsOpen.value && <SettingsDialog />}
      {state.view.news.value && <NewsDialog />}
      {state.view.diagnosticsOpen.value && <DiagnosticsDialog />}
      {state.view.crash.value && <CrashDialog />}
    </div>
  );
}
