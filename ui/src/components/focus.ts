// What Tab reaches inside an element, in order: enabled controls and anything given a tab stop, that
// take part in layout (hidden ones and those with tabindex -1 left out).
const CANDIDATES = "button, input, select, textarea, a[href], [tabindex]";

export function focusableIn(root: Element | null): HTMLElement[] {
  if (!root) return [];
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}
