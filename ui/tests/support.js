// A scripted core behind the shell module, and a local storage for Node.
import contract from "../../contract/core_interface.json";
import { CoreError } from "../src/lib/core_error.js";
import { useTransport } from "../src/lib/shell.js";

// Whether a value is of an argument type the contract names, as the core's decoder checks it.
const isText = (value) => typeof value === "string";
const ARG_TYPES = {
  text: isText,
  integer: (value) => Number.isSafeInteger(value),
  uint32: (value) => Number.isInteger(value) && value >= 0 && value <= 0xffffffff,
  boolean: (value) => typeof value === "boolean",
  "text-array": (value) => Array.isArray(value) && value.every(isText),
  "text-pair": (value) => Array.isArray(value) && value.length === 2 && value.every(isText),
  record: (value) => typeof value === "object" && value !== null && !Array.isArray(value),
  "assistant-client": (value) => value === "chatgpt" || value === "claude",
  "outcome-channel": (value) => value === "email" || value === "calendar",
};

// What the core's command table refuses: a command the contract does not have, an argument key
// it does not have, a required key left out (or null), and a value of another type. With
// `types: false` only the keys count (for calls made with placeholder values). The shell's own
// commands ("plugin:...") are the shell's, not the core's.
export function contractRefusal(command, args, { types = true } = {}) {
  if (command.startsWith("plugin:")) return null;
  const declared = contract.commands[command];
  if (!declared) return `command ${command} is not in the contract`;
  const given = Object.fromEntries(Object.entries(args ?? {}).filter(([, value]) => value !== undefined));
  const unknown = Object.keys(given).filter((key) => !declared.args.some((arg) => arg.key === key));
  if (unknown.length) return `command ${command} has no argument ${unknown.join(", ")}`;
  for (const { key, type, required } of declared.args) {
    const value = given[key];
    if (value === undefined || value === null) {
      if (required) return `command ${command} lacks its required argument ${key}`;
    } else if (types && !ARG_TYPES[type](value)) {
      return `command ${command} has argument ${key} of another type than ${type}`;
    }
  }
  return null;
}

// What the core could not answer or send: a failure of a kind it has no name for, an event it
// does not have, or an object payload with a key the event's line does not name.
export function kindRefusal(error) {
  if (error instanceof CoreError && !contract.values["error-kinds"].includes(error.kind))
    return `error kind ${error.kind} is not in the contract`;
  return null;
}
export function eventRefusal(event, payload) {
  if (!contract.events.includes(event)) return `event ${event} is not in the contract`;
  if (payload !== null && typeof payload === "object" && !Array.isArray(payload)) {
    const keys = contract.payloads[event] ?? [];
    const unknown = Object.keys(payload).filter((key) => !keys.includes(key));
    if (unknown.length) return `event ${event} has no payload key ${unknown.join(", ")}`;
  }
  return null;
}

// Every refusal of the scripted cores, until a test takes them (tests/contract_guard.js fails the
// test that caused one, even where the code under test swallowed the error).
export const refusals = [];

// A core whose answers may be functions of the arguments, with events the test can send. It
// refuses what the core's command table would, and an event the core never sends, to send or
// to listen for. `options` go to contractRefusal.
export function scriptedCore(answers = {}, options = {}) {
  const calls = [];
  const listeners = [];
  useTransport({
    async invoke(command, args) {
      const refusal = contractRefusal(command, args, options);
      if (refusal) {
        refusals.push(refusal);
        throw new Error(refusal);
      }
      calls.push([command, args]);
      const answer = answers[command];
      // A failure the script answers with carries only a kind the core has.
      const refuseKind = (error) => {
        const kind = kindRefusal(error);
        if (kind) refusals.push(kind);
        throw kind ? new Error(kind) : error;
      };
      let value;
      try {
        value = typeof answer === "function" ? answer(args) : (answer ?? null);
      } catch (error) {
        refuseKind(error);
      }
      return value instanceof Promise ? value.catch(refuseKind) : value;
    },
    listen(event, handler) {
      if (event !== null && !contract.events.includes(event)) refusals.push(`event ${event} is not in the contract`);
      const entry = { event, handler };
      listeners.push(entry);
      return () => listeners.splice(listeners.indexOf(entry), 1);
    },
  });
  // A listener of every event (event null) hears them all.
  const emit = (event, payload) => {
    const refusal = eventRefusal(event, payload);
    if (refusal) throw new Error(refusal);
    listeners.filter((l) => l.event === event || l.event === null).forEach((l) => l.handler({ event, payload }));
  };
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

// An outcome draft as the core answers it, the fields given taking the place of its own.
export const outcomeDraft = (fields = {}) => ({
  id: "0f1e2d3c-aaaa-4bbb-8ccc-000000000001",
  session_id: "m1",
  action_item_id: "a1",
  channel: "email",
  recipient: "lee@example.com",
  subject: "Send the deck",
  body: "Hi Lee",
  due_date: null,
  status: "draft",
  revision: 2,
  created_at: "2026-03-01T09:00:00Z",
  updated_at: "2026-03-01T09:05:00Z",
  ...fields,
});
