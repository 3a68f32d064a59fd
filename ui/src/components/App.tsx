import { useEffect } from "preact/hooks";
import { bridge, state } from "../app";
import { errorText, shell } from "../bridge";
import { resumed } from "../flows/resume";
import { restoreSession } from "../flows/session";
import { KivoLogo } from "./icons";
import { MainScreen } from "./MainScreen";
import { SignIn } from "./SignIn";
import { ResizeGrips, TitleBar } from "./TitleBar";

// Once per page: offer a launcher update (installed without asking), then restore the session.
async function startUp() {
  try {
    const update = await shell.checkUpdate();
    if (update.available) {
      console.log(`Kivo Client update available: v${update.version}`);
      await shell.installUpdate();
    }
  } catch (e) {
    console.log("Update check completed/skipped:", errorText(e));
  }
}

export function App() {
  useEffect(() => {
    let gone = false;
    // A resumed page is the same page to the player: its update check was done when it first started.
    if (!resumed.active) void startUp();
    void restoreSession(state, {
      invoke: (command, args) =>
        bridge.invoke(command, args).then((v) => (gone ? new Promise<never>(() => undefined) : v)) as never,
    });
    return () => {
      gone = true;
    };
  }, []);

  const session = state.session.session.value;
  return (
    <div class="app">
      <TitleBar />
      <ResizeGrips />
      {session.status === "checking" && (
        <div class="checking">
          <KivoLogo size={80} />
        </div>
      )}
      {session.status === "signed-out" && <SignIn />}
      {session.status === "signed-in" && <MainScreen user={session.user} />}
    </div>
  );
}
