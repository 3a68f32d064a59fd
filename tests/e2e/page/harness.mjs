// What the page tests share: their command line, the browser, named steps that stop at the first
// failure, and the installed demo game.
import { chmodSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { serverLogs } from "./servers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../../ui/package.json"));
const { chromium } = require("playwright-core");

export function arg(name) {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0) throw new Error(`missing --${name}`);
  return process.argv[i + 1];
}

export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

// Named steps: each prints ok or FAIL; the first failure runs `onFailure` (a screenshot) and ends the run.
export function steps() {
  const counts = { passed: 0, failed: 0 };
  let onFailure = async () => undefined;
  return {
    counts,
    onFailure: (f) => (onFailure = f),
    async step(name, body) {
      try {
        await body();
        counts.passed++;
        console.log(`ok   ${name}`);
      } catch (e) {
        counts.failed++;
        console.log(`FAIL ${name}\n     ${String(e && e.stack ? e.stack : e).split("\n").slice(0, 4).join("\n     ")}`);
        await onFailure();
        console.log(serverLogs());
        throw e;
      }
    },
  };
}

// Runs a test's `main`, prints the tally, and exits with its verdict; an error outside the steps (a
// server that did not start, a clean-up that failed) is printed, not swallowed.
export function runMain(main, counts) {
  const report = () => console.log(`${counts.passed} passed, ${counts.failed} failed\nscreenshots: ${arg("shots")}`);
  main().then(
    () => {
      report();
      process.exit(counts.failed ? 1 : 0);
    },
    (e) => {
      report();
      console.error(e);
      process.exit(1);
    },
  );
}

export function findFile(root, name) {
  for (const entry of readdirSync(root)) {
    const path = join(root, entry);
    if (entry === name) return path;
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

// Replaces the installed demo game under `clientDir` with a shell script of the same name.
function installedGame(clientDir) {
  const exe = findFile(join(clientDir, "data"), "Brakka.exe") ?? findFile(clientDir, "Brakka.exe");
  if (!exe) throw new Error("installed Brakka.exe not found");
  return exe;
}

function replaceGame(clientDir, script) {
  const exe = installedGame(clientDir);
  writeFileSync(exe, script);
  chmodSync(exe, 0o755);
}

// A game that writes a log and crashes with exit code 3.
export function makeGameCrash(clientDir) {
  replaceGame(clientDir, `#!/bin/sh\nd=$(cd "$(dirname "$0")" && pwd)\nmkdir -p "$d/client"\n` +
    `echo "started with $*" > "$d/client/launch.txt"\n` +
    `i=0; while [ $i -lt 40 ]; do echo "renderer: frame $i presented"; i=$((i+1)); done > "$d/client/log.txt"\n` +

    `printf 'renderer: d3d9 init\\nfatal: device lost while creating swap chain\\n' >> "$d/client/log.txt"\nexit 3\n`);
}

// What the crashing game was started with (its arguments hold the session token).
export function crashedGameArguments(clientDir) {
  return readFileSync(join(dirname(installedGame(clientDir)), "client", "launch.txt"), "utf8");
}

// A game that plays for `seconds` and ends well.
export function makeGamePlay(clientDir, seconds) {
  replaceGame(clientDir, `#!/bin/sh\nsleep ${seconds}\nexit 0\n`);
}
