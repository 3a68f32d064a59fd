import { bridge, state } from "../app";
import { openGamePage } from "../flows/gamePage";
import { signOut } from "../flows/session";
import type { UserProfile } from "../model/types";
import { IconGear, IconGrid, IconHome, IconLogout, KivoLogo, Spinner } from "./icons";

function GameLine({ id, name, logo, installed, needsUpdate }: { id: string; name: string; logo: string; installed: boolean; needsUpdate: boolean }) {
  const running = state.games.running.value.has(id);
  const active = state.view.view.value === "game" && state.games.selectedId.value === id;
  const second = running ? "Playing Now" : installed ? (needsUpdate ? "Update Available" : "Installed") : null;
  return (
    <button type="button" class={`nav-item game-item ${active ? "active" : ""}`} title={name} onClick={() => openGamePage(state, id)}>
      <span class="nav-icon game-logo">
        <img src={logo} alt="" width={26} height={26} draggable={false} />
        {running && <span class="dot green" aria-hidden="true" />}
      </span>
      <span class="nav-label">
        <span>{name}</span>
        {second && <small class={running ? "playing" : ""}>{second}</small>}
      </span>
    </button>
  );
}

export function Sidebar({ user }: { user: UserProfile }) {
  const view = state.view.view.value;
  const go = (v: "home" | "games") => (state.view.view.value = v);
  return (
    <nav class="sidebar" aria-label="Main">
      <button type="button" class="nav-brand" aria-label="KIVO GAMES" onClick={() => go("home")}>
        <span class="nav-icon"><KivoLogo size={30} /></span>
        <span class="nav-label brand-text">KIVO GAMES</span>
      </button>
      <button type="button" class={`nav-item ${view === "home" ? "active" : ""}`} aria-label="Home" onClick={() => go("home")}>
        <span class="nav-icon"><IconHome /></span><span class="nav-label">Home</span>
      </button>
      <button type="button" class={`nav-item ${view === "games" ? "active" : ""}`} aria-label="Games" onClick={() => go("games")}>
        <span class="nav-icon"><IconGrid /></span><span class="nav-label">Games</span>
      </button>
      <div class="nav-sep" />
      <div class="nav-games">
        {state.games.loading.value ? (
          <div class="nav-loading"><Spinner /></div>
        ) : (
          state.games.list.value.map((g) => (
            <GameLine key={g.manifest.id} id={g.manifest.id} name={g.manifest.name} logo={g.manifest.logo_url ?? "/assets/brk.ico"}
              installed={g.is_installed} needsUpdate={g.needs_update} />
          ))
        )}
      </div>
      <div class="nav-bottom">
        <button type="button" class="nav-item" aria-label="Settings" onClick={() => (state.view.settingsOpen.value = true)}>
          <span class="nav-icon"><IconGear /></span><span class="nav-label">Settings</span>
        </button>
        <div class="user-chip">
          <span class="nav-icon avatar">{user.username.charAt(0).toUpperCase()}<span class="dot green" aria-hidden="true" /></span>
          <span class="nav-label user-text">
            <span>{user.username}</span>
            <small>Online</small>
          </span>
          <button type="button" class="icon-button signout" title="Sign Out" aria-label="Sign Out" onClick={() => signOut(state, bridge)}>
            <IconLogout size={16} />
          </button>
        </div>
      </div>
    </nav>
  );
}
