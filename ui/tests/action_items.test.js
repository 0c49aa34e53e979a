import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { get } from "svelte/store";
import {
  ActionItemsModel,
  CitationViewer,
  editedItem,
  emptyState,
  parseCitations,
  toggledItem,
  visibleItems,
  withKeptItems,
} from "../src/lib/action_items.js";
import { CoreError } from "../src/lib/core_error.js";
import { useTransport } from "../src/lib/shell.js";
import { isStoreRefusal } from "../src/lib/store_refusal.js";
import { actionItems } from "../src/lib/stores/recording.js";
import { scriptedCore } from "./support.js";

const item = (id, fields = {}) => ({
  id,
  session_id: "m1",
  title: `Item ${id}`,
  description: null,
  assigned_to: null,
  due_date: null,
  priority: "Medium",
  status: "Pending",
  created_at: `2026-03-0${id.length}T09:00:00Z`,
  completed_at: null,
  archived: false,
  ...fields,
});

// The store's order: newest first.
const store = [
  item("aaaaaa", { due_date: "2026-03-09", priority: "Low", assigned_to: "Dana Reyes" }),
  item("aaaaa", { priority: "High", status: "Done", assigned_to: "dana" }),
  item("aaaa", { status: "Done", archived: true, priority: "High" }),
  item("aaa", { due_date: "2026-03-02", status: "InProgress", assigned_to: "Lee" }),
  item("aa", { priority: "High" }),
  item("a", { due_date: "2026-03-05", priority: "Other" }),
];

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
afterEach(() => {
  useTransport(null);
  actionItems.set([]);
  vi.restoreAllMocks();
});

test.each([
  [{}, ["aaaaaa", "aaaaa", "aaa", "aa", "a"]],
  [{ status: "archived" }, ["aaaa"]],
  [{ status: "done" }, ["aaaaa"]],
  [{ status: "in_progress" }, ["aaa"]],
  [{ status: "pending" }, ["aaaaaa", "aa", "a"]],
  [{ priority: "high" }, ["aaaaa", "aa"]],
  [{ assignee: "DANA" }, ["aaaaaa", "aaaaa"]],
  [{ assignee: "   " }, ["aaaaaa", "aaaaa", "aaa", "aa", "a"]],
  [{ assignee: " reyes" }, ["aaaaaa"]],
  // Undated items last, in the store's order.
  [{ sort: "due_date" }, ["aaa", "a", "aaaaaa", "aaaaa", "aa"]],
  // Unknown priorities rank as Medium; ties keep the store's order.
  [{ sort: "priority" }, ["aaaaa", "aa", "aaa", "a", "aaaaaa"]],
  [{ sort: "created_at", status: "archived" }, ["aaaa"]],
])("visible list for %o", (filters, ids) => {
  expect(visibleItems(store, filters).map((i) => i.id)).toEqual(ids);
});

test("empty states", () => {
  expect(emptyState([], "all")).toEqual({ title: "No action items", line: "Generate a meeting summary to capture action items." });
  expect(emptyState([item("a")], "archived")).toEqual({
    title: "No archived action items",
    line: "Completed items you archive will appear here.",
  });
  expect(emptyState([item("a"), item("b", { archived: true })], "archived").line).toBe("No items match current filters.");
  expect(emptyState([item("a")], "done").line).toBe("No items match current filters.");
});

test("toggling and editing build the record the core stores", () => {
  const now = new Date(Date.UTC(2026, 2, 4, 10, 0, 0, 5));
  expect(toggledItem(item("a", { status: "Done", completed_at: "x" }), now)).toMatchObject({ status: "Pending", completed_at: null });
  expect(toggledItem(item("a", { status: "InProgress" }), now)).toMatchObject({
    status: "Done",
    completed_at: "2026-03-04T10:00:00.005Z",
  });
  expect(editedItem(item("a"), "title", "")).toMatchObject({ title: "" });
  expect(editedItem(item("a", { assigned_to: "Lee" }), "assigned_to", "")).toMatchObject({ assigned_to: null });
  expect(editedItem(item("a"), "due_date", "")).toMatchObject({ due_date: null });
  expect(editedItem(item("a"), "due_date", "2026-04-01")).toMatchObject({ due_date: "2026-04-01" });
});

test("a kept change is what the list shows, and the next change is built on it", () => {
  const stored = [item("a1", { title: "Send figures" }), item("a2")];
  const kept = [{ sessionId: "m1", field: "action-item:a1", kind: "action-item", value: { ...stored[0], title: "Send the figures" } }];
  const shown = withKeptItems(stored, kept);
  expect(shown[0]).toMatchObject({ title: "Send the figures", notSavedYet: true });
  expect(shown[1]).toBe(stored[1]);
  // The next change carries the kept title, and none of the page's own marks.
  const done = toggledItem(shown[0], new Date("2026-03-09T10:00:00Z"));
  expect(done).toMatchObject({ title: "Send the figures", status: "Done" });
  expect(done).not.toHaveProperty("notSavedYet");
  expect(editedItem(shown[0], "assigned_to", "Dana")).toMatchObject({ title: "Send the figures", assigned_to: "Dana" });
  expect(withKeptItems(stored, [])).toBe(stored);
});

