import { afterEach, beforeEach, expect, test } from "vitest";
import {
  AssistantDraftModel,
  DefaultAppsModel,
  exportJson,
  readRecovery,
  recoveryKey,
  statusLabel,
  taskText,
  withRecovered,
  writeRecovery,
} from "../src/lib/outcomes.js";
import { CoreError } from "../src/lib/core_error.js";
import { useTransport } from "../src/lib/shell.js";
import { clearMeetingDrafts } from "../src/lib/stores/drafts.js";
import { MemoryStorage, outcomeDraft, scriptedCore } from "./support.js";

const draft = outcomeDraft;

beforeEach(() => {
  globalThis.localStorage = new MemoryStorage();
});
afterEach(() => {
  useTransport(null);
  delete globalThis.localStorage;
});

test("the JSON export: version first, then the twelve keys in the record's order, two-space indent", () => {
  const shuffled = Object.fromEntries(Object.entries(draft()).reverse());
  const text = exportJson({ ...shuffled, extra: "left out" });
  expect(Object.keys(JSON.parse(text))).toEqual([
    "version",
    "id",
    "session_id",
    "action_item_id",
    "channel",
    "recipient",
    "subject",
    "body",
    "due_date",
    "status",
    "revision",
    "created_at",
    "updated_at",
  ]);
  expect(text.split("\n").slice(0, 3)).toEqual(["{", '  "version": 1,', '  "id": "0f1e2d3c-aaaa-4bbb-8ccc-000000000001",']);
});

test("task text names the meeting, or its id when the title is missing or empty", () => {
  const d = draft({ channel: "task", body: "Body line" });
  expect(taskText(d, [{ id: "m1", title: "Weekly" }])).toBe("# Send the deck\n\nBody line\n\nSource meeting: Weekly");
  expect(taskText(d, [{ id: "m1", title: "" }])).toBe("# Send the deck\n\nBody line\n\nSource meeting: m1");
  expect(taskText(d, [])).toBe("# Send the deck\n\nBody line\n\nSource meeting: m1");
});

test("status labels", () => {
  expect(["draft", "prepared", "completed", "discarded", "odd"].map(statusLabel)).toEqual([
    "Draft",
    "Prepared",
    "Completed",
    "Archived",
    "odd",
  ]);
});

test("a recovery copy of the same revision applies; another revision is a conflict; a deleted meeting's is gone", () => {
  expect(readRecovery(draft())).toEqual({});
  writeRecovery(draft({ subject: "Typed", revision: 2 }));
  const same = readRecovery(draft());
  expect(same.apply.subject).toBe("Typed");
  expect(withRecovered(draft(), same.apply)).toEqual(draft({ subject: "Typed" }));
  expect(readRecovery(draft({ revision: 3 })).conflict.subject).toBe("Typed");
  expect(readRecovery(draft({ session_id: "m2" }))).toEqual({});
  localStorage.setItem(recoveryKey(draft().id), "{broken");
  expect(readRecovery(draft())).toEqual({});
  writeRecovery(draft({ subject: "Typed" }));
  clearMeetingDrafts("m1");
  expect(localStorage.getItem(recoveryKey(draft().id))).toBe(null);
});

test("selecting another draft while the assistant writes cancels that request; a cancel shows nothing", async () => {
  let finish;
  const core = scriptedCore({
    get_settings: { ai: { assistant_client: "claude" } },
    get_meeting_cloud_controls: { mode: "manual" },
    generate_assistant_draft: () => new Promise((_, reject) => (finish = reject)),
  });
  const panel = new AssistantDraftModel({ draftId: "d1", sessionId: "m1" });
  await panel.start();
  expect(panel.client).toBe("claude");
  const writing = panel.write(false);
  expect(panel.running).toBe(true);
  panel.close();
  finish(new CoreError("Draft canceled.", "canceled"));
  await writing;
  expect(panel.error).toBe("");
  expect(core.calls.slice(2)).toEqual([
    ["generate_assistant_draft", { draftId: "d1", client: "claude" }],
    ["cancel_assistant_draft", { draftId: "d1" }],
  ]);
  // A closed idle panel sends nothing.
  const idle = new AssistantDraftModel({ draftId: "d2", sessionId: "m1" });
  idle.close();
  expect(core.calls.filter(([c]) => c === "cancel_assistant_draft")).toHaveLength(1);
});

