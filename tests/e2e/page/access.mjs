// The page by keyboard alone, as a person who uses no mouse walks it, in Chromium against
// `kivoctl serve-page` (the real core) and kivo-devservice: sign in, install, pause, resume, play, and
// open and close every dialog and menu. On every screen, at 1280 x 720 and at 1024 x 576: axe-core finds
// no violation of impact serious or critical, no text is cut off or runs into other text, what must be
// in view is, and a screenshot is taken for a person to look at.
//   node access.mjs --kivoctl BIN --devservice BIN --page-dir DIR --shots DIR
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { axeViolations, focused, focusLeavingDialog, named, outOfView, pressUntil, textProblems, unreachable } from "./checks.mjs";
import { arg, launchChromium, makeGameCrash, makeGamePlay, runMain, steps } from "./harness.mjs";
import { launcherEnv, startDevservice, startServePage, startSlowProxy, tearDown } from "./servers.mjs";

const SHOTS = arg("shots");
const SIZES = [[1280, 720], [1024, 576]];
const { counts, onFailure, step } = steps();

// A browser launcher that finds nothing to open the page with, first on serve-page's PATH.
function failingXdgOpen(dir) {
  const bin = join(dir, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n");
  chmodSync(join(bin, "xdg-open"), 0o755);
  return bin;
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "kivo-page-access-"));
  mkdirSync(SHOTS, { recursive: true });
  let browser;
  try {
    const service = await startDevservice(arg("devservice"), dir);
    const proxy = await startSlowProxy(service.origin, 256 * 1024);
    const { env, client } = launcherEnv(dir, service, proxy.origin);
    env.PATH = `${failingXdgOpen(dir)}:${env.PATH}`;
    const { url } = await startServePage(arg("kivoctl"), arg("page-dir"), env, join(dir, "library"));

    browser = await launchChromium();
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 720 } })).newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    onFailure(() => page.screenshot({ path: join(SHOTS, "failure.png") }).catch(() => undefined));
    const key = (k) => page.keyboard.press(k);
    const expectFocus = async (name, dialog = null) => {
      const now = await focused(page);
      if (!named(now.name, name) || now.dialog !== dialog)
        throw new Error(`focus on ${now.tag} "${now.name}" in ${now.dialog}, wanted "${name}" in ${dialog}`);
    };

    // The screen as it is, at both sizes: the checks, then a screenshot named after the screen.
    const look = async (name, inView = []) => {
      const problems = [];
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(400); // transitions settle
        for (const p of [...(await axeViolations(page)), ...(await textProblems(page)), ...(await outOfView(page, inView))])
          problems.push(`${width}x${height} ${p}`);
        await page.screenshot({ path: join(SHOTS, `${name}-${width}.png`) });
      }
      await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
      if (problems.length) throw new Error(`${name}:\n${problems.join("\n")}`);
    };

    await step("sign-in screen: focus starts in USERNAME, the eye button stays out of the way", async () => {
      await page.goto(url);
      await page.getByRole("heading", { name: "Sign in" }).waitFor({ timeout: 10000 });
      await page.waitForTimeout(700);
      await expectFocus("USERNAME");
      await look("a11y-01-sign-in", [".signin-submit", ".signin-foot"]);
      await page.keyboard.type("demo");
      await key("Tab");
      await expectFocus("PASSWORD");
      await page.keyboard.type("wrong-password");
      await key("Alt+F8");
      if ((await page.getByPlaceholder("••••••••").getAttribute("type")) !== "text") throw new Error("Alt+F8 did not show the password");
      await key("Alt+F8");
      await key("Enter");
      await page.getByRole("alert").filter({ hasText: "Incorrect username or password." }).waitFor();
      await look("a11y-02-sign-in-error");
    });

    await step("CREATE ACCOUNT tells when no browser could be opened", async () => {
      await pressUntil(page, "Tab", "CREATE ACCOUNT");
      await key("Enter");
      await page.getByRole("alert").filter({ hasText: "failed to open browser: xdg-open could not open the page (exit status 3)" }).waitFor();
    });

    await step("signing in by keyboard opens the game page", async () => {
      await pressUntil(page, "Shift+Tab", "PASSWORD");
      await key("Control+a");
      await page.keyboard.type(service.password);
      await key("Enter");
      await page.getByText("Welcome, demo").waitFor();
      await page.getByRole("button", { name: "Install", exact: true }).waitFor({ timeout: 30000 });
      await look("a11y-03-game-page", [".action-button:not(.compact)"]);
    });

    await step("the options menu by keyboard: arrows move, Escape closes and gives the focus back", async () => {
      await pressUntil(page, "Tab", "Game Options & Repair");
      await key("Enter");
      await expectFocus("Verify / Repair Game Files");
      await key("ArrowDown");
      await expectFocus("Pre-Launch Diagnostics & Fix");
      await key("End");
      await expectFocus("Change Install Location");
      await key("ArrowDown");
      await expectFocus("Verify / Repair Game Files");
      await look("a11y-04-options-menu", [".options-menu"]);
      await key("Escape");
      await expectFocus("Game Options & Repair");
      if (await page.locator(".options-menu").count()) throw new Error("Escape left the menu open");
    });

    await step("install, pause and resume by keyboard; the progress card stays in view at both sizes", async () => {
      await pressUntil(page, "Shift+Tab", "Install");
      await key("Enter");
      await page.getByText(/Downloading\.\.\. \d+%/).waitFor({ timeout: 30000 });
      await pressUntil(page, "Tab", "Pause Download");
      await key("Enter");
      await page.getByText(/Paused · \d+%/).waitFor({ timeout: 15000 });
      await look("a11y-05-paused", [".progress-card", ".action-button:not(.compact)"]);
      // The options menu opens inside the window from either button, upwards where there is no room below.
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await page.locator("#content").evaluate((e) => (e.scrollTop = 0));
        await page.waitForTimeout(400);
        await page.locator(".actions").getByRole("button", { name: "Game Options & Repair" }).focus();
        await key("Enter");
        await page.waitForTimeout(200);
        await page.screenshot({ path: join(SHOTS, `a11y-06-menu-${width}.png`) });
        const main = await outOfView(page, [".actions .options-menu"]);
        await key("Escape");
        await page.locator("#content").evaluate((e) => (e.scrollTop = 700));
        await page.waitForTimeout(400);
        await page.locator(".compact-header").getByRole("button", { name: "Game Options & Repair" }).focus();
        await key("Enter");
        await page.waitForTimeout(200);
        await page.screenshot({ path: join(SHOTS, `a11y-06-compact-menu-${width}.png`) });
        const compact = await outOfView(page, [".compact-header .options-menu"]);
        await key("Escape");
        if (main.length || compact.length) throw new Error(`${width}x${height}: ${[...main, ...compact].join("; ")}`);
      }
      await page.setViewportSize({ width: 1280, height: 720 });
      await page.locator("#content").evaluate((e) => (e.scrollTop = 0));
      await page.getByRole("button", { name: "Resume Download" }).focus();
      await key("Enter");
      // What is left may arrive faster than a frame shows "Downloading...": the button going is the sign.
      await page.getByRole("button", { name: "Resume Download" }).waitFor({ state: "detached", timeout: 15000 });
      await page.getByText("Brakka is updated and ready to play!").waitFor({ timeout: 120000 });
      await page.locator(".actions").getByRole("button", { name: "Play", exact: true }).waitFor({ timeout: 30000 });
      await look("a11y-07-installed");
    });

    await step("a diagnostics action that fails shows its error inside the open dialog, which keeps the focus", async () => {
      makeGamePlay(client, 6);
      // Opened from the compact header, which scrolls away while the dialog is open (at once: the page
      // scrolls smoothly, and a smooth scroll under the dialog may be cut short).
      await page.locator("#content").evaluate((e) => e.scrollTo({ top: 700, behavior: "instant" }));
      await page.locator(".compact-header.shown").waitFor();
      await page.locator(".compact-header").getByRole("button", { name: "Game Options & Repair" }).focus();
      await key("Enter");
      await pressUntil(page, "ArrowDown", "Pre-Launch Diagnostics & Fix");
      await key("Enter");
      const dialog = page.getByRole("dialog", { name: "Pre-Launch Diagnostics & Compatibility" });
      await dialog.getByText("System Runtime & DirectX Check").waitFor({ timeout: 15000 });
      // The game starts behind the dialog (from the core's side), so clearing its cache is refused.
      const base = new URL(url);
      const started = await fetch(new URL("/bridge/call", base), {
        method: "POST",
        headers: { Authorization: `Bearer ${base.searchParams.get("token")}`, Origin: base.origin },
        body: JSON.stringify({ type: "invoke", command: "launch_game", args: { gameId: "brakka" } }),
      });
      if (!(await started.json()).ok) throw new Error("the game did not start");
      await pressUntil(page, "Tab", "Clear Cache");
      // Clear Cache is disabled while it works, and the main action while the game runs.
      const focusLeft = await focusLeavingDialog(page);
      await key("Enter");
      await dialog.getByRole("alert").filter({ hasText: "Please close the game before clearing" }).waitFor({ timeout: 10000 });
      const left = await focusLeft();
      if (left.length) throw new Error(`the focus left the open dialog for ${left.join(", ")}`);
      await look("a11y-08-diagnostics-error", ["[role=dialog] .error-banner"]);
      await page.locator("#content").evaluate((e) => e.scrollTo({ top: 0, behavior: "instant" }));
      await page.locator(".compact-header[inert]").waitFor({ state: "attached" });
      await key("Escape");
      // Back to the options button that is in reach.
      await expectFocus("Game Options & Repair");
      if (!(await page.evaluate(() => document.activeElement.closest(".actions")))) throw new Error("the focus went back to the hidden compact header");
      await page.locator(".actions").getByRole("button", { name: "Play", exact: true }).waitFor({ timeout: 30000 });
    });

    await step("play by keyboard shows the running state until the game ends", async () => {
      await pressUntil(page, "Shift+Tab", "Play");
      await key("Enter");
      await page.getByRole("button", { name: "Playing", exact: true }).waitFor({ timeout: 15000 });
      await page.locator(".actions").getByRole("button", { name: "Play", exact: true }).waitFor({ timeout: 30000 });
    });

    await step("the crash dialog holds the focus, opens on the log's last line and closes with Escape", async () => {
      makeGameCrash(client);
      await page.locator(".actions").getByRole("button", { name: "Play", exact: true }).focus();
      await key("Enter");
      const dialog = page.getByRole("dialog", { name: "Game Crash Detected" });
      await dialog.waitFor({ timeout: 20000 });
      for (let i = 0; i < 8; i++) {
        const now = await focused(page);
        if (now.dialog !== "Game Crash Detected") throw new Error(`Tab left the dialog for "${now.name}"`);
        await key(i % 2 ? "Tab" : "Shift+Tab");
      }
      const tail = dialog.getByLabel("Diagnostic Crash Log Tail");
      const atEnd = await tail.evaluate((e) => e.scrollHeight > e.clientHeight && e.scrollTop + e.clientHeight >= e.scrollHeight - 1);
      if (!atEnd) throw new Error("the log tail did not open scrolled to its last line");
      await look("a11y-09-crash", ["[role=dialog]"]);
      // At the smallest window: each action's label on one line, and the log tail the only scroller.
      await page.setViewportSize({ width: 1024, height: 576 });
      await page.waitForTimeout(300);
      const layout = await dialog.evaluate((d) => ({
        tall: [...d.querySelectorAll(".dialog-foot .button")].filter((b) => b.getClientRects().length !== 1 || b.scrollHeight > b.clientHeight + 1 || b.getBoundingClientRect().height > 40).map((b) => b.innerText),
        names: [...d.querySelectorAll(".dialog-foot .button")].map((b) => b.innerText.trim()),
        scrolls: [d, ...d.querySelectorAll(".dialog-body")].filter((e) => e.scrollHeight > e.clientHeight + 1).length,
      }));
      await page.setViewportSize({ width: 1280, height: 720 });
      if (layout.tall.length) throw new Error(`crash actions on more than one line: ${layout.tall.join(", ")}`);
      if (!layout.names.includes("Close")) throw new Error(`no Close button among ${layout.names.join(", ")}`);
      if (layout.scrolls) throw new Error("the crash dialog scrolls around its scrolling log");
      await key("Escape");
      await dialog.waitFor({ state: "detached" });
    });

    await step("diagnostics by keyboard: the renderer choices move with the arrows and choose with Space", async () => {
      await pressUntil(page, "Tab", "Game Options & Repair");
      await key("Enter");
      await pressUntil(page, "ArrowDown", "Pre-Launch Diagnostics & Fix");
      await key("Enter");
      const dialog = page.getByRole("dialog", { name: "Pre-Launch Diagnostics & Compatibility" });
      await dialog.getByText("System Runtime & DirectX Check").waitFor({ timeout: 15000 });
      // Each card is named by its title; its note is its description.
      await pressUntil(page, "Tab", "Auto-Detect");
      await key("ArrowRight");
      await expectFocus("Native DirectX 9", "Pre-Launch Diagnostics & Compatibility");
      await key(" ");
      await dialog.getByText(/Switched to Native DirectX 9/).waitFor({ timeout: 15000 });
      await look("a11y-10-diagnostics", ["[role=dialog]"]);
      await key("Escape");
      await expectFocus("Game Options & Repair");
    });

    await step("settings from the options menu, closed with Escape", async () => {
      await key("Enter");
      await key("End");
      await expectFocus("Change Install Location");
      await key("Enter");
      const dialog = page.getByRole("dialog", { name: "Client Settings" });
      await dialog.getByText("Default AppData library folder active.").waitFor({ timeout: 15000 });
      await look("a11y-11-settings", ["[role=dialog] .dialog-foot"]);
      await key("Escape");
      await expectFocus("Game Options & Repair");
    });

    await step("Home, a news card and its dialog, and Games, from the sidebar by keyboard", async () => {
      await pressUntil(page, "Shift+Tab", "Home");
      await key("Enter");
      await page.getByRole("heading", { name: "What's New" }).waitFor();
      await look("a11y-12-home");
      const firstNews = await page.locator(".news-card .news-title").first().textContent();
      await pressUntil(page, "Tab", new RegExp(`${firstNews}$`));
      await key("Enter");
      const news = page.getByRole("dialog", { name: firstNews });
      await news.waitFor();
      await look("a11y-13-news", ["[role=dialog]"]);
      await key("Escape");
      await expectFocus(new RegExp(`${firstNews}$`));
      await pressUntil(page, "Shift+Tab", "Games");
      await key("Enter");
      await page.getByRole("heading", { name: "All Games" }).waitFor();
      await look("a11y-14-games");
    });

    // The desktop's large text (GDK_DPI_SCALE 1.5) zooms the page by 1.5: the smallest window then
    // shows the page 683 x 384 pixels large.
    const LARGE_TEXT = { width: 683, height: 384 };
    const reachable = async (name) => {
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(SHOTS, `${name}-large-text.png`) });
      const out = await unreachable(page);
      if (out.length) throw new Error(`${name} at large text:\n${out.join("\n")}`);
    };

    await step("at large text every control of the game page and of the settings dialog is within reach", async () => {
      await pressUntil(page, "Shift+Tab", /^Brakka/);
      await key("Enter");
      await page.getByRole("heading", { name: "Brakka" }).waitFor();
      await page.setViewportSize(LARGE_TEXT);
      await reachable("a11y-15-game-page");
      await page.locator(".sidebar").getByRole("button", { name: "Settings" }).click();
      await page.getByRole("dialog", { name: "Client Settings" }).getByText("Default AppData library folder active.").waitFor({ timeout: 15000 });
      await reachable("a11y-16-settings");
      await key("Escape");
      await page.setViewportSize({ width: 1280, height: 720 });
    });

    await step("a dialog opened with the mouse shows its focus ring as soon as Tab is pressed", async () => {
      await page.locator(".sidebar").getByRole("button", { name: "Settings" }).click();
      const dialog = page.getByRole("dialog", { name: "Client Settings" });
      await dialog.getByText("Default AppData library folder active.").waitFor({ timeout: 15000 });
      await key("Tab");
      const now = await focused(page);
      if (now.dialog !== "Client Settings" || !now.ring) throw new Error(`after Tab: "${now.name}" in ${now.dialog}, ring ${now.ring}`);
      await key("Escape");
    });

    await step("sign out by keyboard returns to the sign-in screen, focus in USERNAME", async () => {
      await pressUntil(page, "Tab", "Sign Out");
      await key("Enter");
      await page.getByRole("heading", { name: "Sign in" }).waitFor({ timeout: 10000 });
      await page.waitForTimeout(300);
      await expectFocus("USERNAME");
    });

    await step("at large text the sign-in form scrolls to every control", async () => {
      await page.setViewportSize(LARGE_TEXT);
      await reachable("a11y-17-sign-in");
      await page.setViewportSize({ width: 1280, height: 720 });
    });

    await step("no script errors on the page", async () => {
      if (pageErrors.length) throw new Error(pageErrors.join("\n"));
    });
  } finally {
    await tearDown(browser, dir);
  }
}

runMain(main, counts);
