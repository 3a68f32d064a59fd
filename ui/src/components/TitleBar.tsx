import { bridge } from "../app";
import { shell, type Edge } from "../bridge";
import { IconClose, IconMinus, IconTray } from "./icons";

const DRAG_THRESHOLD_PX = 4;

// The window drags only after the pointer has moved a little with the button held, so that a double
// click still reaches the bar.
function onBarPointerDown(e: PointerEvent) {
  if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
  const x = e.clientX, y = e.clientY;
  const move = (m: PointerEvent) => {
    if (Math.abs(m.clientX - x) + Math.abs(m.clientY - y) < DRAG_THRESHOLD_PX) return;
    stop();
    shell.startDrag();
  };
  const stop = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", stop);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", stop);
}

function BarButton({ label, onClick, class: cls, children }: { label: string; onClick: () => void; class?: string; children: preact.ComponentChildren }) {
  return (
    <button type="button" class={`titlebar-btn ${cls ?? ""}`} title={label} aria-label={label} onClick={onClick}>
      {children}
    </button>
  );
}

export function TitleBar() {
  return (
    <header class="titlebar" onPointerDown={onBarPointerDown} onDblClick={(e) => !(e.target as HTMLElement).closest("button") && shell.toggleMaximize()}>
      <span class="titlebar-title">Kivo Client</span>
      <div class="titlebar-buttons">
        <BarButton label="Minimize to System Tray" onClick={() => bridge.invoke("minimize_to_tray").catch(() => undefined)}>
          <IconTray size={15} />
        </BarButton>
        <BarButton label="Minimize" onClick={() => shell.minimize()}>
          <IconMinus size={15} />
        </BarButton>
        <BarButton label="Close" class="titlebar-close" onClick={() => shell.close()}>
          <IconClose size={15} />
        </BarButton>
      </div>
    </header>
  );
}

const EDGES: Edge[] = ["n", "s", "e", "w", "ne", "nw", "se", "sw"];

// Thin grips along the frameless window's border.
export function ResizeGrips() {
  return (
    <>
      {EDGES.map((edge) => (
        <div key={edge} class={`grip grip-${edge}`} aria-hidden="true"
          onPointerDown={(e) => e.button === 0 && (e.preventDefault(), shell.startResize(edge))} />
      ))}
    </>
  );
}
