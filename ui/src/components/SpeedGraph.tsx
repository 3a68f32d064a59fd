import { useEffect, useRef } from "preact/hooks";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";

const WINDOW_SECS = 180;

// The last three minutes of download speed, one point per second at most.
export function SpeedGraph({ gameId, speed }: { gameId: string; speed: number }) {
  const holder = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const data = useRef<[number[], number[]]>([[], []]);

  useEffect(() => {
    data.current = [[], []];
    const el = holder.current!;
    plot.current = new uPlot(
      {
        width: el.clientWidth || 360,
        height: 54,
        legend: { show: false },
        cursor: { show: false },
        scales: { x: { time: false }, y: { range: (_u, _min, max) => [0, Math.max(1, max * 1.15)] } },
        axes: [{ show: false }, { show: false }],
        series: [{}, { stroke: "#d12a36", width: 2, fill: "rgba(209,42,54,0.18)", points: { show: false } }],
      },
      data.current,
      el,
    );
    return () => plot.current?.destroy();
  }, [gameId]);

  useEffect(() => {
    const now = Math.floor(performance.now() / 1000);
    const [xs, ys] = data.current;
    if (xs.length > 0 && xs[xs.length - 1] === now) ys[ys.length - 1] = speed;
    else {
      xs.push(now);
      ys.push(speed);
    }
    while (xs.length > 0 && xs[0] < now - WINDOW_SECS) {
      xs.shift();
      ys.shift();
    }
    plot.current?.setData(data.current);
  }, [speed]);

  return <div class="speed-graph" ref={holder} role="img" aria-label="Download speed over the last minutes" />;
}
