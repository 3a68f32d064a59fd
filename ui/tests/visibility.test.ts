import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { delayWhileShown, pageVisible, repeatWhileShown } from "../src/state/visibility";

describe("timers while the page is hidden", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    pageVisible.value = true;
  });
  afterEach(() => vi.useRealTimers());

  it("a repeating task stops while hidden and runs at once when shown again", () => {
    const runs: number[] = [];
    const stop = repeatWhileShown(() => runs.push(Date.now()), 5000, true);
    vi.advanceTimersByTime(10000);
    expect(runs).toHaveLength(3); // at once, 5 s, 10 s
    pageVisible.value = false;
    vi.advanceTimersByTime(60000);
    expect(runs).toHaveLength(3);
    pageVisible.value = true;
    expect(runs).toHaveLength(4);
    vi.advanceTimersByTime(5000);
    expect(runs).toHaveLength(5);
    stop();
    vi.advanceTimersByTime(20000);
    expect(runs).toHaveLength(5);
  });

  it("a delay counts only the time the page was shown", () => {
    let fired = false;
    delayWhileShown(() => (fired = true), 5000);
    vi.advanceTimersByTime(3000);
    pageVisible.value = false;
    vi.advanceTimersByTime(60000);
    expect(fired).toBe(false);
    pageVisible.value = true;
    vi.advanceTimersByTime(1999);
    expect(fired).toBe(false);
    vi.advanceTimersByTime(1);
    expect(fired).toBe(true);
  });

  it("a cancelled delay never fires, shown or not", () => {
    let fired = false;
    const cancel = delayWhileShown(() => (fired = true), 1000);
    pageVisible.value = false;
    cancel();
    pageVisible.value = true;
    vi.advanceTimersByTime(5000);
    expect(fired).toBe(false);
  });
});
