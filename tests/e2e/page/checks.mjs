// What a person would notice, checked in the page: rule violations axe-core finds, text that is clipped
// or runs into other text, things that must be in view, and where the keyboard focus is.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../../ui/package.json"));
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// axe-core's violations of impact "serious" or "critical" on the page as it is now, one line each.
export async function axeViolations(page) {
  // Evaluated over the debugging protocol, so the page's content security policy does not apply.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ["violations"] })).violations);
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.impact} ${v.id}: ${v.help} — ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
}

// Every piece of text a person can see, checked against its own box, its clipping ancestors and the
// other text of its layer (the page, a dialog, the options menu, the compact header, the title bar, the
// sidebar, which widens over the page): one
// line per text that runs out of its box, is cut off or overlaps another. Text under a dialog or a menu
// is covered, not overlapping. Text that ends in an ellipsis on purpose carries its whole value in a title.
export function textProblems(page) {
  return page.evaluate(() => {
    const LAYERS = ".overlay, .options-menu, .compact-header, .titlebar, .sidebar";
    const TOLERANCE = 3;
    const shown = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.display === "none" || style.visibility === "hidden" || Number(style.opacity) === 0) return false;
        if (style.clip !== "auto" && style.clip !== "") return false; // text for screen readers only
      }
      return true;
    };
    const layerOf = (el) => el.closest(LAYERS) ?? document.body;
    const covered = (el, r) => {
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return top !== null && layerOf(top) !== layerOf(el) && !el.contains(top) && !top.contains(el);
    };
    // The part of a rectangle its overflowing ancestors let through (a scrolled-away line: nothing).
    const seen = (el, r) => {
      let { left, top, right, bottom } = r;
      for (let a = el; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const box = a.getBoundingClientRect();
        if (style.overflowX !== "visible") (left = Math.max(left, box.left)), (right = Math.min(right, box.right));
        if (style.overflowY !== "visible") (top = Math.max(top, box.top)), (bottom = Math.min(bottom, box.bottom));
      }
      return right - left >= 1 && bottom - top >= 1 ? { left, top, right, bottom, width: right - left, height: bottom - top } : null;
    };
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!node.textContent.trim() || !el || !shown(el)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        const part = seen(el, r);
        if (!part || covered(el, part)) continue;
        texts.push({ el, r, part, text: node.textContent.trim().slice(0, 40) });
      }
    }
    const problems = [];
    for (const t of texts) {
      const ellipsis = t.el.closest("[title]") && getComputedStyle(t.el).textOverflow === "ellipsis";
      const own = t.el.getBoundingClientRect();
      if (!ellipsis && (t.r.left < own.left - TOLERANCE || t.r.right > own.right + TOLERANCE))
        problems.push(`runs out of its box: "${t.text}"`);
      for (let a = t.el; a && !ellipsis; a = a.parentElement) {
        const style = getComputedStyle(a);
        const clipsX = style.overflowX !== "visible", clipsY = style.overflowY !== "visible";
        if (!clipsX && !clipsY) continue;
        const box = a.getBoundingClientRect();
        // A scroll container hides what is scrolled away from view: that is scrolling, not clipping, and
        // what lies outside it is its business alone.
        const scrollsX = style.overflowX === "auto" || style.overflowX === "scroll";
        const scrollsY = style.overflowY === "auto" || style.overflowY === "scroll";
        const outX = clipsX && !scrollsX && (t.r.left < box.left - TOLERANCE || t.r.right > box.right + TOLERANCE);
        const outY = clipsY && !scrollsY && (t.r.top < box.top - TOLERANCE || t.r.bottom > box.bottom + TOLERANCE);
        if (outX || outY) {
          problems.push(`clipped: "${t.text}" by ${a.className || a.tagName}`);
          break;
        }
        if (scrollsX || scrollsY) break;
      }
    }
    for (let i = 0; i < texts.length; i++)
      for (let j = i + 1; j < texts.length; j++) {
        const a = texts[i], b = texts[j];
        if (a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el) || layerOf(a.el) !== layerOf(b.el)) continue;
        const w = Math.min(a.part.right, b.part.right) - Math.max(a.part.left, b.part.left);
        const h = Math.min(a.part.bottom, b.part.bottom) - Math.max(a.part.top, b.part.top);
        if (w > TOLERANCE && h > TOLERANCE) problems.push(`overlap: "${a.text}" and "${b.text}"`);
      }
    return [...new Set(problems)];
  });
}