test("citations leave the text and become one chip per segment, labelled by the last citation", () => {
  expect(parseCitations("Send the deck [0:05](#segment-s1) to Lee\t[0:07](#segment-s_2) then [0:09](#segment-s1).")).toEqual({
    text: "Send the deck to Lee then.",
    chips: [
      { id: "s1", label: "0:09" },
      { id: "s_2", label: "0:07" },
    ],
  });
  expect(parseCitations(" [1:02:03](#segment-x-1) ")).toEqual({ text: "", chips: [{ id: "x-1", label: "1:02:03" }] });
  // Not a time label, or not a segment target: left as text.
  expect(parseCitations("[5](#segment-a) [1:2](#other-a)").chips).toEqual([]);
});

test("chip A then chip B shows B even when A answers last; a second click closes", async () => {
  const answers = {};
  const core = scriptedCore({
    get_citation_source: ({ segmentId }) => new Promise((resolve) => (answers[segmentId] = resolve)),
  });
  const viewer = new CitationViewer({ sessionId: "m1" });
  const a = viewer.toggle("A");
  expect(viewer.passage).toBe("Loading transcript…");
  const b = viewer.toggle("B");
  answers.B({ text: "B's passage" });
  await b;
  answers.A({ text: "A's passage" });
  await a;
  expect(viewer.openId).toBe("B");
  expect(viewer.passage).toBe("B's passage");
  expect(core.calls).toEqual([
    ["get_citation_source", { sessionId: "m1", segmentId: "A" }],
    ["get_citation_source", { sessionId: "m1", segmentId: "B" }],
  ]);
  await viewer.toggle("B");
  expect(viewer.openId).toBe(null);
  const missing = viewer.toggle("C");
  answers.C(null);
  await missing;
  expect(viewer.passage).toBe("This source passage is no longer available.");
});

test("an edit the busy store refused comes back with its kind, for the screen's retry", async () => {
  const stored = [item("a", { title: "Stored title" })];
  const busy = "Failed to update action item: Another program is using the meeting database. Wait for it to finish, then try again.";
  scriptedCore({ get_action_items: () => stored, update_action_item: () => Promise.reject(new CoreError(busy, "store-busy")) });
  const refusal = await new ActionItemsModel().commitEdit(stored[0], "title", "Typed title");
  expect(String(refusal)).toBe(busy);
  expect(isStoreRefusal(refusal)).toBe(true);
});

test("a refused change shows its text as well as the console, and the list reloads", async () => {
  const stored = [item("a", { title: "Stored title" })];
  const core = scriptedCore({
    get_action_items: () => stored,
    get_sessions: () => [{ id: "m1", title: "Weekly" }],
    update_action_item: () => Promise.reject("Failed to update action item: database is locked"),
    delete_action_item: () => Promise.reject("Failed to delete action item: disk I/O error"),
  });
  const model = new ActionItemsModel();
  await model.load();
  expect(model.loading).toBe(false);
  expect(model.meetingsById.get("m1").title).toBe("Weekly");

  // An edit's refusal is the screen's to show beside the box it keeps open.
  expect(await model.commitEdit(stored[0], "title", "Typed title")).toBe("Failed to update action item: database is locked");
  expect(model.error).toBe("");
  expect(console.error).toHaveBeenCalledWith("Failed to save edit:", "Failed to update action item: database is locked");
  expect(get(actionItems)[0].title).toBe("Stored title");
  for (const [run, consoleText] of [
    [() => model.toggle(stored[0]), "Failed to toggle status:"],
    [() => model.setPriority(stored[0], "High"), "Failed to update priority:"],
  ]) {
    model.error = "";
    await run();
    expect(model.error).toBe("Failed to update action item: database is locked");
    expect(console.error).toHaveBeenCalledWith(consoleText, "Failed to update action item: database is locked");
  }
  await model.remove("a");
  expect(model.error).toBe("Failed to delete action item: disk I/O error");
  expect(core.calls.filter(([c]) => c === "get_action_items")).toHaveLength(5);
});

test("archive: one request per item, the store changed in place, the notice; a refusal reloads", async () => {
  let release;
  actionItems.set([item("a", { status: "Done" })]);
  const core = scriptedCore({
    set_action_item_archived: ({ archived }) =>
      archived ? new Promise((resolve) => (release = resolve)) : Promise.reject("This action item could not be found."),
    get_action_items: () => [item("a", { status: "Done" })],
    get_sessions: () => [],
  });
  const model = new ActionItemsModel();
  const first = model.archive(get(actionItems)[0]);
  await model.archive(get(actionItems)[0]);
  expect(model.archiving.has("a")).toBe(true);
  release(null);
  await first;
  expect(model.archiving.size).toBe(0);
  expect(get(actionItems)[0].archived).toBe(true);
  expect(model.notice).toBe("Action item archived. Find it under Archived.");
  expect(core.calls.filter(([c]) => c === "set_action_item_archived")).toHaveLength(1);
  expect(core.calls.some(([c]) => c === "get_action_items")).toBe(false);

  await model.archive(get(actionItems)[0]);
  expect(model.notice).toBe("");
  expect(model.error).toBe("This action item could not be found.");
  expect(get(actionItems)[0].archived).toBe(false);
});
