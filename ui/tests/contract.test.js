// The interface's side of the contract with the core (contract/core_interface.json, which the
// core's suite compares with its command table): every command the client modules send, with
// the keys they send, is one the core has.
import { readFileSync } from "node:fs";
import contract from "../../contract/core_interface.json";
import { afterEach, expect, test } from "vitest";
import * as client from "../src/lib/client.js";
import * as connectionCommands from "../src/lib/connection_commands.js";
import * as settingsClient from "../src/lib/settings_client.js";
import { invoke, useTransport } from "../src/lib/shell.js";
import { refusals, scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

const modules = {
  "client.js": client,
  "connection_commands.js": connectionCommands,
  "settings_client.js": settingsClient,
};

// The commands a module's source names in its invoke calls.
function namedCommands(file) {
  const source = readFileSync(new URL(`../src/lib/${file}`, import.meta.url), "utf8");
  return [...source.matchAll(/invoke\(\s*"([^"]+)"/g)].map((match) => match[1]);
}

test("the scripted core refuses a command, an argument key, a missing or mistyped argument or an event the core does not have", async () => {
  scriptedCore({ get_summary: "summary", rename_session: null, get_sessions: [] });
  await expect(client.getSummary("m1")).resolves.toBe("summary");
  // Optional keys may be left out or null; required ones may not.
  await expect(invoke("get_sessions", {})).resolves.toEqual([]);
  await expect(invoke("get_sessions", { limit: 5, before: null })).resolves.toEqual([]);
  const refused = [
    [["get_summary", { meetingId: "m1" }], "command get_summary has no argument meetingId"],
    [["get_summaries", {}], "command get_summaries is not in the contract"],
    [["rename_session", { sessionId: "m1" }], "command rename_session lacks its required argument newTitle"],
    [["rename_session", { sessionId: "m1", newTitle: null }], "command rename_session lacks its required argument newTitle"],
    [["rename_session", { sessionId: "m1", newTitle: 7 }], "command rename_session has argument newTitle of another type than text"],
    [["get_sessions", { limit: -1 }], "command get_sessions has argument limit of another type than uint32"],
    [["get_sessions", { before: ["a"] }], "command get_sessions has argument before of another type than text-pair"],
    [["set_diagnostics_consent", { enabled: "yes" }], "command set_diagnostics_consent has argument enabled of another type than boolean"],
  ];
  for (const [[command, args], why] of refused) await expect(invoke(command, args)).rejects.toThrow(why);
  expect(refusals.splice(0)).toEqual(refused.map(([, why]) => why));
  expect(() => scriptedCore().emit("recording-saved", {})).toThrow("event recording-saved is not in the contract");
});

// Calls every operation of the modules with placeholder texts, so only the keys count: the ones
// sent must be the contract's, and every required one must be sent. Returns the calls and what
// the scripted core refused.
async function sendEveryOperation(modulesByFile) {
  const { calls } = scriptedCore({}, { types: false });
  for (const exports of Object.values(modulesByFile)) {
    for (const operation of Object.values(exports)) {
      if (typeof operation !== "function") continue;
      try {
        await operation("a", "b", "c", "d", "e");
      } catch {
        // An operation that reads its answer fails on the scripted core's null; what it sent counts.
      }
    }
  }
  return { calls, refused: refusals.splice(0) };
}

test("every command the client modules send is in the contract, with the keys they send", async () => {
  const { calls, refused } = await sendEveryOperation(modules);
  expect(refused).toEqual([]);
  const sent = new Set(calls.map(([command]) => command));
  for (const [file] of Object.entries(modules))
    for (const command of namedCommands(file)) expect(sent.has(command), `${file} sends ${command}`).toBe(true);
});

// The walk above fails on a client operation that leaves out a required key: shown with a copy
// of renameSession that forgets the new title, beside one that sends it.
test("a client call that drops a required key is refused", async () => {
  const forgetful = { renameSession: (sessionId) => invoke("rename_session", { sessionId }) };
  expect((await sendEveryOperation({ "forgetful.js": forgetful })).refused).toEqual([
    "command rename_session lacks its required argument newTitle",
  ]);
  expect((await sendEveryOperation({ "client.js": { renameSession: client.renameSession } })).refused).toEqual([]);
});

// The values the interface branches on are the ones the core names (the contract's `values`,
// which the core's suite holds its enumerations to): a name changed on one side only fails here
// or there.
test("the interface branches only on error kinds, kept edit kinds and model reasons the core names", async () => {
  const { KINDS } = await import("../src/lib/core_error.js");
  const { KEPT_EDIT_NAMES } = await import("../src/lib/stores/kept_edits.js");
  const { UNUSED_REASONS } = await import("../src/lib/onboarding.js");
  const values = contract.values;
  for (const kind of Object.values(KINDS)) expect(values["error-kinds"]).toContain(kind);
  expect(Object.keys(KEPT_EDIT_NAMES).sort()).toEqual([...values["kept-edit-kinds"]].sort());
  for (const reason of Object.values(UNUSED_REASONS)) expect(values["unused-model-reasons"]).toContain(reason);
});

test("the scripted core refuses a failure of a kind and an event payload key the core does not have", async () => {
  const { CoreError } = await import("../src/lib/core_error.js");
  const core = scriptedCore({
    get_summary: () => Promise.reject(new CoreError("gone", "meeting-vanished")),
    rename_session: () => {
      throw new CoreError("busy", "store-busy");
    },
  });
  await expect(client.getSummary("m1")).rejects.toThrow("error kind meeting-vanished is not in the contract");
  await expect(invoke("rename_session", { sessionId: "m1", newTitle: "x" })).rejects.toMatchObject({ kind: "store-busy" });
  expect(() => core.emit("audio-device-info", { sessionId: "m1", micLost: true })).toThrow(
    "event audio-device-info has no payload key micLost",
  );
  expect(() => core.emit("audio-device-info", { sessionId: "m1", microphoneLost: true })).not.toThrow();
  expect(refusals.splice(0)).toEqual(["error kind meeting-vanished is not in the contract"]);
});
