// A small page that exercises the shell: a command, the events and the title bar's window operations.
const handler = window.webkit?.messageHandlers?.kivo;

async function post(message) {
  if (!handler) throw "no shell";
  const reply = JSON.parse(await handler.postMessage(message));
  if (!reply.ok) throw reply.error;
  return reply.value;
}

const invoke = (command, args) => post({ type: "invoke", command, args });
const windowOp = (op) => post({ type: "window", op });

const received = [];
const bridge = window.__kivoBridge;
if (bridge) {
  const deliver = (batch) => {
    for (const [name, payload] of batch) received.push([name, payload]);
    document.getElementById("event-count").textContent = String(received.length);
    const last = received[received.length - 1];
    document.getElementById("last-event").textContent = last ? `${last[0]} ${JSON.stringify(last[1])}` : "none";
  };
  const early = bridge.pending ?? [];
  bridge.pending = [];
  bridge.deliver = deliver;
  early.forEach(deliver);
}
// For tests and benchmarks that drive the page from outside.
window.kivoProbe = { post, invoke, received };

document.getElementById("minimize").onclick = () => windowOp("minimize");
document.getElementById("maximize").onclick = () => windowOp("toggle_maximize");
document.getElementById("close").onclick = () => windowOp("close");

// The title bar moves the window once the pointer has moved a few pixels with the button held, so a
// double click still reaches the page and toggles maximize.
const titlebar = document.getElementById("titlebar");
let pressed = null;
titlebar.addEventListener("mousedown", (e) => {
  if (e.button === 0 && e.target.closest("button") === null) pressed = { x: e.screenX, y: e.screenY };
});
window.addEventListener("mousemove", (e) => {
  if (!pressed || (e.buttons & 1) === 0) return (pressed = null);
  if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) >= 4) {
    pressed = null;
    windowOp("start_drag");
  }
});
window.addEventListener("mouseup", () => (pressed = null));
titlebar.addEventListener("dblclick", (e) => {
  if (e.target.closest("button") === null) windowOp("toggle_maximize");
});

invoke("settings_get")
  .then((view) => (document.getElementById("settings").textContent = JSON.stringify(view.settings)))
  .catch((e) => (document.getElementById("settings").textContent = `failed: ${e?.message ?? e}`));

requestAnimationFrame(() => post({ type: "first_frame" }).catch(() => undefined));
