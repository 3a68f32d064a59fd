import { render } from "preact";
import { state } from "./app";
import { shell } from "./bridge";
import { App } from "./components/App";
import { keepFocusSomewhere } from "./components/focus";
import { resumeFrom, takeSnapshot } from "./flows/resume";
import "./styles.css";

// No reload, find or print, and no context menu, anywhere in the page.
const SWALLOWED_CTRL_KEYS = new Set(["r", "f", "p"]);
window.addEventListener("contextmenu", (e) => e.preventDefault());
window.addEventListener(
  "keydown",
  (e) => {
    if (e.key === "F5" || ((e.ctrlKey || e.metaKey) && SWALLOWED_CTRL_KEYS.has(e.key.toLowerCase()))) {
      e.preventDefault();
      e.stopPropagation();
    }
  },
  true,
);
window.addEventListener("dragstart", (e) => e.preventDefault());

// The launcher's side of a rebuilt web view (ui/BRIDGE.md, "Page release"): it asks the page for a
// snapshot before releasing it, and hands the snapshot to the next page before its scripts run.
interface ResumableWindow {
  __kivoResume?: string;
  __kivoPage?: { snapshot(): string };
}
const w = window as unknown as ResumableWindow;
resumeFrom(state, w.__kivoResume);
delete w.__kivoResume;
w.__kivoPage = {
  snapshot: () => JSON.stringify(takeSnapshot(state, document.getElementById("content")?.scrollTop ?? 0)),
};

render(<App />, document.getElementById("app")!);
keepFocusSomewhere();
// The first frame is painted once the frame after it begins: then the launcher hears of it.
requestAnimationFrame(() => requestAnimationFrame(() => shell.firstFrame()));
