// The page and the connection, in Chromium against `kivoctl serve-page` (the real core) and kivo-devservice,
// with a stand-in NetworkManager on a private bus that GIO's network monitor reads as the system bus:
// on a metered connection the automatic update waits (and says so) until the connection is not metered;
// the settings offer GameMode and MangoHud where Debian's programs are installed, and not where they are
// not; the play time shows under the badges after a run; switched on, the sandbox starts the game (with
// no network for it), and where bubblewrap is missing the settings say so and Play offers the start
// without it; with the service stopped the remembered player is still signed in, told they are offline,
// and plays. Every new screen at 1280 x 720 and 1024 x 576, with
// axe-core and the text checks.
//   node connection.mjs --kivoctl BIN --devservice BIN --stand-in BIN --page-dir DIR --shots DIR
import { execFileSync, spawn } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { axeViolations, textProblems } from "./checks.mjs";
import { arg, findFile, launchChromium, makeGamePlay, runMain, steps } from "./harness.mjs";
import { launcherEnv, startDevservice, startServePage, tearDown } from "./servers.mjs";

const SHOTS = arg("shots");
const SIZES = [[1280, 720], [1024, 576]];
const { counts, onFailure, step } = steps();

// A private message bus that starts no service by itself; its address and its process id.
function privateBus(dir) {
  const config = join(dir, "bus.conf");
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const out = execFileSync("dbus-daemon", [`--config-file=${config}`, "--fork", "--print-address=1", "--print-pid=1",
    `--address=unix:path=${join(dir, "bus")}`], { encoding: "utf8" }).split("\n");
  return { address: out[0].trim(), pid: Number(out[1]) };
}

