// A bridge whose replies a test writes down: each command answers with a value, a function of its
// arguments, or a thrown error; every call is recorded in order.
import type { Bridge } from "../src/bridge";
import type { GameEntry } from "../src/model/types";
import { COMPILED_IN_ENTRY } from "../src/model/presentation";

type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

export class ScriptedBridge implements Bridge {
  calls: Array<{ command: string; args?: Record<string, unknown> }> = [];
  private answers = new Map<string, Answer>();

  constructor(script: Record<string, Answer> = {}) {
    this.answers.set("patcher_get_games", [COMPILED_IN_ENTRY]);
    this.answers.set("get_running_games", []);
    for (const [k, v] of Object.entries(script)) this.answers.set(k, v);
  }

  on(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  async invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push(args === undefined ? { command } : { command, args });
    if (!this.answers.has(command)) throw { kind: "other", message: `unscripted command ${command}` };
    const answer = this.answers.get(command);
    return (typeof answer === "function" ? await (answer as (a: unknown) => unknown)(args) : answer) as T;
  }

  named(command: string) {
    return this.calls.filter((c) => c.command === command);
  }
}

export function fail(message: string, kind = "other") {
  return () => {
    throw { kind, message };
  };
}

export function entry(overrides: Partial<GameEntry> = {}, manifest: Partial<GameEntry["manifest"]> = {}): GameEntry {
  return { ...COMPILED_IN_ENTRY, ...overrides, manifest: { ...COMPILED_IN_ENTRY.manifest, ...manifest } };
}
