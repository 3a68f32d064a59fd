import type { ComponentChildren, RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { focusableIn, focusAsKeyboard, focusNextFrame, returnTarget } from "../components/focus";

// Open dialogs, newest last: only the top one answers Escape and holds the focus.
const stack: object[] = [];

// A dialog over the current view: a click outside or Escape closes it; focus moves in on open (to
// `initialFocus`, else its first control), Tab and Shift+Tab go round inside it as keyboard focus (with
// its ring, also in a dialog opened with the mouse), and on close focus returns to where it was (to the
// control of the same id, if that one was rebuilt, or to its copy in view: `returnTarget`).
// `describedBy` names the element whose text a screen reader says as the dialog opens.
export function Modal({ label, onClose, wide, class: cls, initialFocus, describedBy, children }: {
  label: string;
  onClose: () => void;
  wide?: boolean;
  class?: string;
  initialFocus?: RefObject<HTMLElement>;
  describedBy?: string;
  children: ComponentChildren;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // Set up as the dialog enters the page, not after it is painted: a key pressed in between would
  // otherwise act on the page behind it, and the focus would return to wherever that key sent it.
  useLayoutEffect(() => {
    const self = {};
    stack.push(self);
    const before = document.activeElement as HTMLElement | null;
    // The dialog holds the focus at once, so that no key acts on the page behind it; its first control
    // (or `initialFocus`) takes it on the next frame, when a screen reader can place it in the dialog.
    panel.current?.focus();
    const cancelFirst = focusNextFrame(() =>
      panel.current?.contains(document.activeElement) ? (initialFocus?.current ?? focusableIn(panel.current)[0] ?? null) : null,
    );
    const onKey = (e: KeyboardEvent) => {
      if (stack[stack.length - 1] !== self || !panel.current) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        close.current();
      } else if (e.key === "Tab") {
        const items = focusableIn(panel.current);
        if (items.length === 0) return e.preventDefault();
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
        e.preventDefault();
        focusAsKeyboard(items[next]);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      cancelFirst();
      window.removeEventListener("keydown", onKey, true);
      stack.splice(stack.indexOf(self), 1);
      returnTarget(before)?.focus();
    };
  }, []);
  return (
    <div class="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class={`dialog ${wide ? "wide" : ""} ${cls ?? ""}`} role="dialog" aria-modal="true" aria-label={label}
        aria-describedby={describedBy} ref={panel} tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}
