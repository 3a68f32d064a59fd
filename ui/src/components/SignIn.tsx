import { useEffect, useRef, useState } from "preact/hooks";
import { bridge, CLIENT_VERSION, REGISTRATION_URL, state } from "../app";
import { errorText, insideLauncher, shell } from "../bridge";
import { resumed } from "../flows/resume";
import { isCredentialError, takeSignInNotice } from "../flows/errors";
import { canSubmit, signIn } from "../flows/session";
import { delayWhileShown, repeatWhileShown } from "../state/visibility";
import { HERO_ROTATION, pictureSet } from "../model/presentation";
import type { UserProfile } from "../model/types";
import { focusNextFrame } from "./focus";
import { IconArrow, IconEye, IconEyeOff, KivoLogo, Spinner } from "./icons";

const REVEAL_MS = 1200;
const READY_MS = 1850;
const WELCOME_MS = 1150;
const CARD_MS = 6500;

type Phase = "splash" | "revealing" | "ready" | "launching";

const CARDS = [
  { image: HERO_ROTATION[0], title: "BRAKKA: SEASON 7", genre: "Battle Royale · Free to play", text: "Sixty players, one shrinking island. Drop where the supply crates fall and fight your way to the final circle." },
  { image: HERO_ROTATION[1], title: "SQUAD UP ON ASHEN RIDGE", genre: "Battle Royale · Squads of four", text: "A new high-altitude map with zip lines, sheer cliffs and storms that roll in from the sea." },
  { image: HERO_ROTATION[2], title: "RANKED IS BACK", genre: "Battle Royale · Competitive", text: "Placement matches, seasonal tiers and rewards that show how far your squad has climbed." },
];

// The splash holds the focus while it shows after sign-in or sign-out, so that the focus does not fall to
// nothing between the screens (and a screen reader says "Welcome, ...").
function Splash({ welcome }: { welcome: string | null }) {
  return (
    <div class="splash" role="status" tabIndex={-1} data-landing="2" aria-labelledby="splash-brand splash-welcome">
      <div class="splash-frame">
        <KivoLogo size={72} />
      </div>
      <div class="splash-brand" id="splash-brand">KIVO GAMES</div>
      {welcome && <div class="splash-welcome" id="splash-welcome">{welcome}</div>}
      <div class="splash-line"><span /></div>
    </div>
  );
}

