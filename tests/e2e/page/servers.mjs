// Starts the servers the page test needs, each on a free loopback port, and stops them again:
// kivo-devservice (plain HTTP), a slowing proxy in front of it, and kivoctl serve-page.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";
import { createInterface } from "node:readline";

const children = [];
const winePrefixes = [];

// Closes the browser, ends the servers and removes the test's folder: what every page test does last.
export async function tearDown(browser, dir) {
  if (browser) await browser.close().catch(() => undefined);
  await stopAll();
  rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
}

// Ends every server and waits for it, then ends the Wine processes a played game left in the
// launcher's prefix: a wineserver outlives the game by seconds and writes its registry into the
// test folder as it goes.
async function stopAll() {
  const running = children.reverse().filter((child) => child.exitCode === null && child.signalCode === null);
  const ended = Promise.all(running.map((child) => new Promise((resolve) => child.once("exit", resolve))));
  for (const child of running) child.kill("SIGTERM");
  await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 10000))]);
  for (const prefix of winePrefixes) {
    if (existsSync(prefix)) spawnSync("wineserver", ["-k"], { env: { ...process.env, WINEPREFIX: prefix }, timeout: 10000 });
  }
}

function firstLine(child, what, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start in time`)), timeoutMs);
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once("exit", (code) => reject(new Error(`${what} exited early with ${code}`)));
  });
}

function start(program, args, options, what) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
  children.push(child);
  const log = [];
  child.stderr.on("data", (d) => log.push(String(d)));
  child.log = log;
  child.what = what;
  return child;
}

// What the servers started so far wrote to their standard error, the last lines of each.
export function serverLogs() {
  return children
    .map((child) => `--- ${child.what} (${child.pid}):\n${child.log.join("").split("\n").slice(-40).join("\n")}`)
    .join("\n");
}

export async function startDevservice(devservice, dir) {
  const data = join(dir, "service");
  mkdirSync(data, { recursive: true });
  const child = start(devservice, ["--data", data, "--port", "0", "--http"], {}, "kivo-devservice");
  const line = await firstLine(child, "kivo-devservice");
  const origin = line.replace(/^.*listening on /, "").trim();
  for (let i = 0; i < 100 && !existsSync(join(data, "deploy.json")); i++) await new Promise((r) => setTimeout(r, 100));
  return { origin, data, password: readFileSync(join(data, "demo-password.txt"), "utf8").trim(), child };
}

function moveHosts(text, fromPort, toPort) {
  return text.split(`127.0.0.1:${fromPort}`).join(`127.0.0.1:${toPort}`).split(`localhost:${fromPort}`).join(`127.0.0.1:${toPort}`);
}

// Package downloads through this proxy run at `bytesPerSecond`, so a person (or a test) can watch
// them and pause them; everything else passes at once. Catalogue documents name the proxy instead of
// the service, so the launcher's downloads come back through it.
export function startSlowProxy(origin, bytesPerSecond) {
  const target = new URL(origin);
  const server = http.createServer((req, res) => {
    // A connection of its own for every request: a kept one the service closes while idle can meet the
    // next request on its way, which then ends with no reply at all.
    const upstream = http.request(
      { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: { ...req.headers, host: target.host }, agent: false },
      (up) => {
        const type = String(up.headers["content-type"] ?? "");
        if (type.includes("json")) {
          const parts = [];
          up.on("data", (d) => parts.push(d));
          up.on("end", () => {
            const body = Buffer.from(moveHosts(Buffer.concat(parts).toString("utf8"), target.port, server.address().port));
            const headers = { ...up.headers, "content-length": String(body.length) };
            delete headers["transfer-encoding"];
            res.writeHead(up.statusCode, headers);
            res.end(body);
          });
          return;
        }
        res.writeHead(up.statusCode, up.headers);
        if (!req.url.startsWith("/client/")) return up.pipe(res);
        const slice = Math.max(1024, Math.floor(bytesPerSecond / 20));
        up.on("data", (chunk) => {
          up.pause();
          const send = (offset) => {
            if (offset >= chunk.length || res.destroyed) return up.resume();
            res.write(chunk.subarray(offset, offset + slice));
            setTimeout(() => send(offset + slice), 50);
          };
          send(0);
        });
        up.on("end", () => res.end());
        res.on("close", () => up.destroy());
      },
    );
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

// The launcher sees only the proxy and folders of its own.
export function launcherEnv(dir, service, proxyOrigin) {
  const client = join(dir, "client");
  for (const sub of ["home", "config", "data", "cache"]) mkdirSync(join(client, sub), { recursive: true });
  const deploy = join(dir, "deploy.json");
  const serviceDeploy = readFileSync(join(service.data, "deploy.json"), "utf8");
  writeFileSync(deploy, moveHosts(serviceDeploy, new URL(service.origin).port, new URL(proxyOrigin).port));
  const env = { ...process.env, KIVO_DEPLOY_CONFIG: deploy, HOME: join(client, "home"), XDG_CONFIG_HOME: join(client, "config"),
    XDG_DATA_HOME: join(client, "data"), XDG_CACHE_HOME: join(client, "cache"), WINEPREFIX: join(client, "wine") };
  winePrefixes.push(env.WINEPREFIX);
  delete env.LOCALAPPDATA;
  return { env, client };
}

export async function startServePage(kivoctl, pageDir, env, pickFolder, saveFile) {
  if (!existsSync(join(pageDir, "index.html"))) throw new Error(`no built page in ${pageDir}`);
  const args = ["serve-page", "--port", "0", "--page-dir", pageDir, "--pick-folder", pickFolder, ...(saveFile ? ["--save-file", saveFile] : [])];
  const child = start(kivoctl, args, { env }, "serve-page");
  const url = await firstLine(child, "kivoctl serve-page");
  return { url, child };
}
