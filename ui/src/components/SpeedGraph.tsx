import { useEffect, useRef } from "preact/hooks";

const WINDOW_SECS = 180;
const HEIGHT = 54;

// The last three minutes of download speed, one point per second, drawn on a canvas. A chart library
// cost a 50 ms task when the card first appeared; this costs well under a millisecond per update.
function draw(canvas: HTMLCanvasElement, points: number[]) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || 360;
  if (canvas.width !== Math.round(width * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(HEIGHT * ratio);
  }
  const g = canvas.getContext("2d");
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, HEIGHT);
  if (points.length < 2) return;
  const top = Math.max(1, ...points) * 1.15;
  // The first half-minute is spread over the whole width; after that the window slides up to three minutes.
  const step = width / Math.min(WINDOW_SECS - 1, Math.max(30, points.length - 1));
  const x0 = width - (points.length - 1) * step;
  const y = (v: number) => HEIGHT - 2 - (v / top) * (HEIGHT - 4);
  g.beginPath();
  points.forEach((v, i) => (i === 0 ? g.moveTo(x0, y(v)) : g.lineTo(x0 + i * step, y(v))));
  g.strokeStyle = "#d12a36";
  g.lineWidth = 2;
  g.lineJoin = "round";
  g.stroke();
  g.lineTo(x0 + (points.length - 1) * step, HEIGHT);
  g.lineTo(x0, HEIGHT);
  g.closePath();
  g.fillStyle = "rgba(209, 42, 54, 0.16)";
  g.fill();
}

export function SpeedGraph({ gameId, speed }: { gameId: string; speed: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const samples = useRef<{ second: number; points: number[] }>({ second: -1, points: [] });

  useEffect(() => {
    samples.current = { second: -1, points: [] };
  }, [gameId]);

  useEffect(() => {
    const s = samples.current;
    const now = Math.floor(performance.now() / 1000);
    if (s.second === now && s.points.length > 0) s.points[s.points.length - 1] = speed;
    else {
      // Seconds without an event count as the last speed seen.
      const gap = s.second < 0 ? 0 : Math.min(WINDOW_SECS, now - s.second - 1);
      const last = s.points[s.points.length - 1] ?? speed;
      for (let i = 0; i < gap; i++) s.points.push(last);
      s.points.push(speed);
      s.second = now;
    }
    if (s.points.length > WINDOW_SECS) s.points.splice(0, s.points.length - WINDOW_SECS);
    if (canvas.current) draw(canvas.current, s.points);
  }, [speed]);

  return <canvas class="speed-graph" ref={canvas} height={HEIGHT} role="img" aria-label="Download speed over the last three minutes" />;
}
