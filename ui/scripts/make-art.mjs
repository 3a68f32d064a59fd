// Draws the page's pictures as SVG and converts them: hero scenes and news thumbnails to WebP, the
// banner to PNG, the game icon to ICO. Everything here is our own; nothing is fetched.
import { copyFile, mkdir, readFile, stat, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import sharp from "sharp";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(process.env.KIVO_ART_DIR || join(root, ".art"), "assets");

// A seeded generator so that every build draws the same pictures.
function rng(seed) {
  let x = seed >>> 0;
  return () => ((x = (x * 1664525 + 1013904223) >>> 0) / 4294967296);
}

function ridge(rand, width, height, base, rough, steps) {
  let d = `M0 ${height}`;
  for (let i = 0; i <= steps; i++) {
    const x = (i / steps) * width;
    const y = base + (rand() - 0.5) * rough + Math.sin(i * 0.7 + rand()) * rough * 0.35;
    d += ` L${x.toFixed(1)} ${y.toFixed(1)}`;
  }
  return `${d} L${width} ${height} Z`;
}

// A landscape: sky gradient, a sun or moon, layered ridges fading into haze, a supply drop falling.
function scene({ seed, sky, sun, layers, drop }, width = 1280, height = 720) {
  const rand = rng(seed);
  const s = width / 1280;
  const ridges = layers
    .map((colour, i) => {
      const base = height * (0.48 + i * 0.11);
      return `<path d="${ridge(rand, width, height, base, 120 * s * (1 - i * 0.18), 18 + i * 6)}" fill="${colour}"/>`;
    })
    .join("");
  const stars = Array.from({ length: 40 }, () => {
    const x = rand() * width, y = rand() * height * 0.4, r = (0.6 + rand()) * s;
    return `<circle cx="${x.toFixed(0)}" cy="${y.toFixed(0)}" r="${r.toFixed(1)}" fill="#fff" opacity="${(0.15 + rand() * 0.4).toFixed(2)}"/>`;
  }).join("");
  const crate = drop
    ? `<g transform="translate(${width * 0.68} ${height * 0.2}) scale(${s})">
        <path d="M-46 -70 Q0 -120 46 -70 Z" fill="#e8e2d4" opacity="0.9"/>
        <path d="M-46 -70 L-10 0 M46 -70 L10 0 M0 -95 L0 0" stroke="#e8e2d4" stroke-width="2" opacity="0.7"/>
        <rect x="-16" y="0" width="32" height="26" rx="3" fill="${"#d12a36"}"/>
        <rect x="-16" y="10" width="32" height="5" fill="#7d141c"/>
      </g>`
    : "";
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">
    <defs>
      <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="${sky[0]}"/><stop offset="0.65" stop-color="${sky[1]}"/><stop offset="1" stop-color="${sky[2]}"/>
      </linearGradient>
      <radialGradient id="sun" cx="0.5" cy="0.5" r="0.5">
        <stop offset="0" stop-color="${sun}" stop-opacity="0.95"/><stop offset="0.25" stop-color="${sun}" stop-opacity="0.55"/>
        <stop offset="1" stop-color="${sun}" stop-opacity="0"/>
      </radialGradient>
      <linearGradient id="shade" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0.55" stop-color="#06070b" stop-opacity="0"/><stop offset="1" stop-color="#06070b" stop-opacity="0.85"/>
      </linearGradient>
    </defs>
    <rect width="100%" height="100%" fill="url(#sky)"/>${stars}
    <circle cx="${width * 0.3}" cy="${height * 0.42}" r="${260 * s}" fill="url(#sun)"/>
    ${crate}${ridges}
    <rect width="100%" height="100%" fill="url(#shade)"/>
  </svg>`;
}

const SCENES = {
  drop: { seed: 7, sky: ["#140d1f", "#5b1e2c", "#d8643a"], sun: "#ffb366", layers: ["#3a1626", "#24101b", "#150a12", "#0b070b"], drop: true },
  ridge: { seed: 21, sky: ["#07111f", "#16365a", "#4d86a8"], sun: "#d7f0ff", layers: ["#1b3550", "#12243a", "#0b1727", "#060c15"] },
  storm: { seed: 42, sky: ["#0b0a12", "#3b2454", "#b04a6f"], sun: "#ff86b0", layers: ["#2b1b3e", "#1c1229", "#120b1a", "#09060d"] },
  dusk: { seed: 99, sky: ["#0d1210", "#2f4a34", "#b59a4a"], sun: "#ffe08a", layers: ["#26392a", "#18261b", "#0f1711", "#080c09"] },
};

// Block capitals drawn as polygons, so the banner looks the same on every machine, fonts or not.
const GLYPHS = {
  B: "M0 0h34l10 10v14l-6 6 8 8v16l-10 10H0Zm12 11v14h20l2-2v-10l-2-2Zm0 24v18h22l2-2v-14l-2-2Z",
  R: "M0 0h36l10 10v16l-8 8 10 30H35l-9-28H12v28H0Zm12 11v16h22l2-2v-12l-2-2Z",
  A: "M16 0h16l16 64H36l-4-16H16l-4 16H0Zm2.5 37h11L24 13Z",
  K: "M0 0h12v26L32 0h14L24 30l24 34H33L17 40l-5 6v18H0Z",
};

function banner(width = 560, height = 180) {
  const word = "BRAKKA";
  const advance = 54;
  const scale = 1.6;
  const wordWidth = (word.length * advance - 6) * scale;
  const x0 = (width - wordWidth) / 2 + 8;
  const letters = [...word]
    .map((c, i) => `<path transform="translate(${(x0 + i * advance * scale).toFixed(1)} 38) scale(${scale}) skewX(-8)" d="${GLYPHS[c]}"/>`)
    .join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">
    <defs>
      <linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#c9ced9"/></linearGradient>
    </defs>
    <g fill="#000" opacity="0.45" transform="translate(4 6)">${letters}</g>
    <g fill="url(#g)">${letters}</g>
    <rect x="${x0 + 4}" y="150" width="${wordWidth - 8}" height="6" fill="#d12a36"/>
  </svg>`;
}

function icon(size) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 64 64">
    <defs><linearGradient id="b" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#e5404b"/><stop offset="1" stop-color="#8f1520"/></linearGradient></defs>
    <rect x="2" y="2" width="60" height="60" rx="14" fill="url(#b)"/>
    <path transform="translate(17 12) scale(0.62)" d="${GLYPHS.B}" fill="#fff"/>
  </svg>`;
}

// ICO whose entries are PNG images (accepted by every current reader).
function ico(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(pngs.length, 4);
  let offset = header.length;
  pngs.forEach(({ size, data }, i) => {
    const at = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, at);
    header.writeUInt8(size >= 256 ? 0 : size, at + 1);
    header.writeUInt16LE(1, at + 4);
    header.writeUInt16LE(32, at + 6);
    header.writeUInt32LE(data.length, at + 8);
    header.writeUInt32LE(offset, at + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...pngs.map((p) => p.data)]);
}

async function upToDate(target) {
  try {
    const [t, s] = await Promise.all([stat(target), stat(fileURLToPath(import.meta.url))]);
    return t.mtimeMs >= s.mtimeMs;
  } catch {
    return false;
  }
}

async function main() {
  await mkdir(out, { recursive: true });
  if (await upToDate(join(out, "brk.ico"))) return;
  const webp = (svg, quality) => sharp(Buffer.from(svg)).webp({ quality, effort: 5 }).toBuffer();
  // Each large picture also at twice its size, which a screen at scale 2 takes (srcset) and one at 1
  // never loads. The scenes are drawn anew at that size, not scaled up.
  for (const [name, spec] of Object.entries(SCENES)) {
    await writeFile(join(out, `${name}-1280.webp`), await webp(scene(spec), 72));
    await writeFile(join(out, `${name}-2560.webp`), await webp(scene(spec, 2560, 1440), 72));
  }
  // The game page's spotlight card shows the storm scene about 300 pixels wide: decoding and scaling down
  // the full scene for it took a third of the page's first paint.
  await writeFile(join(out, "storm-640.webp"), await webp(scene(SCENES.storm, 640, 360), 72));
  const thumbs = Object.values(SCENES);
  for (let i = 0; i < 4; i++) {
    const spec = { ...thumbs[(i + 1) % 4], seed: thumbs[i].seed + 5, drop: i === 2 };
    await writeFile(join(out, `news-${i + 1}.webp`), await webp(scene(spec, 480, 270), 70));
    await writeFile(join(out, `news-${i + 1}-960.webp`), await webp(scene(spec, 960, 540), 70));
  }
  await writeFile(join(out, "brk-banner.png"), await sharp(Buffer.from(banner())).png({ compressionLevel: 9, palette: true }).toBuffer());
  const sizes = [16, 32, 48, 64];
  const pngs = await Promise.all(sizes.map(async (size) => ({ size, data: await sharp(Buffer.from(icon(size))).png().toBuffer() })));
  await copyFile(join(root, "art", "kivo-logo.svg"), join(out, "kivo-logo.svg"));
  // The logo in pixels for the window itself: the tray's icon at the sizes hosts ask for, and the picture
  // the window shows while a page it rebuilt starts (80 logical pixels, sharp at scale 2).
  const logo = await readFile(join(root, "art", "kivo-logo.svg"));
  for (const size of [16, 22, 24, 32, 48, 64, 160]) {
    await writeFile(join(out, `kivo-logo-${size}.png`), await sharp(logo, { density: (72 * size) / 64 }).resize(size, size).png().toBuffer());
  }
  await writeFile(join(out, "brk.ico"), ico(pngs));
}

main().catch((e) => {
  console.error("make-art:", e);
  process.exit(1);
});