// The selectors whose first visible match is not wholly inside the window, one line each.
export function outOfView(page, selectors) {
  return page.evaluate((list) => {
    const out = [];
    for (const selector of list) {
      const el = [...document.querySelectorAll(selector)].find((e) => e.getClientRects().length > 0);
      if (!el) {
        out.push(`${selector}: not shown`);
        continue;
      }
      const r = el.getBoundingClientRect();
      if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight)
        out.push(`${selector}: ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}x${innerHeight}`);
    }
    return out;
  }, selectors);
}

// The focused element as a screen reader would name it, whether it shows a focus ring, and the dialog
// it is in (if any).
export function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { name: "", ring: false, dialog: null, tag: "body" };
    const labelled = el.getAttribute("aria-labelledby");
    const name = (el.getAttribute("aria-label") || (labelled && document.getElementById(labelled)?.textContent) ||
      el.labels?.[0]?.innerText || el.innerText || el.getAttribute("title") || "").replace(/\s+/g, " ").trim();
    const style = getComputedStyle(el);
    const ring = (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none";
    return { name, ring, dialog: el.closest("[role=dialog]")?.getAttribute("aria-label") ?? null, tag: el.tagName.toLowerCase() };
  });
}

// Starts noting each element outside the open dialog that takes the focus while the dialog is open; the
// function it returns stops and gives their tags and names.
export async function focusLeavingDialog(page) {
  await page.evaluate(() => {
    const dialog = document.querySelector("[role=dialog]");
    const left = [];
    const note = (e) => {
      if (dialog.isConnected && !dialog.contains(e.target))
        left.push(`${e.target.tagName.toLowerCase()} "${(e.target.getAttribute("aria-label") || e.target.innerText || "").trim().slice(0, 40)}"`);
    };
    document.addEventListener("focusin", note, true);
    window.kivoFocusLeft = () => (document.removeEventListener("focusin", note, true), left);
  });
  return () => page.evaluate(() => window.kivoFocusLeft());
}

// Whether a focused element's name is `name` (text, or a regular expression it matches).
export function named(name, wanted) {
  return wanted instanceof RegExp ? wanted.test(name) : name === wanted;
}

// Presses `key` until the focused element's name is `name` (at most `max` presses); the last focus.
export async function pressUntil(page, key, name, max = 40) {
  let now = await focused(page);
  for (let i = 0; i < max && !named(now.name, name); i++) {
    await page.keyboard.press(key);
    now = await focused(page);
  }
  if (!named(now.name, name)) throw new Error(`${key} never reached "${name}" (last: "${now.name}")`);
  if (!now.ring) throw new Error(`"${name}" has the focus but shows no focus ring`);
  return now;
}

// The controls a person cannot reach: scrolled into view as the keyboard would scroll them, a control
// still outside the window, or under something else there, is out of reach. One line each.
export function unreachable(page) {
  return page.evaluate(() => {
    const out = [];
    const scope = document.querySelector("[role=dialog]") ?? document.body;
    const controls = [...scope.querySelectorAll("button, input, select, textarea, a[href], [tabindex='0']")].filter(
      (el) => el.getClientRects().length > 0 && !el.closest("[inert]") && getComputedStyle(el).visibility !== "hidden",
    );
    for (const el of controls) {
      el.scrollIntoView({ block: "nearest", inline: "nearest", behavior: "instant" });
      const r = el.getBoundingClientRect();
      const name = (el.getAttribute("aria-label") || el.innerText || el.getAttribute("placeholder") || el.tagName).trim().slice(0, 40);
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1) {
        out.push(`${name}: ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}x${innerHeight}`);
        continue;
      }
      // The collapsed sidebar widens over the page when one of its controls has the keyboard focus (the
      // keyboard walk checks that); elsewhere nothing may cover a control.
      if (el.closest(".sidebar")) continue;
      const top = document.elementFromPoint(r.left + Math.min(r.width / 2, 8), r.top + r.height / 2);
      if (top && top !== el && !el.contains(top) && !top.contains(el)) out.push(`${name}: under ${top.className || top.tagName}`);
    }
    return out;
  });
}
