// How catalogue entries are shown: the served game's look, its fixed news, the entry the page shows
// before (or without) a catalogue, and the titles the page leaves out.
import type { GameEntry, GameManifest, NewsItem } from "./types";

export const SERVED_GAME_WORD = "brakka";
export const SECOND_GAME_WORD = "talon";
// Ids of the maker's other titles, which this launcher does not show.
export const HIDDEN_GAME_WORDS = ["emberline", "driftwake"];

export const ACCENT = "#d12a36";
export const HERO_ROTATION = [
  "/assets/drop-1280.webp",
  "/assets/ridge-1280.webp",
  "/assets/storm-1280.webp",
  "/assets/dusk-1280.webp",
];
export const SPOTLIGHT_PICTURE = "/assets/storm-640.webp"; // the storm scene, sized for the spotlight card
export const NEWS_THUMBS = ["/assets/news-1.webp", "/assets/news-2.webp", "/assets/news-3.webp", "/assets/news-4.webp"];

// The copy of each large picture at twice its size, drawn with the others at build time. A screen at
// scale 2 takes it through srcset; at scale 1 the engine never loads it.
const DOUBLE: Array<[RegExp, string]> = [
  [/-1280\.webp$/, "-2560.webp"],
  [/^\/assets\/storm-640\.webp$/, "/assets/storm-1280.webp"],
  [/^(\/assets\/news-\d)\.webp$/, "$1-960.webp"],
];

export function pictureSet(src: string): string | undefined {
  for (const [pattern, replacement] of DOUBLE) if (pattern.test(src)) return `${src} 1x, ${src.replace(pattern, replacement)} 2x`;
  return undefined;
}
export const GAME_LOGO = "/assets/brk.ico";
export const GAME_BANNER = "/assets/brk-banner.png";
export const TAGLINE = "Drop in. Loot fast. Be the last squad standing on the shifting isles.";

export const FIXED_NEWS: NewsItem[] = [
  {
    id: "fixed-patch",
    tag: "PATCH NOTES",
    title: "Season 7 balance pass: shotguns, supply drops and the storm",
    date: "2 HOURS AGO",
    summary:
      "Close-range weapons lose a little burst damage, supply drops land faster in the late circles and the final storm ring now closes in three short steps instead of one long one.",
  },
  {
    id: "fixed-announce",
    tag: "ANNOUNCEMENTS",
    title: "Squad ranked returns next week",
    date: "YESTERDAY",
    summary:
      "Four-player ranked queues open again with placement matches, a reworked point table and seasonal rewards for every tier from Bronze upwards.",
  },
  {
    id: "fixed-community",
    tag: "COMMUNITY",
    title: "Island Cup finals: the highlights",
    date: "3 DAYS AGO",
    summary:
      "Forty squads, six rounds and one unforgettable final circle on Ashen Ridge. Catch the best plays and the winning team's loadouts.",
  },
];

export const COMPILED_IN_ENTRY: GameEntry = {
  manifest: {
    id: "brakka",
    name: "Brakka",
    version: "1.4.6",
    exe_path: "Brakka.exe",
    download_url: "https://127.0.0.1:47861/client/brakka-1.4.6.zip",
    archive_hash: "0000000000000000000000000000000000000000000000000000000000000000",
    archive_size: 8176835918,
    files: [],
    tagline: TAGLINE,
    genre: "Battle Royale",
    server_status: "online",
    hero_image_url: HERO_ROTATION[0],
    logo_url: GAME_LOGO,
    accent_color: ACCENT,
    news: FIXED_NEWS,
  },
  installed_version: null,
  is_installed: false,
  needs_update: false,
  is_busy: false,
};

function isServedGame(id: string): boolean {
  return id.includes(SERVED_GAME_WORD) || id.includes(SECOND_GAME_WORD);
}

function servedNews(news: NewsItem[]): NewsItem[] {
  return news.length > 0 && !news[0].title.includes("Zadedo") ? news : FIXED_NEWS;
}

export function present(entry: GameEntry): GameEntry {
  if (!isServedGame(entry.manifest.id)) return entry;
  const manifest: GameManifest = {
    ...entry.manifest,
    name: "Brakka",
    genre: "Battle Royale",
    tagline: TAGLINE,
    logo_url: GAME_LOGO,
    hero_image_url: HERO_ROTATION[0],
    accent_color: ACCENT,
    news: servedNews(entry.manifest.news ?? []),
  };
  return { ...entry, manifest };
}

// The game list as the page shows it: hidden titles dropped, the rules applied, never empty.
export function presentList(entries: GameEntry[]): GameEntry[] {
  const shown = entries
    .filter((e) => !HIDDEN_GAME_WORDS.some((word) => e.manifest.id.includes(word)))
    .map(present);
  return shown.length > 0 ? shown : [COMPILED_IN_ENTRY];
}
