// The official protocol client against the real bridge: `node check.mjs <quorla> <data folder>`.
// The test seeded the folder with the shared meetings "alpha" (3 segments) and "beta", the
// unshared "private", the bridge on and drafts allowed. Half-way the script prints
// "unshare beta" and waits for a line on its input, while the test unshares that meeting
// through the store. Prints "ok" at the end; any failed check exits non-zero.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import readline from "node:readline";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const [binary, dataDir] = process.argv.slice(2);
const input = readline.createInterface({ input: process.stdin });
const nextInputLine = () => new Promise((resolve) => input.once("line", resolve));

const transport = new StdioClientTransport({ command: binary, args: ["--mcp", "--data-dir", dataDir] });
const client = new Client({ name: "quorla-bridge-check", version: "1.0.0" });
await client.connect(transport);

assert.deepEqual(client.getServerVersion(), { name: "quorla-meetings", title: "Quorla", version: "0.1.3" });
const { tools } = await client.listTools();
// The tools' names in the order of the reviewed tool list, which the core's golden test holds.
const reviewed = JSON.parse(readFileSync(new URL("../fixtures/bridge/tools_list.json", import.meta.url), "utf8"));
assert.deepEqual(
  tools.map((t) => t.name),
  reviewed.tools.map((t) => t.name),
);

// A successful result: not an error, and its text is its structured value written out.
function value(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}
function refusal(result) {
  assert.equal(result.isError, true, JSON.stringify(result));
  assert.equal(result.structuredContent, undefined);
  return result.content[0].text;
}
const call = (name, args) => client.callTool({ name, arguments: args });

const listed = value(await call("list_meetings", {}));
assert.deepEqual(listed.meetings.map((m) => m.id), ["beta", "alpha"]);
assert.equal(listed.limit, 100);
assert.deepEqual(Object.keys(listed.meetings[0]), ["id", "title", "started_at", "ended_at", "status"]);

const found = value(await call("search_meetings", { query: "budget" }));
assert.deepEqual(found.results.map((r) => r.meeting.id), ["alpha"]);

const page = value(await call("get_meeting", { session_id: "alpha", limit: 2 }));
assert.deepEqual(page.transcript.map((s) => s.id), ["s000", "s001"]);
assert.equal(page.total_segments, 3);
assert.equal(page.next_offset, 2);
const rest = value(await call("get_meeting", { session_id: "alpha", offset: 2, limit: 2 }));
assert.deepEqual(rest.transcript.map((s) => s.id), ["s002"]);
assert.equal(rest.next_offset, null);

const activity = value(await call("get_activity_insights", { days: 7 }));
assert.equal(activity.days, 7);
assert.equal(activity.daily.length, 7);

const proposal = { session_id: "alpha", channel: "task", subject: "Book the room", body: "", idempotency_key: "k-1" };
const first = value(await call("propose_outcome", proposal));
assert.equal(first.delivery, "Unsent. Requires review in Quorla.");
assert.equal(value(await call("propose_outcome", proposal)).draft.id, first.draft.id);

assert.equal(refusal(await call("get_meeting", { session_id: "private" })), "This meeting is not shared with assistants.");
assert.equal(refusal(await call("get_meeting", { session_id: "alpha", limit: 0 })), "limit must be 1–100");

await assert.rejects(call("no_such_tool", {}), (e) => e instanceof McpError && e.code === -32602);

assert.equal(value(await call("get_meeting", { session_id: "beta" })).meeting.id, "beta");
console.log("unshare beta");
await nextInputLine();
assert.equal(refusal(await call("get_meeting", { session_id: "beta" })), "This meeting is not shared with assistants.");
assert.deepEqual(value(await call("list_meetings", {})).meetings.map((m) => m.id), ["alpha"]);

await client.close();
input.close();
console.log("ok");
