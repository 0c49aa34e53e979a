// The outcomes screen's model, driven as the screen drives it, over a scripted core.
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { CoreError } from "../src/lib/core_error.js";
import { recoveryKey } from "../src/lib/outcomes.js";
import { OutcomesModel } from "../src/lib/outcomes_screen.svelte.js";
import { useTransport } from "../src/lib/shell.js";
import { keptEdits, noteKeptEdits } from "../src/lib/stores/kept_edits.js";
import { MemoryStorage, outcomeDraft, scriptedCore } from "./support.js";

const draft = (fields = {}) => outcomeDraft({ action_item_id: null, ...fields });

let model;
beforeEach(() => {
  globalThis.localStorage = new MemoryStorage();
});
afterEach(() => {
  model?.unmount();
  keptEdits.set({ edits: [], refused: [] });
  useTransport(null);
  delete globalThis.localStorage;
});

test("the first refresh opens the asked draft; a refused status change is taken back and said, the draft kept as it was", async () => {
  const other = draft({ id: "0f1e2d3c-aaaa-4bbb-8ccc-000000000002", subject: "Book the room" });
  const selected = [];
  scriptedCore({
    get_outcomes: [draft(), other],
    get_sessions: [{ id: "m1", title: "Weekly" }],
    save_outcome: () => Promise.reject(new CoreError("The disk is full. Free some space, then try again.", "store-full")),
  });
  model = new OutcomesModel({ initialDraftId: other.id, onSelectDraft: (id) => selected.push(id) });
  await model.refresh(true);
  expect(model.working.subject).toBe("Book the room");
  expect(selected).toEqual([other.id]);
  expect(model.meeting).toEqual({ id: "m1", title: "Weekly" });
  expect(model.dirty).toBe(false);

  await model.changeStatus("completed");
  expect(model.working.status).toBe("draft");
  expect(model.error).toBe("The disk is full. Free some space, then try again.");
  expect(model.busy).toBe(false);
  expect(model.dirty).toBe(false);
  expect(localStorage.getItem(recoveryKey(other.id))).toBe(null);
});

test("an edited working copy is dirty and keeps its recovery copy until it is saved", async () => {
  const saved = draft({ subject: "Send the new deck", revision: 3 });
  const core = scriptedCore({ get_outcomes: [draft()], get_sessions: [], save_outcome: saved });
  model = new OutcomesModel({ initialDraftId: "", onSelectDraft: () => {} });
  await model.refresh(true);
  model.working.subject = "Send the new deck";
  expect(model.dirty).toBe(true);
  model.keepRecovery();
  expect(localStorage.getItem(recoveryKey(draft().id))).not.toBe(null);

  await model.saveDraft();
  expect(core.calls.filter(([command]) => command === "save_outcome").map(([, args]) => args.draft.subject)).toEqual([
    "Send the new deck",
  ]);
  expect(model.dirty).toBe(false);
  expect(model.notice).toBe("Draft saved on this computer.");
  expect(localStorage.getItem(recoveryKey(draft().id))).toBe(null);
});

test("a save refused on a full disk is kept by the core: its line goes when the draft lands, or says why it never will", async () => {
  const full = new CoreError("The disk is full. Free some space, then try again.", "store-full");
  let stored = draft();
  const core = scriptedCore({
    get_outcomes: () => [stored],
    get_sessions: [{ id: "m1", title: "Weekly" }],
    save_outcome: () => Promise.reject(full),
  });
  model = new OutcomesModel({ initialDraftId: "", onSelectDraft: () => {} });
  model.mount();
  await vi.waitFor(() => expect(model.working?.id).toBe(draft().id));
  const kept = { sessionId: "m1", field: `outcome:${draft().id}`, kind: "outcome-draft", title: "Weekly" };

  model.working.subject = "Send the new deck";
  model.keepRecovery();
  await model.saveDraft();
  expect(model.error).toBe("The disk is full. Free some space, then try again.");
  noteKeptEdits({ edits: [kept], refused: [] });
  expect(model.error).toBe("The disk is full. Free some space, then try again.");

  // Space is back and the core's retry stores the draft.
  stored = draft({ subject: "Send the new deck", revision: 3 });
  noteKeptEdits({ edits: [], refused: [] });
  await vi.waitFor(() => expect(model.working.revision).toBe(3));
  expect(model.error).toBe("");
  expect(model.dirty).toBe(false);
  expect(localStorage.getItem(recoveryKey(draft().id))).toBe(null);
  expect(core.calls.filter(([command]) => command === "get_outcomes").length).toBe(2);

  // A kept draft the store later refuses for good says why instead.
  model.working.body = "Hi Lee, the deck is attached";
  await model.saveDraft();
  noteKeptEdits({ edits: [kept], refused: [] });
  noteKeptEdits({ edits: [], refused: [{ ...kept, message: "Draft changed elsewhere. Reload it before saving." }] });
  await vi.waitFor(() => expect(model.error).toBe("Draft changed elsewhere. Reload it before saving."));
  expect(model.working.body).toBe("Hi Lee, the deck is attached");
});