function Cards() {
  const [shown, setShown] = useState(0);
  // A click on a card starts the period over; hidden, the cycle stands still.
  useEffect(() => repeatWhileShown(() => setShown((n) => (n + 1) % CARDS.length), CARD_MS), [shown]);
  const card = CARDS[shown];
  return (
    <section class="signin-pictures" aria-label="Featured">
      {CARDS.map((c, i) => (
        <img key={c.image} class={`signin-hero ${i === shown ? "shown" : ""}`} src={c.image} srcSet={pictureSet(c.image)} alt="" draggable={false} />
      ))}
      <div class="signin-caption">
        <div class="signin-genre">{card.genre}</div>
        <h2>{card.title}</h2>
        <p>{card.text}</p>
      </div>
      <div class="signin-thumbs">
        {CARDS.map((c, i) => (
          <button key={c.title} type="button" class={`signin-thumb ${i === shown ? "active" : ""}`} aria-label={c.title}
            onClick={() => setShown(i)}>
            <img src={c.image} alt="" draggable={false} />
            <span>{c.title}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

// Alt+F8 shows or hides the password from the keyboard: the eye button itself takes no focus.
const REVEAL_SHORTCUT = "Alt+F8";
const ALERT_ID = "signin-alert";

export function SignIn() {
  const [phase, setPhase] = useState<Phase>(() => {
    const skipSplash = resumed.signIn;
    resumed.signIn = false;
    return skipSplash ? "ready" : "splash";
  });
  const [login, setLogin] = useState("");
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(true);
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  // A remembered session the service refused brings the player here with the reason already said.
  const [alert, setAlert] = useState<string | null>(() => takeSignInNotice(state));
  const [fieldsInvalid, setFieldsInvalid] = useState(false);
  const passwordField = useRef<HTMLInputElement>(null);
  const [failures, setFailures] = useState(0);
  const alertBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (failures > 0) return focusNextFrame(() => alertBox.current);
  }, [failures]);
  const [welcome, setWelcome] = useState<string | null>(null);
  const timers = useRef<Array<() => void>>([]);

  useEffect(() => {
    if (phase === "splash") {
      timers.current.push(delayWhileShown(() => setPhase("revealing"), REVEAL_MS));
      timers.current.push(delayWhileShown(() => setPhase("ready"), READY_MS));
    }
    return () => timers.current.forEach((cancel) => cancel());
  }, []);

  async function submit(e: Event) {
    e.preventDefault();
    if (!canSubmit(login, password, busy)) return;
    setAlert(null);
    setFieldsInvalid(false);
    setBusy(true);
    let user: UserProfile;
    try {
      user = await signIn(state, bridge, login, password, remember);
    } catch (err) {
      // The error takes the focus, and the fields are marked invalid and described by it; the next Tab
      // goes into the emptied password field. The alert and that field are new elements after each
      // failure: WebKitGTK tells assistive technology of no name or description change, and Orca says
      // nothing when the focus comes back to the field whose text it last followed.
      setAlert(errorText(err));
      setFieldsInvalid(isCredentialError(err));
      setBusy(false);
      setFailures((n) => n + 1);
      // Typed again, not edited: a field that still holds it is entered with its text selected, which a
      // screen reader says instead of the field.
      setPassword("");
      return;
    }
    setPassword("");
    setWelcome(`Welcome, ${user.username}`);
    setPhase("launching");
    timers.current.push(delayWhileShown(() => (state.session.session.value = { status: "signed-in", user }), WELCOME_MS));
  }

  async function createAccount() {
    setAlert(null);
    if (!insideLauncher()) return shell.openUrl(REGISTRATION_URL);
    try {
      await bridge.invoke("open_registration_page");
    } catch (err) {
      setAlert(errorText(err));
    }
  }

  if (phase === "splash" || phase === "launching") return <Splash welcome={welcome} />;
  return (
    <main class="signin">
      <form class="signin-form" onSubmit={submit} aria-labelledby="signin-heading">
        <div class="brand-row">
          <KivoLogo size={34} />
          <span class="brand-text">KIVO GAMES</span>
        </div>
        <h1 id="signin-heading">Sign in</h1>
        {/* Labels stand beside their fields (not around them), so each field's name is its label alone. */}
        <div class="field">
          <label class="field-label" for="signin-user">USERNAME</label>
          <input id="signin-user" type="text" autoComplete="username" placeholder="Username or email" value={login} autoFocus
            data-landing="1" aria-invalid={fieldsInvalid || undefined} aria-describedby={alert ? ALERT_ID : undefined}
            onInput={(e) => setLogin((e.target as HTMLInputElement).value)} />
        </div>
        {/* Before the password field for the keyboard (Tab from the error goes into it), shown below the
            check box. */}
        <div class="signin-alert" key={failures} id={ALERT_ID} role="alert" tabIndex={-1} ref={alertBox} aria-label={alert ?? undefined}>
          {alert}
        </div>
        <div class="field">
          <label class="field-label" for="signin-password">PASSWORD</label>
          <span class="password-row">
            <input id="signin-password" key={failures} ref={passwordField} data-focus-next={`#${ALERT_ID}`} type={showPassword ? "text" : "password"} autoComplete="current-password"
              placeholder="••••••••" aria-invalid={fieldsInvalid || undefined} aria-describedby={alert ? ALERT_ID : undefined}
              value={password} onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => e.altKey && e.key === "F8" && (e.preventDefault(), setShowPassword(!showPassword))} />
            <button type="button" class="eye" tabIndex={-1} aria-keyshortcuts={REVEAL_SHORTCUT}
              aria-label={showPassword ? "Hide password" : "Show password"}
              title={showPassword ? "Hide password" : "Show password"} onMouseDown={(e) => e.preventDefault()}
              onClick={() => setShowPassword(!showPassword)}>
              {showPassword ? <IconEyeOff /> : <IconEye />}
            </button>
          </span>
        </div>
        <label class="check">
          <input type="checkbox" checked={remember} onChange={(e) => setRemember((e.target as HTMLInputElement).checked)} />
          <span>Stay signed in</span>
        </label>
        {/* Disabled while signing in: the focus waits in the password field meanwhile. */}
        <button type="submit" class="signin-submit" aria-label="Sign in" title="Sign in" disabled={!canSubmit(login, password, busy)}
          data-focus-next="#signin-password">
          {busy ? <Spinner size={22} /> : <IconArrow size={24} />}
        </button>
        <div class="signin-foot">
          <button type="button" class="link-button" aria-describedby={alert ? ALERT_ID : undefined} onClick={createAccount}>CREATE ACCOUNT</button>
          <span class="version">{CLIENT_VERSION}</span>
        </div>
      </form>
      <Cards />
    </main>
  );
}