// The stand-in NetworkManager: switched by writing "metered" or "unmetered".
async function standInNetworkManager(program, address) {
  const child = spawn(program, [address, "unmetered"], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const next = () => new Promise((resolve) => lines.once("line", resolve));
  if ((await next()) !== "ready") throw new Error("the stand-in NetworkManager did not start");
  return {
    child,
    async set(state) {
      child.stdin.write(`${state}\n`);
      await next();
    },
  };
}

function installRecord(client) {
  const file = findFile(join(client, "data"), ".kivo-install.json");
  if (!file) throw new Error("no install record");
  return file;
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "kivo-page-connection-"));
  mkdirSync(SHOTS, { recursive: true });
  let browser;
  let bus;
  try {
    bus = privateBus(dir);
    const network = await standInNetworkManager(arg("stand-in"), bus.address);
    const service = await startDevservice(arg("devservice"), dir);
    const { env, client } = launcherEnv(dir, service, service.origin);
    // GIO reads NetworkManager from the "system" bus; GameMode needs a session bus; Debian puts gamemoderun
    // in /usr/games.
    Object.assign(env, { DBUS_SYSTEM_BUS_ADDRESS: bus.address, DBUS_SESSION_BUS_ADDRESS: bus.address,
      GIO_USE_NETWORK_MONITOR: "networkmanager", PATH: `/usr/games:${env.PATH}` });
    const served = await startServePage(arg("kivoctl"), arg("page-dir"), env, join(dir, "library"));

    browser = await launchChromium();
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 720 } })).newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    onFailure(() => page.screenshot({ path: join(SHOTS, "connection-failure.png") }).catch(() => undefined));
    // Each size: a screenshot, axe-core, and no clipped or overlapping text; back at 1280 x 720 after.
    // `shown`: a locator scrolled into view at each size.
    const look = async (name, shown) => {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(300);
        if (shown) await shown.scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(SHOTS, `${name}-${width}x${height}.png`) });
        const problems = [...(await axeViolations(page)), ...(await textProblems(page))];
        if (problems.length) throw new Error(`${name} at ${width}x${height}:\n${problems.join("\n")}`);
      }
      await page.setViewportSize({ width: 1280, height: 720 });
    };
    const play = page.getByRole("button", { name: "Play", exact: true }).first();
    const gameLine = page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Brakka" });

    await step("signed in, the game installs while the connection is not metered", async () => {
      await page.goto(served.url);
      await page.getByPlaceholder("Username or email").fill("demo");
      await page.getByPlaceholder("••••••••").fill(service.password);
      await page.getByRole("button", { name: "Sign in" }).click();
      await page.getByRole("button", { name: "Install", exact: true }).first().click({ timeout: 30000 });
      await page.getByText("Brakka is updated and ready to play!").waitFor({ timeout: 120000 });
      await play.waitFor({ timeout: 30000 });
      await page.getByText("Brakka is updated and ready to play!").waitFor({ state: "detached", timeout: 15000 });
    });

    await step("on a metered connection the update waits, says so, and the Update button is there", async () => {
      // An older install: an older record, and a program that differs from the catalogue's (files that all
      // match the catalogue would make the check heal the record instead).
      const record = installRecord(client);
      writeFileSync(record, readFileSync(record, "utf8").replace(/"version":\s*"[^"]*"/, '"version": "1.0.0"'));
      appendFileSync(findFile(join(client, "data"), "Brakka.exe"), "an older build");
      await network.set("metered");
      await page.getByRole("button", { name: "Home", exact: true }).click();
      await gameLine.click();
      await page.mouse.move(900, 400); // the sidebar folds back over the content
      await page.getByText("An update is waiting: this connection is metered. Press Update to download it now.").waitFor({ timeout: 30000 });
      await page.getByRole("button", { name: "Update", exact: true }).first().waitFor();
      await page.waitForTimeout(1000);
      if (await page.getByText(/Downloading\.\.\./).count()) throw new Error("the update started on a metered connection");
      await look("connection-01-metered");
    });

    await step("the update starts by itself once the connection is not metered", async () => {
      await network.set("unmetered");
      await page.getByText("Brakka is updated and ready to play!").waitFor({ timeout: 120000 });
      await play.waitFor({ timeout: 30000 });
      if (await page.getByText(/this connection is metered/).count()) throw new Error("the metered note stayed");
      await page.getByText("Brakka is updated and ready to play!").waitFor({ state: "detached", timeout: 15000 });
    });

    await step("after a run the play time shows under the badges", async () => {
      makeGamePlay(client, 2);
      await play.click();
      await page.getByRole("button", { name: "Playing", exact: true }).first().waitFor({ timeout: 15000 });
      await play.waitFor({ timeout: 30000 });
      await page.getByText(/^Played [1-4] s · last played today$/).waitFor({ timeout: 10000 });
      await look("connection-02-played");
    });

    await step("the settings offer GameMode, MangoHud and metered updates", async () => {
      await page.getByRole("button", { name: "Settings" }).click();
      const dialog = page.getByRole("dialog", { name: "Client Settings" });
      for (const name of ["Use GameMode", "Show MangoHud", "Update on metered connections"])
        await dialog.getByRole("checkbox", { name }).waitFor({ timeout: 15000 });
      // Reached with Tab and switched with Space, as without a mouse.
      const metered = dialog.getByRole("checkbox", { name: "Update on metered connections" });
      for (let i = 0; i < 40 && !(await metered.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press("Tab");
      await page.keyboard.press("Space");
      if (!(await metered.isChecked())) throw new Error("Tab and Space did not reach and switch the metered updates");
      await dialog.getByRole("checkbox", { name: "Play in a sandbox" }).check();
      const offline = dialog.getByRole("checkbox", { name: "No network for Brakka" });
      await offline.check();
      await dialog.getByRole("button", { name: "Save Changes" }).click();
      await dialog.getByText("Preferences saved").waitFor();
      await page.mouse.move(900, 40); // off the Save button
      await look("connection-03-settings", offline);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      const saved = JSON.parse(readFileSync(join(client, "config/com.kivo.client/settings.json"), "utf8"));
      if (!saved.sandboxGame || saved.noNetworkGames.join() !== "brakka") throw new Error(`saved ${JSON.stringify(saved)}`);
    });

    await step("in the sandbox the game plays, with no network", async () => {
      await play.click();
      await page.getByRole("button", { name: "Playing", exact: true }).first().waitFor({ timeout: 15000 });
      await play.waitFor({ timeout: 30000 });
      if (await page.getByRole("alert").count()) throw new Error(await page.getByRole("alert").first().innerText());
    });

    await step("with the service stopped the remembered player is offline and still plays", async () => {
      service.child.kill("SIGTERM");
      await new Promise((r) => service.child.once("exit", r));
      // A core of its own, as at the player's next start: the session comes from the remembered file.
      const next = await startServePage(arg("kivoctl"), arg("page-dir"), env, join(dir, "library"));
      await page.goto(next.url);
      await page.getByText("You are offline: the game service cannot be reached. Installed games still start.").waitFor({ timeout: 60000 });
      await page.getByRole("navigation", { name: "Main" }).getByText("Offline").waitFor({ state: "attached" }); // shown as the sidebar widens
      await play.click({ timeout: 30000 });
      await page.getByRole("button", { name: "Playing", exact: true }).first().waitFor({ timeout: 15000 });
      await play.waitFor({ timeout: 30000 });
      if (await page.getByRole("alert").filter({ hasText: "Could not reach" }).count()) throw new Error("an error banner about the server");
      await page.mouse.move(900, 400);
      await page.waitForTimeout(400);
      await look("connection-04-offline");
      await page.getByRole("navigation", { name: "Main" }).hover();
      await page.waitForTimeout(400);
      await look("connection-05-offline-sidebar");
    });

    await step("where GameMode and MangoHud are not installed the settings do not offer them", async () => {
      // A search path with the game's one tool and nothing else: no GameMode, MangoHud or bubblewrap.
      const bareBin = join(dir, "bare-bin");
      mkdirSync(bareBin);
      symlinkSync("/usr/bin/sleep", join(bareBin, "sleep"));
      const bare = await startServePage(arg("kivoctl"), arg("page-dir"), { ...env, PATH: bareBin }, join(dir, "library"));
      await page.goto(bare.url);
      await page.getByRole("button", { name: "Settings" }).click({ timeout: 60000 });
      const dialog = page.getByRole("dialog", { name: "Client Settings" });
      await dialog.getByRole("checkbox", { name: "Update on metered connections" }).waitFor({ timeout: 15000 });
      if (await dialog.getByRole("checkbox", { name: "Use GameMode" }).count()) throw new Error("GameMode offered");
      if (await dialog.getByRole("checkbox", { name: "Show MangoHud" }).count()) throw new Error("MangoHud offered");
      const warning = dialog.getByText("The sandbox cannot start here: bubblewrap is not installed (the Debian package bubblewrap). Games start only when you allow it.");
      await warning.waitFor();
      await look("connection-06-settings-without-tools", warning);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    });

    await step("where the sandbox cannot start, Play says so and the player may start the game without it", async () => {
      await page.mouse.move(900, 400); // the sidebar folds back over the content
      await play.click({ timeout: 120000 });
      const banner = page.getByRole("alert").filter({ hasText: "The sandbox cannot start: bubblewrap is not installed" });
      await banner.waitFor({ timeout: 15000 });
      await page.mouse.move(900, 40);
      await look("connection-07-sandbox-refused", banner);
      await banner.getByRole("button", { name: "Play Without Sandbox" }).click();
      await page.getByRole("button", { name: "Playing", exact: true }).first().waitFor({ timeout: 15000 });
      await play.waitFor({ timeout: 30000 });
      if (await banner.count()) throw new Error("the banner stayed");
    });

    await step("no script errors on the page", async () => {
      if (pageErrors.length) throw new Error(pageErrors.join("\n"));
    });
  } finally {
    await tearDown(browser, dir);
    if (bus) process.kill(bus.pid, "SIGTERM");
  }
}

runMain(main, counts);