test("a canceled draft shows nothing while the panel stays open, in whatever words the core says it", async () => {
  let answer;
  scriptedCore({
    get_settings: { ai: {} },
    get_meeting_cloud_controls: { mode: "manual" },
    generate_assistant_draft: () => Promise.reject(answer),
  });
  const panel = new AssistantDraftModel({ draftId: "d1", sessionId: "m1" });
  await panel.start();
  answer = new CoreError("The draft was stopped.", "canceled");
  await panel.write(false);
  expect(panel.error).toBe("");
  answer = "Draft canceled.";
  await panel.write(false);
  expect(panel.error).toBe("Draft canceled.");
});

test("the assistant panel: local-only meetings, failures, the fallback client and a used suggestion", async () => {
  scriptedCore({
    get_settings: { ai: {} },
    get_meeting_cloud_controls: ({ sessionId }) => ({ mode: sessionId === "local" ? "local_only" : "manual" }),
    generate_assistant_draft: () => Promise.reject("Connect ChatGPT or Claude in Connections first."),
  });
  const local = new AssistantDraftModel({ draftId: "d1", sessionId: "local" });
  await local.start();
  expect(local.localOnly).toBe(true);
  const panel = new AssistantDraftModel({ draftId: "d1", sessionId: "m1" });
  await panel.start();
  expect(panel.client).toBe("chatgpt");
  await panel.write(false);
  expect(panel.error).toBe("Connect ChatGPT or Claude in Connections first.");
  panel.suggestion = { subject: "S", body: "B" };
  const applied = [];
  panel.use(true, (s) => applied.push(s));
  expect(applied).toEqual([]);
  panel.use(false, (s) => applied.push(s));
  expect(applied).toEqual([{ subject: "S", body: "B" }]);
  expect(panel.suggestion).toBe(null);

  scriptedCore({ get_settings: () => Promise.reject("no"), get_meeting_cloud_controls: {} });
  const broken = new AssistantDraftModel({ draftId: "d1", sessionId: "m1" });
  await broken.start();
  expect([broken.client, broken.error]).toEqual([null, "Could not load AI drafting settings."]);
});

test("default apps: a stored choice survives, a refused choice puts the old one back", async () => {
  const core = scriptedCore({
    get_outcome_apps: {
      email: { selected: "mail-a.desktop", apps: [{ id: "mail-a.desktop", name: "Mail A" }] },
      calendar: { selected: null, apps: [] },
    },
    set_outcome_app: ({ appId }) =>
      appId === "gone.desktop"
        ? Promise.reject("Your preferred email app is unavailable. Choose an email app in Settings → Default apps.")
        : null,
  });
  const chooser = new DefaultAppsModel();
  await chooser.load();
  expect(await chooser.choose("email", "")).toBe("");
  expect(chooser.options.email.selected).toBe(null);
  expect(await chooser.choose("email", "mail-a.desktop")).toBe("mail-a.desktop");
  expect(await chooser.choose("email", "gone.desktop")).toBe("mail-a.desktop");
  expect(chooser.error).toBe("Your preferred email app is unavailable. Choose an email app in Settings → Default apps.");
  expect(core.calls.slice(1)).toEqual([
    ["set_outcome_app", { channel: "email", appId: null }],
    ["set_outcome_app", { channel: "email", appId: "mail-a.desktop" }],
    ["set_outcome_app", { channel: "email", appId: "gone.desktop" }],
  ]);

  scriptedCore({ get_outcome_apps: () => Promise.reject("no") });
  const failing = new DefaultAppsModel();
  await failing.load();
  expect(failing.error).toBe("Could not load the available email and calendar apps.");
});
