// Whether the player can see the page, and timers that stand still while they cannot. Hidden in the tray
// or minimized, the page does no periodic work: repeating tasks stop, one-shot delays freeze their
// remaining time, and CSS animations pause (the root element carries "page-hidden").
import { signal } from "@preact/signals";

export const pageVisible = signal(true);

function follow(doc: Document) {
  const update = () => {
    pageVisible.value = doc.visibilityState !== "hidden";
    doc.documentElement.classList.toggle("page-hidden", !pageVisible.value);
  };
  doc.addEventListener("visibilitychange", update);
  update();
}

if (typeof document !== "undefined") follow(document);

// Runs `task` every `ms` while the page is shown (and once at once when `now`); hidden, nothing runs;
// shown again, the task runs at once and the period starts over. Returns the stop function.
export function repeatWhileShown(task: () => void, ms: number, now = false): () => void {
  let timer: ReturnType<typeof setInterval> | 0 = 0;
  const start = (runNow: boolean) => {
    if (runNow) task();
    timer = setInterval(task, ms);
  };
  const halt = () => {
    if (timer) clearInterval(timer);
    timer = 0;
  };
  let first = true;
  const unsubscribe = pageVisible.subscribe((visible) => {
    if (!visible) return halt();
    if (!timer) start(first ? now : true);
    first = false;
  });
  return () => {
    unsubscribe();
    halt();
  };
}

// Calls `done` once after `ms` of the page being shown: the clock stops while the page is hidden.
// Returns the cancel function.
export function delayWhileShown(done: () => void, ms: number): () => void {
  let remaining = ms;
  let startedAt = 0;
  let timer: ReturnType<typeof setTimeout> | 0 = 0;
  let unsubscribe = () => undefined as void;
  const fire = () => {
    timer = 0;
    unsubscribe();
    done();
  };
  unsubscribe = pageVisible.subscribe((visible) => {
    if (visible && !timer) {
      startedAt = Date.now();
      timer = setTimeout(fire, remaining);
    } else if (!visible && timer) {
      clearTimeout(timer);
      timer = 0;
      remaining = Math.max(0, remaining - (Date.now() - startedAt));
    }
  });
  return () => {
    if (timer) clearTimeout(timer);
    timer = 0;
    unsubscribe();
  };
}
