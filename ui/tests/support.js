// A scripted core behind the shell module, and a local storage for Node.
import { useTransport } from "../src/lib/shell.js";

// A core whose answers may be functions of the arguments, with events the test can send.
export function scriptedCore(answers = {}) {
  const calls = [];
  const listeners = [];
  useTransport({
    async invoke(command, args) {
      calls.push([command, args]);
      const answer = answers[command];
      return typeof answer === "function" ? answer(args) : (answer ?? null);
    },
    listen(event, handler) {
      const entry = { event, handler };
      listeners.push(entry);
      return () => listeners.splice(listeners.indexOf(entry), 1);
    },
  });
  // A listener of every event (event null) hears them all.
  const emit = (event, payload) =>
    listeners.filter((l) => l.event === event || l.event === null).forEach((l) => l.handler({ event, payload }));
  return { calls, emit, listeners };
}

// As scriptedCore, for tests that only look at the commands sent.
export const fakeCore = (answers = {}) => scriptedCore(answers).calls;

export class MemoryStorage {
  #items = new Map();
  get length() {
    return this.#items.size;
  }
  key(i) {
    return [...this.#items.keys()][i] ?? null;
  }
  getItem(key) {
    return this.#items.has(key) ? this.#items.get(key) : null;
  }
  setItem(key, value) {
    this.#items.set(key, String(value));
  }
  removeItem(key) {
    this.#items.delete(key);
  }
}

// A meeting record with the fields the stores read.
export const meeting = (id, started_at, status = "ready") => ({ id, started_at, status, title: `Meeting ${id}` });
