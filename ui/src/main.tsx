import { render } from "preact";
import { App } from "./components/App";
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

render(<App />, document.getElementById("app")!);
