// The page in a real browser: Chromium (headless, fresh profile) drives `kivoctl serve-page` backed by
// the real core, against kivo-devservice. Signs in, installs the demo game with live progress, pauses
// and resumes, plays, crashes, uses the settings dialog, and signs out; a screenshot of every screen.
//   node run.mjs --kivoctl BIN --devservice BIN --page-dir DIR --shots DIR
import { existsSync, mkdtempSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { arg, crashedGameArguments, launchChromium, makeGameCrash, runMain, steps } from "./harness.mjs";
import { launcherEnv, startDevservice, startServePage, startSlowProxy, tearDown } from "./servers.mjs";

const SHOTS = arg("shots");
const { counts, onFailure, step } = steps();

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "kivo-page-e2e-"));
  mkdirSync(SHOTS, { recursive: true });
  const library = join(dir, "library");
  mkdirSync(library);
  let browser;
  try {
    const service = await startDevservice(arg("devservice"), dir);
    const proxy = await startSlowProxy(service.origin, 256 * 1024);
    const { env, client } = launcherEnv(dir, service, proxy.origin);
    const supportFile = join(dir, "kivo-support-brakka.json");
    const { url } = await startServePage(arg("kivoctl"), arg("page-dir"), env, library, supportFile);

    await step("serve-page refuses calls without the token or from another origin", async () => {
      const base = new URL(url);
      const token = base.searchParams.get("token");
      const call = (headers) => fetch(new URL("/bridge/call", base), { method: "POST", headers, body: '{"type":"invoke","command":"settings_get"}' });
      const cases = [
        ["no token", await call({}), 401],
        ["wrong token", await call({ Authorization: `Bearer ${"0".repeat(64)}` }), 401],
        ["another origin", await call({ Authorization: `Bearer ${token}`, Origin: "http://127.0.0.1:1" }), 403],
        ["events without token", await fetch(new URL("/bridge/events", base)), 401],
        ["the token", await call({ Authorization: `Bearer ${token}`, Origin: base.origin }), 200],
      ];
      for (const [name, response, status] of cases) if (response.status !== status) throw new Error(`${name}: ${response.status}, wanted ${status}`);
    });

    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    const shot = (name) => page.screenshot({ path: join(SHOTS, `${name}.png`) });
    onFailure(() => shot("failure").catch(() => undefined));

    await step("the page opens on the sign-in screen, token removed from the address", async () => {
      await page.goto(url);
      await page.getByText("KIVO GAMES").first().waitFor();
      await shot("00-splash");
      await page.getByRole("heading", { name: "Sign in" }).waitFor({ timeout: 10000 });
      if (page.url().includes("token=")) throw new Error(`token still in ${page.url()}`);
      await page.waitForTimeout(700);
      await shot("01-sign-in");
    });

    await step("F5, Ctrl+R and a right click do nothing", async () => {
      await page.getByPlaceholder("Username or email").fill("kept");
      await page.keyboard.press("F5");
      await page.keyboard.press("Control+r");
      const menuShown = await page.evaluate(() => !document.body.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
      if (!menuShown) throw new Error("the context menu was not suppressed");
      if ((await page.getByPlaceholder("Username or email").inputValue()) !== "kept") throw new Error("the page reloaded");
    });

    await step("a wrong password shows the service's message", async () => {
      await page.getByPlaceholder("Username or email").fill("demo");
      await page.getByPlaceholder("••••••••").fill("wrong-password");
      await page.getByRole("button", { name: "Sign in" }).click();
      await page.getByRole("alert").filter({ hasText: "Incorrect username or password." }).waitFor();
      await shot("02-sign-in-error");
    });

    await step("the right password says Welcome, demo and opens the game page", async () => {
      await page.getByPlaceholder("••••••••").fill(service.password);
      await page.getByRole("button", { name: "Sign in" }).click();
      await page.getByText("Welcome, demo").waitFor();
      await shot("03-welcome");
      await page.getByRole("button", { name: "Game Options & Repair" }).first().waitFor({ timeout: 15000 });
    });

    await step("the check finds nothing installed; Install shows live progress", async () => {
      await page.getByRole("button", { name: "Install", exact: true }).first().click({ timeout: 30000 });
      await page.getByText(/Downloading\.\.\. \d+%/).waitFor({ timeout: 30000 });
      await page.getByText(/\d+\.\d Mbps/).waitFor();
      await page.waitForTimeout(1500);
      await shot("04-installing");
    });

    await step("pause keeps the percentage, resume continues", async () => {
      await page.getByRole("button", { name: "Pause Download" }).click();
      const title = page.getByText(/Paused · \d+%/);
      await title.waitFor({ timeout: 15000 });
      const pausedAt = await title.textContent();
      await page.waitForTimeout(800);
      await shot("05-paused");
      if ((await title.textContent()) !== pausedAt) throw new Error("the percentage moved while paused");
      await page.getByRole("button", { name: "Resume Download" }).click();
      await page.getByText(/Downloading\.\.\. \d+%/).waitFor({ timeout: 15000 });
    });

    await step("the install ends with the toast and the Play button", async () => {
      await page.getByText("Brakka is updated and ready to play!").waitFor({ timeout: 120000 });
      await page.getByRole("button", { name: "Play", exact: true }).first().waitFor({ timeout: 30000 });
      await shot("06-installed");
    });

    await step("play shows the running state until the game ends", async () => {
      await page.getByRole("button", { name: "Play", exact: true }).first().click();
      await page.getByRole("button", { name: "Playing", exact: true }).first().waitFor({ timeout: 15000 });
      await shot("07-running");
      await page.getByRole("button", { name: "Play", exact: true }).first().waitFor({ timeout: 30000 });
    });

    await step("a crashing game opens the crash dialog with the log tail", async () => {
      makeGameCrash(client);
      await page.getByRole("button", { name: "Play", exact: true }).first().click();
      const dialog = page.getByRole("dialog", { name: "Game Crash Detected" });
      await dialog.waitFor({ timeout: 20000 });
      await dialog.getByText("Exit Code: 3").waitFor();
      await dialog.getByText("device lost while creating swap chain").waitFor();
      await shot("08-crash");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    });

    await step("the diagnostics dialog shows the report", async () => {
      await page.getByRole("button", { name: "Game Options & Repair" }).last().click();
      await page.getByRole("menuitem", { name: "Pre-Launch Diagnostics & Fix" }).click();
      const dialog = page.getByRole("dialog", { name: "Pre-Launch Diagnostics & Compatibility" });
      await dialog.getByText("System Runtime & DirectX Check").waitFor({ timeout: 15000 });
      await shot("09-diagnostics");
      await dialog.getByRole("button", { name: "Save support file" }).click();
      await dialog.getByText(`Support file saved to ${supportFile}. Nothing was sent anywhere.`).waitFor({ timeout: 15000 });
      await shot("09b-support-file");
      await page.setViewportSize({ width: 1024, height: 576 });
      await page.waitForTimeout(300);
      await shot("09c-support-file-1024");
      await page.setViewportSize({ width: 1280, height: 720 });
      await dialog.getByRole("button", { name: "Done" }).click();
    });

    await step("the support file is one local file with the crash and without any secret", async () => {
      const text = readFileSync(supportFile, "utf8");
      if (statSync(supportFile).size > 1024 * 1024) throw new Error(`the support file is ${statSync(supportFile).size} bytes`);
      const doc = JSON.parse(text);
      if (doc.lastCrash?.exit_code !== 3) throw new Error(`no crash in the support file: ${JSON.stringify(doc.lastCrash)}`);
      if (!doc.logTails.some((t) => t.lines.includes("fatal: device lost while creating swap chain"))) throw new Error("no log tail");
      const token = /-token=(\S+)/.exec(crashedGameArguments(client))?.[1];
      if (!token || token.length < 20) throw new Error("the game was not handed a token");
      const secrets = { "session token": token, password: service.password, "bridge token": new URL(url).searchParams.get("token"), home: env.HOME };
      for (const [name, secret] of Object.entries(secrets)) if (text.includes(secret)) throw new Error(`the support file holds the ${name}`);
    });

    await step("the settings dialog saves a folder, and Reset to default saves null", async () => {
      await page.getByRole("button", { name: "Settings" }).click();
      const dialog = page.getByRole("dialog", { name: "Client Settings" });
      await dialog.getByText("Default AppData library folder active.").waitFor({ timeout: 15000 });
      await dialog.getByRole("button", { name: "Browse..." }).click();
      await dialog.getByText("Custom library path active. New game installs and updates will unpack here.").waitFor();
      await dialog.getByRole("button", { name: "Save Changes" }).click();
      await dialog.getByText("Preferences saved").waitFor();
      await shot("10-settings");
      if ((await dialog.getByLabel("Game Installation Path").inputValue()) !== library) throw new Error("the chosen folder was not saved");
      await dialog.getByRole("button", { name: "Reset to default" }).click();
      await dialog.getByRole("button", { name: "Save Changes" }).click();
      await dialog.getByText("Default AppData library folder active.").waitFor();
      await page.waitForTimeout(300);
      await page.keyboard.press("Escape");
    });

    await step("the settings dialog gives a game a Wine prefix of its own and saves it", async () => {
      await page.getByRole("button", { name: "Settings" }).click();
      const dialog = page.getByRole("dialog", { name: "Client Settings" });
      const field = dialog.getByLabel("Wine prefix of Brakka");
      await field.waitFor({ timeout: 15000 });
      const own = join(dir, "brakka-prefix");
      await field.fill(own);
      await dialog.getByRole("button", { name: "Save Changes" }).click();
      await dialog.getByText("Preferences saved").waitFor();
      await field.scrollIntoViewIfNeeded();
      await shot("10b-settings-prefix");
      if ((await field.inputValue()) !== own) throw new Error("the prefix was not kept");
      await field.fill("");
      await dialog.getByRole("button", { name: "Save Changes" }).click();
      await page.waitForTimeout(300);
      if ((await field.inputValue()) !== "") throw new Error("the prefix was not cleared");
      await page.keyboard.press("Escape");
    });

    await step("Move Game Folder moves the game into the picked folder and says where it plays from", async () => {
      await page.getByRole("button", { name: "Game Options & Repair" }).last().click();
      await page.getByRole("menuitem", { name: "Move Game Folder..." }).click();
      await page.getByText(`Brakka now plays from ${library}.`).waitFor({ timeout: 60000 });
      await shot("10c-moved");
      if (!existsSync(join(library, ".kivo-install.json"))) throw new Error("the game's record did not move with it");
      await page.getByRole("button", { name: "Play", exact: true }).first().waitFor({ timeout: 15000 });
    });

    await step("Home and Games views", async () => {
      await page.getByRole("button", { name: "Home", exact: true }).click();
      await page.getByRole("heading", { name: "What's New" }).waitFor();
      await page.mouse.move(900, 400);
      await page.waitForTimeout(500);
      await shot("11-home");
      await page.getByRole("button", { name: "Games", exact: true }).click();
      await page.getByRole("heading", { name: "All Games" }).waitFor();
      await page.mouse.move(900, 400);
      await page.waitForTimeout(500);
      await shot("12-games");
    });

    await step("sign out returns to the sign-in screen", async () => {
      await page.getByRole("navigation", { name: "Main" }).hover();
      await page.waitForTimeout(400);
      await page.getByRole("button", { name: "Sign Out" }).click();
      await page.getByRole("heading", { name: "Sign in" }).waitFor({ timeout: 10000 });
    });

    await step("no script errors on the page", async () => {
      if (pageErrors.length) throw new Error(pageErrors.join("\n"));
    });
  } finally {
    await tearDown(browser, dir);
  }
}

runMain(main, counts);
