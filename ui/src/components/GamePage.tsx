import { useEffect, useRef, useState } from "preact/hooks";
import { GAME_SERVER, state } from "../app";
import { selectedEntry } from "../flows/gameList";
import { record } from "../flows/jobRecords";
import { resumed } from "../flows/resume";
import { jobActive, latencyColour, playTimeLine } from "../model/format";
import { GAME_BANNER, HERO_ROTATION, pictureSet, SPOTLIGHT_PICTURE } from "../model/presentation";
import { ActionButton } from "./ActionButton";
import { GameDetails } from "./GameDetails";
import { IconAlert, IconImage, IconPlay, IconWindows } from "./icons";
import { ConnectionNote, ErrorBanner, Toast } from "./Notices";
import { OptionsButton } from "./OptionsMenu";
import { ProgressCard } from "./ProgressCard";

const COMPACT_AFTER_PX = 300;
const MAINTENANCE_TEXT = "Brakka is currently undergoing scheduled server maintenance.";

const VIDEOS = [
  { title: "Season 7 launch trailer", date: "NEW", summary: "The shifting isles, the new supply drops and the storm that closes in three steps.", image: "/assets/news-1.webp" },
  { title: "Ashen Ridge map tour", date: "THIS WEEK", summary: "A guided drop across the new high-altitude map: zip lines, cliffs and hidden vaults.", image: "/assets/news-3.webp" },
  { title: "Island Cup final circle", date: "LAST WEEK", summary: "The last ninety seconds of the Island Cup final, from every squad's point of view.", image: "/assets/news-4.webp" },
];

export function GamePage() {
  const [heroIndex, setHeroIndex] = useState(0);
  // The details below the actions come a frame after the rest: laying out their text (sizes and weights
  // used nowhere above, each a font lookup in a web process that has just started) held back the first
  // frame of a page rebuilt on this screen by about 70 ms. A page resumed scrolled down shows them at once,
  // so that it comes back where it was.
  const [detailsShown, setDetailsShown] = useState(() => Boolean(resumed.scrollTop));
  const top = useRef<HTMLDivElement>(null);
  const entry = selectedEntry(state);
  const id = entry.manifest.id;
  const current = record(state, id);
  const showProgress = jobActive(entry, current) && current !== undefined;
  const latency = state.games.latency.value;
  const maintenance = entry.manifest.server_status === "maintenance";
  const opens = state.view.pageOpens.value;
  const played = state.games.playTime.value.get(id);
  const playLine = played ? playTimeLine(played.totalSeconds, played.lastStartedAt) : null;

  useEffect(() => {
    if (detailsShown) return;
    const frame = requestAnimationFrame(() => setDetailsShown(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  useEffect(() => {
    const scroller = document.getElementById("content");
    if (!scroller) return;
    // A resumed page comes back where it was; every other opening starts at the top.
    if (resumed.scrollTop !== null) scroller.scrollTop = resumed.scrollTop;
    else scroller.scrollTo({ top: 0, behavior: "smooth" });
    resumed.scrollTop = null;
    const onScroll = () => {
      const compact = scroller.scrollTop > COMPACT_AFTER_PX;
      if (state.view.compactHeader.value === compact) return;
      state.view.compactHeader.value = compact;
      if (!compact && state.view.optionsOpen.value === "compact") state.view.optionsOpen.value = null;
    };
    scroller.addEventListener("scroll", onScroll, { passive: true });
    return () => scroller.removeEventListener("scroll", onScroll);
  }, [opens]);

  return (
    <div class="page game-page" ref={top}>
      {/* Out of view, the compact copies of the buttons are hidden (CSS visibility) and inert: out of reach
          of Tab and of screen readers. */}
      <div class={`compact-header ${state.view.compactHeader.value ? "shown" : ""}`} inert={!state.view.compactHeader.value}>
        <img src={GAME_BANNER} alt="" height={28} draggable={false} />
        <div class="compact-actions">
          <ActionButton compact />
          <OptionsButton anchor="compact" />
        </div>
      </div>

      <div class="game-layout">
        <div class="game-main">
          <section class="hero">
            {HERO_ROTATION.map((src, i) => (
              <img key={src} class={`hero-picture ${i === heroIndex ? "shown" : ""}`} src={src} srcSet={pictureSet(src)} alt="" draggable={false} />
            ))}
            <div class="hero-text">
              {/* The page's heading is the game's name, which the banner shows; the focus lands here when
                  neither the action nor a job's progress can take it. */}
              <h1 class="hero-heading" tabIndex={-1} data-landing="3">
                <img class="hero-banner" src={GAME_BANNER} alt={entry.manifest.name} draggable={false} />
              </h1>
              <p class="tagline">{entry.manifest.tagline}</p>
              <div class="platforms"><span class="caption">Platform Availability</span><IconWindows size={14} /></div>
            </div>
          </section>

          <div class="badges">
            {latency !== null && latency !== undefined && (
              <span class={`badge latency ${latencyColour(latency)}`} title={`Real ICMP Ping to ${GAME_SERVER}`}>
                <span class="dot" /> {latency} ms
              </span>
            )}
            {entry.manifest.genre && <span class="badge">{entry.manifest.genre}</span>}
            <span class="badge">v{entry.manifest.version}</span>
          </div>
          {playLine && <p class="play-time">{playLine}</p>}
          {maintenance && (
            <div class="maintenance" role="status">
              <IconAlert size={16} /> {entry.manifest.maintenance_message || MAINTENANCE_TEXT}
            </div>
          )}

          <div class="actions">
            <ActionButton />
            <OptionsButton anchor="main" />
          </div>
          <ConnectionNote gameId={id} />

          {showProgress && <ProgressCard gameId={id} record={current!} />}
          <Toast />
          {!state.view.diagnosticsOpen.value && <ErrorBanner />}

          {detailsShown && <GameDetails />}
        </div>

        <aside class="game-side">
          <button type="button" class="switch-hero" onClick={() => setHeroIndex((heroIndex + 1) % HERO_ROTATION.length)}>
            <IconImage size={16} /> Switch Hero Scene
          </button>
          {VIDEOS.map((v) => (
            <button type="button" key={v.title} class="video-card" aria-label={v.title}
              onClick={() => (state.view.news.value = { tag: "VIDEO FEATURE", title: v.title, date: v.date, summary: v.summary, image: v.image })}>
              <img src={v.image} srcSet={pictureSet(v.image)} alt="" draggable={false} />
              <span class="play-overlay"><IconPlay size={16} /></span>
              <span class="video-title">{v.title}</span>
            </button>
          ))}
          <button type="button" class="spotlight"
            onClick={() => (state.view.news.value = { tag: "SPOTLIGHT", title: "What's in this version", date: `v${entry.manifest.version}`,
              summary: "Smoother frame pacing on older graphics cards, quicker matchmaking in squads and a brighter storm edge that is easier to read at a glance.",
              image: HERO_ROTATION[2] })}>
            <img src={SPOTLIGHT_PICTURE} srcSet={pictureSet(SPOTLIGHT_PICTURE)} alt="" draggable={false} />
            <span class="spotlight-text"><small>SPOTLIGHT</small>What's in v{entry.manifest.version}</span>
          </button>
        </aside>
      </div>
    </div>
  );
}
