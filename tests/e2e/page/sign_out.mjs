// Sign Out on a loaded machine, in Chromium against `kivoctl serve-page` and kivo-devservice: several
// players at once (each with a service, a serve-page and a browser of their own) and busy loops beside
// them, round after round. Each signs in, installs the demo game to "Play", and presses Sign Out as a
// person does (over the side bar, then the button, twice). The sign-in screen must come at once, even
// while the core's answer is held back, and the session must be gone from the core and from the disk.
//   node sign_out.mjs --kivoctl BIN --devservice BIN --page-dir DIR --shots DIR [--players N] [--rounds N]
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { arg, launchChromium, runMain, steps } from "./harness.mjs";
import { launcherEnv, startDevservice, startServePage, startSlowProxy, tearDown } from "./servers.mjs";

const SHOTS = arg("shots");
const option = (name, fallback) => (process.argv.includes(`--${name}`) ? Number(arg(name)) : fallback);
const PLAYERS = option("players", 4);
const ROUNDS = option("rounds", 2);
const { counts, onFailure, step } = steps();

// Waits (bounded) until `done()` holds.
async function eventually(what, done, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) if (await done()) return;
  if (!(await done())) throw new Error(`${what}: not within ${ms / 1000} s`);
}

function bridgeCall(url, message) {
  const base = new URL(url);
  return fetch(new URL("/bridge/call", base), {
    method: "POST",
    headers: { Authorization: `Bearer ${base.searchParams.get("token")}` },
    body: JSON.stringify(message),
  }).then((r) => r.json());
}

// One player: servers of their own, a fresh browser context, signed in and the game installed.
async function player(browser, dir, n) {
  const home = join(dir, `player-${n}`);
  mkdirSync(home);
  const service = await startDevservice(arg("devservice"), home);
  const proxy = await startSlowProxy(service.origin, 1024 * 1024);
  const { env, client } = launcherEnv(home, service, proxy.origin);
  const { url } = await startServePage(arg("kivoctl"), arg("page-dir"), env, join(home, "library"));
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const logouts = [];
  page.on("request", (r) => r.url().endsWith("/bridge/call") && r.postData()?.includes('"auth_logout"') && logouts.push(r));
  await page.goto(url);
  return { n, page, url, service, errors, logouts, sessionFile: join(client, "config/com.kivo.client/session.bin"), installed: false };
}

async function signInAndInstall(p) {
  const { page } = p;
  await page.getByRole("heading", { name: "Sign in" }).waitFor({ timeout: 30000 });
  await page.getByPlaceholder("Username or email").fill("demo");
  await page.getByPlaceholder("••••••••").fill(p.service.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  if (!p.installed) {
    await page.getByRole("button", { name: "Install", exact: true }).first().click({ timeout: 60000 });
    p.installed = true;
  }
  await page.getByRole("button", { name: "Play", exact: true }).first().waitFor({ timeout: 180000 });
  if (!existsSync(p.sessionFile)) throw new Error("Stay signed in did not remember the session");
}

// Over the side bar, which widens, then Sign Out twice in quick succession. With `hold`, the core's
// answer is held back until the sign-in screen is there.
async function signOut(p, hold) {
  const { page } = p;
  let release = () => undefined;
  let passed = Promise.resolve();
  if (hold) {
    const released = new Promise((r) => (release = r));
    await page.route("**/bridge/call", (route) => {
      if (!route.request().postData()?.includes('"auth_logout"')) return route.continue();
      passed = released.then(() => route.continue());
      return passed;
    });
  }
  const before = p.logouts.length;
  await page.getByRole("navigation", { name: "Main" }).hover();
  await page.waitForTimeout(300);
  await page.getByRole("button", { name: "Sign Out" }).click({ clickCount: 2, delay: 120 });
  await page.getByRole("button", { name: "Sign Out" }).waitFor({ state: "detached", timeout: 5000 });
  await page.getByRole("heading", { name: "Sign in" }).waitFor({ timeout: 10000 });
  release();
  await passed;
  if (hold) await page.unroute("**/bridge/call");
  await eventually(`player ${p.n}: session.bin gone`, () => !existsSync(p.sessionFile));
  const held = await bridgeCall(p.url, { type: "invoke", command: "auth_restore" });
  if (held.ok !== true || held.value !== null) throw new Error(`player ${p.n}: the core still has ${JSON.stringify(held)}`);
  if (p.logouts.length - before !== 1) throw new Error(`player ${p.n}: ${p.logouts.length - before} sign-out calls for two presses`);
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "kivo-page-sign-out-"));
  mkdirSync(SHOTS, { recursive: true });
  // Busy loops that end with this test, however it ends.
  const busy = Array.from({ length: Math.max(2, Math.floor(availableParallelism() / 2)) }, () =>
    spawn("timeout", ["600", "sh", "-c", `while kill -0 ${process.pid} 2>/dev/null; do :; done`], { stdio: "ignore" }));
  let browser;
  try {
    browser = await launchChromium();
    const players = await Promise.all(Array.from({ length: PLAYERS }, (_, n) => player(browser, dir, n)));
    onFailure(() => Promise.all(players.map((p) => p.page.screenshot({ path: join(SHOTS, `sign-out-failure-${p.n}.png`) }).catch(() => undefined))));

    for (let round = 1; round <= ROUNDS; round++) {
      await step(`round ${round}: ${PLAYERS} players sign in, install to Play and sign out at once`, async () => {
        await Promise.all(players.map((p) => signInAndInstall(p)));
        // The first player's sign-out answer is held back by the browser: the screen must not wait for it.
        await Promise.all(players.map((p) => signOut(p, p.n === 0)));
      });
    }

    await step("the sign-in screen reached by Sign Out, at both sizes", async () => {
      const { page } = players[0];
      await page.waitForTimeout(700); // the form fades in over the splash
      for (const [width, height] of [[1280, 720], [1024, 576]]) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(SHOTS, `sign-out-sign-in-${width}.png`) });
      }
    });

    await step("no script errors on the pages", async () => {
      const errors = players.flatMap((p) => p.errors);
      if (errors.length) throw new Error(errors.join("\n"));
    });
  } finally {
    for (const child of busy) child.kill("SIGKILL");
    await tearDown(browser, dir);
  }
}

runMain(main, counts);
