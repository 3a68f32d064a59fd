import type { Signal } from "@preact/signals";
import { useEffect, useId, useState } from "preact/hooks";
import { bridge, settingsStore as st, state } from "../app";
import { shell } from "../bridge";
import { refreshGames, selectedEntry } from "../flows/gameList";
import { browse, chooseDir, loadSettings, saveSettings, setWinePrefix } from "../flows/settings";
import { storageGauge } from "../model/format";
import type { LaunchBehavior } from "../model/types";
import { IconCheck, IconClose, IconFolder, Spinner } from "../components/icons";
import { RadioCards, type RadioChoice } from "../components/RadioCards";
import { Modal } from "./Modal";

// An on/off setting with what it does. Its name is the label alone; the note is its description, so a
// screen reader says them apart.
function Switch({ label, note, on }: { label: string; note: string; on: Signal<boolean> }) {
  const id = useId();
  return (
    <label class="check switch-row">
      <input type="checkbox" aria-labelledby={`${id}-label`} aria-describedby={`${id}-note`} checked={on.value}
        onChange={(e) => (on.value = (e.currentTarget as HTMLInputElement).checked)} />
      <span><span class="switch-label" id={`${id}-label`}>{label}</span><small class="muted" id={`${id}-note`}>{note}</small></span>
    </label>
  );
}

const BEHAVIORS: Array<RadioChoice<LaunchBehavior>> = [
  { id: "keep_open", title: "Keep launcher open", note: "Leave Kivo Client open in the background while your game is running." },
  { id: "minimize_on_launch", title: "Minimize on game start", note: "Minimize the launcher window when a game launches and automatically restore it on exit." },
  { id: "exit_on_launch", title: "Exit launcher on game start", note: "Close Kivo Client completely as soon as the game process starts." },
];

export function SettingsDialog() {
  const close = () => (state.view.settingsOpen.value = false);
  const game = selectedEntry(state).manifest;
  // The view of an earlier opening is not shown meanwhile: what was typed into it would be lost when the
  // fresh one arrives.
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    st.networkGame.value = game.id;
    st.view.value = null;
    st.error.value = null;
    st.saved.value = false;
    void loadSettings(st, bridge).then(() => setLoaded(true));
  }, []);
  const view = loaded ? st.view.value : null;
  const chosen = st.chosenDir.value;
  const disk = st.disk.value;
  const gauge = disk ? storageGauge(disk.freeBytes, disk.totalBytes) : null;
  return (
    <Modal label="Client Settings" onClose={close} wide>
      <div class="dialog-head">
        <div>
          <h2 class="dialog-title">Client Settings</h2>
          <p class="muted">Configure game installation directory and launch behavior</p>
        </div>
        <button type="button" class="icon-button" aria-label="Close settings" title="Close settings" onClick={close}><IconClose /></button>
      </div>
      <div class="dialog-body">
        {st.error.value && <div class="dialog-error" role="alert">{st.error.value}</div>}
        {!view ? (
          !st.error.value && <div class="center"><Spinner size={26} /></div>
        ) : (
          <>
            <h3 class="section-caption">Game Installation Path</h3>
            <div class="path-row">
              <input type="text" readOnly class="path-field" aria-label="Game Installation Path" value={chosen.trim() ? chosen : view.defaultInstallDir} />
              {chosen.trim() !== "" && (
                <button type="button" class="button small" onClick={() => chooseDir(st, bridge, "")}>Reset to default</button>
              )}
              <button type="button" class="button small" onClick={() => browse(st, bridge, shell.pickFolder)}><IconFolder size={14} /> Browse...</button>
            </div>
            <p class="hint">{chosen.trim() ? "Custom library path active. New game installs and updates will unpack here." : "Default AppData library folder active."}</p>
            {gauge && (
              <div class="gauge">
                <div class="gauge-head">
                  <span class="section-caption">Target Drive Storage</span>
                  <span><strong>{gauge.free}</strong> <span class="muted">{gauge.total}</span></span>
                </div>
                <div class="bar"><span class={`gauge-fill ${gauge.colour}`} style={{ width: `${gauge.usedPercent}%` }} /></div>
              </div>
            )}
            <h3 class="section-caption">On Game Launch Behavior</h3>
            <RadioCards class="behaviors" label="On Game Launch Behavior" choices={BEHAVIORS} value={st.behavior.value}
              onChoose={(id) => (st.behavior.value = id)} />
            <label class="limit-row">
              <span class="section-caption">Download Speed Limit</span>
              <span class="field limit-input">
                <input type="number" min="0" max="10000" step="any" inputMode="decimal" placeholder="Unlimited"
                  aria-label="Download speed limit in Mbps" value={st.limitMbps.value}
                  onInput={(e) => (st.limitMbps.value = (e.currentTarget as HTMLInputElement).value)} />
                <span class="muted">Mbps</span>
              </span>
              <small class="muted">Empty: no limit.</small>
            </label>
            {(view.gameModeInstalled || view.mangoHudInstalled) && <h3 class="section-caption">While Playing</h3>}
            {view.gameModeInstalled && (
              <Switch label="Use GameMode" on={st.useGameMode}
                note="Let GameMode tune the system for the game while it runs." />
            )}
            {view.mangoHudInstalled && (
              <Switch label="Show MangoHud" on={st.showMangoHud}
                note="Show the MangoHud overlay (frame rate, load, temperatures) over the game." />
            )}
            <h3 class="section-caption">Sandbox</h3>
            <Switch label="Play in a sandbox" on={st.sandboxGame}
              note="Games see only their own folder, the display, sound and the GPU: none of your files." />
            <Switch label={`No network for ${game.name}`} on={st.noNetwork}
              note={`${game.name} plays in the sandbox, cut off from the network.`} />
            {view.sandboxProblem && (st.sandboxGame.value || st.noNetwork.value) && (
              <p class="hint warning">The sandbox cannot start here: {view.sandboxProblem}. Games start only when you allow it.</p>
            )}
            <h3 class="section-caption">Wine Prefix</h3>
            {state.games.list.value.map((game) => (
              <label class="prefix-row" key={game.manifest.id}>
                <span>{game.manifest.name}</span>
                <input type="text" class="path-field" aria-label={`Wine prefix of ${game.manifest.name}`}
                  placeholder={view.defaultWinePrefix ?? "Default prefix"} value={st.winePrefixes.value[game.manifest.id] ?? ""}
                  onInput={(e) => setWinePrefix(st, game.manifest.id, (e.currentTarget as HTMLInputElement).value)} />
              </label>
            ))}
            <p class="hint">Empty: the game runs in the default prefix. A folder of its own keeps its Windows settings apart.</p>
            <h3 class="section-caption">Updates</h3>
            <Switch label="Update on metered connections" on={st.allowMeteredUpdates}
              note="Start automatic updates even when the system says the connection is metered." />
          </>
        )}
      </div>
      <div class="dialog-foot">
        {st.saved.value && <span class="saved"><IconCheck size={14} /> Preferences saved</span>}
        <button type="button" class="button" onClick={close}>Close</button>
        <button type="button" class="button primary" disabled={!view || st.saving.value}
          onClick={() => saveSettings(st, bridge, () => void refreshGames(state, bridge))}>
          {st.saving.value && <Spinner size={14} />} Save Changes
        </button>
      </div>
    </Modal>
  );
}
