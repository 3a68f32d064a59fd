import { state } from "../app";
import { openGamePage } from "../flows/gamePage";
import { HERO_ROTATION, NEWS_THUMBS, pictureSet } from "../model/presentation";
import type { GameEntry, NewsItem } from "../model/types";
import { IconWindows } from "./icons";

const MAX_NEWS_CARDS = 4;

interface NewsCardData {
  item: NewsItem;
  image: string;
  logo: string;
  label: string;
}

// All games' news one after another; the picture rotates by the item's position in its game's news.
export function newsCards(games: GameEntry[]): NewsCardData[] {
  return games
    .flatMap((g) =>
      g.manifest.news.map((item, i) => ({
        item,
        image: NEWS_THUMBS[i % NEWS_THUMBS.length],
        logo: g.manifest.logo_url ?? "/assets/brk.ico",
        label: i === 1 ? "03:12" : item.tag,
      })),
    )
    .slice(0, MAX_NEWS_CARDS);
}

export function HomeView() {
  const games = state.games.list.value;
  const first = games[0];
  return (
    <div class="page home">
      <h1 class="page-title" tabIndex={-1} data-landing="3">Home</h1>
      <h2 class="section-title">What's New</h2>
      <button type="button" class="featured" onClick={() => openGamePage(state, first.manifest.id)}>
        <img src={HERO_ROTATION[0]} srcSet={pictureSet(HERO_ROTATION[0])} alt="" draggable={false} />
        <div class="featured-text">
          <img class="featured-banner" src="/assets/brk-banner.png" alt={first.manifest.name} draggable={false} />
          <p>{first.manifest.tagline}</p>
          <span class="pill accent">Play now</span>
        </div>
      </button>
      <div class="news-grid">
        {newsCards(games).map((card) => (
          <button type="button" key={card.item.id + card.item.title} class="news-card"
            onClick={() => (state.view.news.value = { ...card.item, image: card.image })}>
            <span class="news-thumb">
              <img src={card.image} srcSet={pictureSet(card.image)} alt="" draggable={false} />
              <span class="news-label">{card.label}</span>
            </span>
            <span class="news-meta">
              <img src={card.logo} alt="" width={18} height={18} draggable={false} />
              <span class="news-date">{card.item.date}</span>
            </span>
            <span class="news-title">{card.item.title}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

export function GamesView() {
  const games = state.games.list.value;
  return (
    <div class="page games">
      <h1 class="page-title" tabIndex={-1} data-landing="3">Games</h1>
      <h2 class="section-title">All Games</h2>
      <div class="game-cards">
        {games.map((g, i) => {
          const running = state.games.running.value.has(g.manifest.id);
          return (
            <button type="button" key={g.manifest.id} class={`game-card ${g.is_installed ? "installed" : ""}`}
              onClick={() => openGamePage(state, g.manifest.id)}>
              <span class="game-card-picture">
                <img src={HERO_ROTATION[i % HERO_ROTATION.length]} srcSet={pictureSet(HERO_ROTATION[i % HERO_ROTATION.length])} alt="" draggable={false} />
                <img class="game-card-banner" src="/assets/brk-banner.png" alt="" draggable={false} />
                {running ? (
                  <span class="strip green">Playing Now</span>
                ) : g.is_installed ? (
                  <span class="strip accent">{g.needs_update ? "Update Available" : "Installed"}</span>
                ) : (
                  <span class="platform-badge"><IconWindows size={14} /></span>
                )}
              </span>
              <span class="game-card-name">
                <img src={g.manifest.logo_url ?? "/assets/brk.ico"} alt="" width={20} height={20} draggable={false} />
                {g.manifest.name}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
