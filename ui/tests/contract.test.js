// The interface's side of the contract with the core (contract/core_interface.json, which the
// core's suite compares with its command table): every command the client modules send, with
// the keys they send, is one the core has.
import { readFileSync } from "node:fs";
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

test("the scripted core refuses a command, an argument key or an event the core does not have", async () => {
  scriptedCore({ get_summary: "summary" });
  await expect(client.getSummary("m1")).resolves.toBe("summary");
  const refused = [
    [["get_summary", { meetingId: "m1" }], "command get_summary has no argument meetingId"],
    [["get_summaries", {}], "command get_summaries is not in the contract"],
  ];
  for (const [[command, args], why] of refused) await expect(invoke(command, args)).rejects.toThrow(why);
  expect(refusals.splice(0)).toEqual(refused.map(([, why]) => why));
  expect(() => scriptedCore().emit("recording-saved", {})).toThrow("event recording-saved is not in the contract");
});

test("every command the client modules send is in the contract, with the keys they send", async () => {
  const { calls } = scriptedCore();
  for (const exports of Object.values(modules)) {
    for (const operation of Object.values(exports)) {
      if (typeof operation !== "function") continue;
      try {
        await operation("a", "b", "c", "d", "e");
      } catch {
        // An operation that reads its answer fails on the scripted core's null; what it sent counts.
      }
    }
  }
  expect(refusals.splice(0)).toEqual([]);
  const sent = new Set(calls.map(([command]) => command));
  for (const [file] of Object.entries(modules))
    for (const command of namedCommands(file)) expect(sent.has(command), `${file} sends ${command}`).toBe(true);
});
