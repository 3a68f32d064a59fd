import { describe, expect, it } from "vitest";
import { signIn, signOut } from "../src/flows/session";
import { createState } from "../src/state/stores";
import { fail, ScriptedBridge } from "./scriptedBridge";

const user = { username: "demo" };

function signedIn() {
  const s = createState();
  s.session.session.value = { status: "signed-in", user: user as never };
  return s;
}

// A reply the test gives when it chooses.
function held() {
  let answer: (value: unknown) => void = () => undefined;
  const reply = new Promise((resolve) => (answer = resolve));
  return { reply: () => reply, answer: (value: unknown = null) => answer(value) };
}

it("sends the trimmed user name and the password as typed", async () => {
  const bridge = new ScriptedBridge({ auth_login: user });
  await signIn(createState(), bridge, "  demo ", "  pass  ", true);
  expect(bridge.calls[0].args).toEqual({ login: "demo", password: "  pass  ", remember: true });
});

describe("sign-out", () => {
  it("shows the sign-in screen before the core answers, and a second press sends nothing more", async () => {
    const s = signedIn();
    const logout = held();
    const bridge = new ScriptedBridge({ auth_logout: logout.reply });
    const first = signOut(s, bridge);
    expect(s.session.session.value).toEqual({ status: "signed-out" });
    const second = signOut(s, bridge);
    logout.answer();
    await Promise.all([first, second]);
    expect(bridge.named("auth_logout")).toHaveLength(1);
    await signOut(s, bridge);
    expect(bridge.named("auth_logout")).toHaveLength(2);
  });

  it.each([
    ["fails", fail("Device or resource busy", "io")],
    ["is refused", () => Promise.reject("Bridge refused the call (HTTP 503).")],
  ])("stays signed out when the core's sign-out %s", async (_, answer) => {
    const s = signedIn();
    await signOut(s, new ScriptedBridge({ auth_logout: answer }));
    expect(s.session.session.value).toEqual({ status: "signed-out" });
    expect(s.session.signingOut).toBeNull();
  });

  it("holds a sign-in until the sign-out before it has reached the core", async () => {
    const s = signedIn();
    const logout = held();
    const bridge = new ScriptedBridge({ auth_logout: logout.reply, auth_login: user });
    void signOut(s, bridge);
    const signingIn = signIn(s, bridge, "demo", "pass", true);
    await Promise.resolve();
    expect(bridge.calls.map((c) => c.command)).toEqual(["auth_logout"]);
    logout.answer();
    await signingIn;
    expect(bridge.calls.map((c) => c.command)).toEqual(["auth_logout", "auth_login"]);
  });
});
