// What Tab reaches inside an element, in order: enabled controls and anything given a tab stop, that
// take part in layout (hidden ones and those with tabindex -1 left out).
const CANDIDATES = "button, input, select, textarea, a[href], [tabindex]";

export function focusableIn(root: Element | null): HTMLElement[] {
  if (!root) return [];
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

// Moves the focus the way the keyboard would have put it there, so that its ring shows (a plain focus()
// after a mouse click does not count as keyboard focus for the engine).
export function focusAsKeyboard(el: HTMLElement) {
  el.focus({ focusVisible: true } as FocusOptions);
}

// Focuses `el` on the next frame, if it is still in the page then. The engine tells assistive technology
// of new elements after the change that made them, and a screen reader ignores the focus on an element
// it cannot place yet: whatever takes the focus as it appears takes it this way.
export function focusNextFrame(el: () => HTMLElement | null, also?: () => void): () => void {
  const frame = requestAnimationFrame(() => {
    const target = el();
    if (!target?.isConnected) return;
    target.focus();
    also?.();
  });
  return () => cancelAnimationFrame(frame);
}

// A screen reader says what takes the focus, and little else (Orca presents no live regions of this
// web view). So the focus never falls to nothing: when the control that holds it goes away or is
// disabled, it moves to the control's successor (`data-focus-next`: a selector, "where the work you just
// started shows"), or else to the screen's landing point (`data-landing`, lowest number first): the
// user-name field, the main action, the page's heading. Elements that land the focus carry tabindex -1
// where they are not controls. Inside an open dialog it stays there: the successor only if the dialog
// holds it, the dialog's own landing point, or else the dialog itself (which a screen reader names).
function usable(el: HTMLElement | null): el is HTMLElement {
  return el !== null && el.isConnected && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0 && !el.closest("[inert]");
}

function landing(scope: ParentNode): HTMLElement | null {
  const marked = [...scope.querySelectorAll<HTMLElement>("[data-landing]")].filter(usable);
  marked.sort((a, b) => Number(a.dataset.landing) - Number(b.dataset.landing));
  return marked[0] ?? null;
}

// Where the focus goes back to when what took it away (a dialog) closes: `el` itself, else the control
// that took its id when the page rebuilt it, else, when that one is out of reach now (the compact
// header it is in scrolled away), the copy of it in view: copies of one control share `data-control`.
export function returnTarget(el: HTMLElement | null): HTMLElement | null {
  if (!el) return null;
  const rebuilt = el.isConnected ? el : el.id ? document.getElementById(el.id) : null;
  if (usable(rebuilt)) return rebuilt;
  const name = (rebuilt ?? el).dataset.control;
  const copies = name ? [...document.querySelectorAll<HTMLElement>("[data-control]")].filter((c) => c.dataset.control === name) : [];
  return copies.find(usable) ?? rebuilt;
}

export function keepFocusSomewhere(doc: Document = document): () => void {
  let last: HTMLElement | null = null;
  let dialog: HTMLElement | null = null; // the one `last` is in
  const onFocus = (e: FocusEvent) => {
    if (!(e.target instanceof HTMLElement)) return;
    last = e.target;
    dialog = last.closest<HTMLElement>("[role=dialog]");
  };
  const lostNow = () => {
    const now = doc.activeElement as HTMLElement | null;
    return last !== null && !usable(last) && (now === null || now === doc.body || now === last);
  };
  let pending = false;
  const check = () => {
    if (pending || !lostNow()) return;
    pending = true;
    focusNextFrame(() => {
      pending = false;
      if (!lostNow()) return null;
      const scope = dialog?.isConnected ? dialog : null;
      const next = last!.dataset.focusNext ? doc.querySelector<HTMLElement>(last!.dataset.focusNext) : null;
      const target = usable(next) && (!scope || scope.contains(next)) ? next : scope ? (landing(scope) ?? scope) : landing(doc);
      return target !== last ? target : null;
    });
  };
  doc.addEventListener("focusin", onFocus);
  const watcher = new MutationObserver(check);
  watcher.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled", "inert"] });
  return () => {
    doc.removeEventListener("focusin", onFocus);
    watcher.disconnect();
  };
}

// A notice that must be heard when it appears takes the focus, unless the player is working in a dialog
// it is not part of.
export function takeFocusForNotice(el: HTMLElement | null): () => void {
  return focusNextFrame(() => {
    const dialog = document.activeElement?.closest("[role=dialog]");
    return el && (!dialog || dialog.contains(el)) ? el : null;
  });
}
