// Page benchmarks, in headless Chromium against the built page with a scripted window shell:
//  1. start-up: time from the page's first bridge message to the first painted sign-in splash, beside
//     the first paint of an empty page served the same way (the peer);
//  2. the game page while "download-progress" arrives at 50 per second: frames per second and long
//     tasks (over 50 ms), beside the same page with no events (the peer);
//  3. the size of the page as embedded: gzip-compressed total and scripts, against their budgets.
//   node bench/page.mjs [PAGE_DIR]
import { readdirSync, readFileSync, statSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const pageDir = process.argv[2] || join(root, "build", "page");
const { chromium } = createRequire(join(root, "ui", "package.json"))("playwright-core");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".webp": "image/webp", ".png": "image/png", ".ico": "image/x-icon", ".svg": "image/svg+xml" };

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

function serve() {
  const server = http.createServer((req, res) => {
    const path = req.url === "/" ? "/index.html" : req.url === "/empty" ? null : req.url.split("?")[0];
    if (path === null) return res.end("<!doctype html><title>empty</title><p>empty</p>");
    try {
      const body = readFileSync(join(pageDir, path));
      res.writeHead(200, { "Content-Type": TYPES[extname(path)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// A window shell in the page itself: answers the bridge's messages from a script and hands events in
// through __kivoBridge, exactly as kivo-client does.
function shellScript(signedIn) {
  return `(() => {
    const installed = { manifest: { id: "brakka", name: "Brakka", version: "1.4.6", exe_path: "Brakka.exe", download_url: "", archive_hash: "",
      server_status: "online", news: [] }, installed_version: null, is_installed: false, needs_update: false, is_busy: true };
    const answers = { auth_restore: ${signedIn ? '{ username: "bench" }' : "null"}, patcher_get_games: [installed], get_running_games: [],
      measure_server_ping: 12, discord_set_idle: {}, verify_game_files: "never" };
    window.__bench = { firstMessage: 0, firstFrame: 0, splash: 0 };
    new MutationObserver((_, observer) => {
      if (!document.querySelector(".splash")) return;
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => (window.__bench.splash = performance.now())));
    }).observe(document, { childList: true, subtree: true });
    window.__kivoBridge = { pending: [], deliver(batch) { this.pending.push(batch); } };
    window.webkit = { messageHandlers: { kivo: { postMessage(m) {
      if (!window.__bench.firstMessage) window.__bench.firstMessage = performance.now();
      if (m.type === "first_frame") window.__bench.firstFrame = performance.now();
      if (m.type === "update_check") return Promise.resolve(JSON.stringify({ ok: true, value: { available: false } }));
      if (m.type !== "invoke") return Promise.resolve(JSON.stringify({ ok: true, value: null }));
      const a = answers[m.command];
      if (a === "never") return new Promise(() => {});
      return Promise.resolve(JSON.stringify({ ok: true, value: a === undefined ? null : a }));
    } } } };
  })();`;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function startup(browser, base) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.addInitScript(shellScript(false));
  await page.goto(`${base}/`);
  await page.waitForFunction(() => window.__bench.splash > 0);
  const [ms, painted] = await page.evaluate(() => [window.__bench.splash - window.__bench.firstMessage, window.__bench.splash]);
  await page.close();
  const empty = await browser.newPage();
  await empty.goto(`${base}/empty`);
  const peer = await empty.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now())))));
  await empty.close();
  return { ms, painted, peer };
}

async function frames(browser, base, eventsPerSecond) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.addInitScript(shellScript(true));
  await page.goto(`${base}/`);
  await page.getByText(/Verifying Game Files|Updating/).first().waitFor({ timeout: 15000 });
  return page.evaluate(async (rate) => {
    const longTasks = [];
    new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration))).observe({ entryTypes: ["longtask"] });
    let sent = 0;
    const timer = rate > 0 ? setInterval(() => {
      sent++;
      const pct = (sent / 250) * 100;
      window.__kivoBridge.deliver([["download-progress", { game_id: "brakka", bytes_downloaded: sent * 1e6, total_bytes: 250e6, percentage: pct,
        speed_mbps: 80 + 20 * Math.sin(sent / 7), eta_secs: 250 - sent }]]);
    }, 1000 / rate) : 0;
    const count = await new Promise((resolve) => {
      let n = 0;
      const start = performance.now();
      const tick = () => (performance.now() - start < 5000 ? (n++, requestAnimationFrame(tick)) : resolve(n));
      requestAnimationFrame(tick);
    });
    clearInterval(timer);
    return { fps: count / 5, longTasks: longTasks.length, worstMs: Math.max(0, ...longTasks), events: sent };
  }, eventsPerSecond);
}

function sizes() {
  let total = 0, scripts = 0, raw = 0;
  for (const path of files(pageDir)) {
    const data = readFileSync(path);
    const z = gzipSync(data, { level: 9 }).length;
    raw += data.length;
    total += z;
    if (path.endsWith(".js")) scripts += z;
  }
  return { raw, total, scripts };
}

const server = await serve();
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"] });
try {
  const runs = [];
  for (let i = 0; i < 5; i++) runs.push(await startup(browser, base));
  const ms = median(runs.map((r) => r.ms));
  const painted = median(runs.map((r) => r.painted));
  const peer = median(runs.map((r) => r.peer));
  console.log(`start-up: first bridge message -> painted splash ${ms.toFixed(1)} ms (median of 5)`);
  console.log(`start-up: navigation -> painted splash ${painted.toFixed(1)} ms; an empty page's first frame ${peer.toFixed(1)} ms; ratio ${(painted / peer).toFixed(2)}`);
  const idle = await frames(browser, base, 0);
  const busy = await frames(browser, base, 50);
  console.log(`game page idle: ${idle.fps.toFixed(1)} fps, ${idle.longTasks} long tasks`);
  console.log(`game page with ${busy.events} download-progress events at 50/s: ${busy.fps.toFixed(1)} fps, ${busy.longTasks} long tasks (worst ${busy.worstMs.toFixed(0)} ms); fps ratio ${(busy.fps / idle.fps).toFixed(2)}`);
  const s = sizes();
  const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
  console.log(`size: ${kib(s.raw)} raw, ${kib(s.total)} gzip (budget 1536 KiB, ${s.total <= 1536 * 1024 ? "within" : "OVER"}); scripts ${kib(s.scripts)} gzip (budget 150 KiB, ${s.scripts <= 150 * 1024 ? "within" : "OVER"})`);
} finally {
  await browser.close();
  server.close();
}
