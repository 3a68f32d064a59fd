import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { bridge, state } from "../app";
import { clearCacheFromMenu, openDiagnostics } from "../flows/diagnostics";
import { selectedEntry } from "../flows/gameList";
import { moveGame, verifyRepair } from "../flows/gamePage";
import { shell } from "../bridge";
import { record } from "../flows/jobRecords";
import { jobActive } from "../model/format";
import type { OptionsAnchor } from "../state/stores";
import { IconDots, IconFolder, IconShield, IconTrash, IconWrench } from "./icons";

const EDGE_PX = 8; // the menu keeps this far from the window's edges
const TITLE_BAR_PX = 36;

// Where the menu fits: below its button, or above it when there is no room below; from the button's left
// edge, or from its right edge when the menu would run out of the window.
function placement(button: DOMRect, menu: { width: number; height: number }): string {
  const below = window.innerHeight - button.bottom - EDGE_PX;
  const above = button.top - TITLE_BAR_PX - EDGE_PX;
  const up = below < menu.height + EDGE_PX && above > below;
  const end = button.left + menu.width > window.innerWidth - EDGE_PX;
  return `${up ? "up" : "down"} ${end ? "end" : "start"}`;
}

function OptionsMenu({ id, button, close }: { id: string; button: HTMLButtonElement; close: (refocus: boolean) => void }) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState("down start");
  const entry = selectedEntry(state);
  const gameId = entry.manifest.id;
  const running = state.games.running.value.has(gameId);
  const busy = jobActive(entry, record(state, gameId));

  useLayoutEffect(() => {
    if (menu.current) setPlace(placement(button.getBoundingClientRect(), menu.current.getBoundingClientRect()));
    menu.current?.querySelector<HTMLButtonElement>("[role=menuitem]:not(:disabled)")?.focus({ preventScroll: true });
  }, []);

  useEffect(() => {
    const outside = (e: Event) => {
      const target = e.target as Node;
      if (!menu.current?.contains(target) && !button.contains(target)) close(false);
    };
    const escape = (e: KeyboardEvent) => e.key === "Escape" && (e.preventDefault(), close(true));
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("keydown", escape);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", escape);
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]:not(:disabled)") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const target = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (e.key === "Tab") return close(false);
    if (target === undefined || items.length === 0) return;
    e.preventDefault();
    items[(target + items.length) % items.length].focus();
  };

  // Each item closes the menu first, handing the focus back to the options button, so that a dialog it
  // opens returns the focus there when it closes.
  const item = (action: () => void) => () => {
    close(true);
    action();
  };
  return (
    <div id={id} class={`options-menu ${place}`} role="menu" aria-label="Game Options & Repair" ref={menu} onKeyDown={onKeyDown}>
      <div class="options-head" role="presentation">{entry.manifest.name} v{entry.installed_version ?? entry.manifest.version}</div>
      <button type="button" role="menuitem" tabIndex={-1} disabled={busy || running} onClick={item(() => void verifyRepair(state, bridge))}>
        <IconShield size={16} /> Verify / Repair Game Files
      </button>
      <button type="button" role="menuitem" tabIndex={-1} disabled={running} onClick={item(() => void openDiagnostics(state, bridge))}>
        <IconWrench size={16} /> Pre-Launch Diagnostics &amp; Fix
      </button>
      <button type="button" role="menuitem" tabIndex={-1} disabled={running} onClick={item(() => void clearCacheFromMenu(state, bridge))}>
        <IconTrash size={16} /> Clear Shader / Game Cache
      </button>
      <button type="button" role="menuitem" tabIndex={-1} disabled={busy || running || !entry.is_installed}
        onClick={item(() => void moveGame(state, bridge, shell.pickFolder))}>
        <IconFolder size={16} /> Move Game Folder...
      </button>
      <button type="button" role="menuitem" tabIndex={-1} onClick={item(() => (state.view.settingsOpen.value = true))}>
        <IconFolder size={16} /> Change Install Location
      </button>
    </div>
  );
}

// The options button and, while it is open from this button, the menu beside it.
export function OptionsButton({ anchor }: { anchor: OptionsAnchor }) {
  const button = useRef<HTMLButtonElement>(null);
  const open = state.view.optionsOpen.value === anchor;
  const id = `options-menu-${anchor}`;
  const close = (refocus: boolean) => {
    if (state.view.optionsOpen.value === anchor) state.view.optionsOpen.value = null;
    if (refocus) button.current?.focus();
  };
  return (
    <div class="options-anchor">
      {/* A push button whose expanded state tells that it shows a menu: WebKitGTK exposes any button with
          aria-haspopup as a combo box, which a screen reader announces as a list to choose from. */}
      <button type="button" class="options-button" id={`options-button-${anchor}`} data-control="options" ref={button} title="Game Options & Repair" aria-label="Game Options & Repair"
        aria-expanded={open} aria-controls={open ? id : undefined}
        onClick={() => (state.view.optionsOpen.value = open ? null : anchor)}
        onKeyDown={(e) => e.key === "ArrowDown" && (e.preventDefault(), (state.view.optionsOpen.value = anchor))}>
        <IconDots />
      </button>
      {open && button.current && <OptionsMenu id={id} button={button.current} close={close} />}
    </div>
  );
}
