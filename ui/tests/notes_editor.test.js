import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CoreError } from "../src/lib/core_error.js";
import { CONFLICT_TEXT, NotesEditorModel, STORAGE_FULL_TEXT } from "../src/lib/notes_editor.js";
import { notesDraftKey } from "../src/lib/stores/drafts.js";
import { keptEdits } from "../src/lib/stores/kept_edits.js";
import { flushPendingSaves } from "../src/lib/stores/pending.js";
import { storeAccepted } from "../src/lib/store_refusal.js";
import { MemoryStorage, fakeCore } from "./support.js";

const REFUSED = "Notes changed in another window. Reload the note before saving.";

// A core holding one meeting's notes with the revision rule of save_meeting_notes. `hold`
// keeps the next save's answer back until `release()` is called; `refuse(text, times)` fails
// that many saves (all with no count) with `text`.
function notesCore(notes = "", revision = 0) {
  const stored = { notes, revision };
  const core = { stored, held: null, hold: false, refusal: null, refusals: 0 };
  core.refuse = (text, times = Infinity) => {
    core.refusal = text;
    core.refusals = times;
  };
  core.calls = fakeCore({
    get_session: () => ({ id: "m1", notes: stored.notes, notes_revision: stored.revision }),
    save_meeting_notes: ({ text, revision: sent }) => {
      if (core.refusals > 0) {
        core.refusals -= 1;
        throw core.refusal;
      }
      const answer = () => {
        if (sent !== stored.revision) throw REFUSED;
        stored.notes = text;
        stored.revision += 1;
        return { id: "m1", notes: text, notes_revision: stored.revision };
      };
      if (!core.hold) return answer();
      return new Promise((resolve, reject) => {
        core.held = () => {
          try {
            resolve(answer());
          } catch (error) {
            reject(error);
          }
        };
      });
    },
  });
  core.saves = () => core.calls.filter(([name]) => name === "save_meeting_notes").map(([, args]) => args);
  return core;
}

const draft = () => JSON.parse(localStorage.getItem(notesDraftKey("m1")));
const setDraft = (text, revision) => localStorage.setItem(notesDraftKey("m1"), JSON.stringify({ text, revision }));

let editor;
async function open() {
  editor = new NotesEditorModel("m1");
  await editor.start();
  return editor;
}

beforeEach(() => {
  vi.useFakeTimers();
  globalThis.localStorage = new MemoryStorage();
});

afterEach(() => {
  editor?.destroy();
  editor = null;
  vi.useRealTimers();
});

describe("notes auto-save", () => {
  test("typing saves once, 650 ms after the last keystroke, and settles the draft", async () => {
    const core = notesCore("Agenda", 3);
    await open();
    expect(editor.status).toBe("Saved");
    editor.setText("Agenda\n- one");
    await vi.advanceTimersByTimeAsync(400);
    editor.setText("Agenda\n- one\n- two");
    expect(draft()).toEqual({ text: "Agenda\n- one\n- two", revision: 3 });
    expect(editor.status).toBe("Local draft");
    await vi.advanceTimersByTimeAsync(649);
    expect(core.saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.saves()).toEqual([{ sessionId: "m1", text: "Agenda\n- one\n- two", revision: 3 }]);
    expect(editor.revision).toBe(4);
    expect(editor.status).toBe("Saved");
    expect(draft()).toBeNull();
  });

  test("text typed during a save is saved next, with the revision the first save returned", async () => {
    const core = notesCore("", 0);
    await open();
    core.hold = true;
    editor.setText("first");
    await vi.advanceTimersByTimeAsync(650);
    expect(editor.status).toBe("Saving…");
    editor.setText("first and more");
    const manual = editor.flush(); // "Save now" while the first save is in flight
    core.hold = false;
    core.held();
    await manual;
    expect(core.saves().map((s) => [s.text, s.revision])).toEqual([
      ["first", 0],
      ["first and more", 1],
    ]);
    expect(core.stored).toEqual({ notes: "first and more", revision: 2 });
    await vi.runAllTimersAsync();
    expect(core.saves()).toHaveLength(2);
    expect(editor.status).toBe("Saved");
  });

  test("leaving within 650 ms of typing still saves", async () => {
    const core = notesCore("", 0);
    await open();
    editor.setText("last words");
    editor.destroy();
    await vi.runAllTimersAsync();
    expect(core.stored.notes).toBe("last words");
    expect(core.saves()).toHaveLength(1);
  });

  test("a refused save keeps text and draft, shows the reason and is not retried on its own", async () => {
    const core = notesCore("old", 1);
    await open();
    core.stored.revision = 2; // another window saved meanwhile
    core.stored.notes = "theirs";
    editor.setText("mine");
    await vi.advanceTimersByTimeAsync(650);
    expect(editor.error).toBe(REFUSED);
    expect(editor.text).toBe("mine");
    expect(editor.status).toBe("Local draft");
    expect(draft()).toEqual({ text: "mine", revision: 1 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(core.saves()).toHaveLength(1);
    expect(core.stored.notes).toBe("theirs");
    await expect(flushPendingSaves()).rejects.toBe(REFUSED);
  });

  test("a save the busy or full store refused goes again by itself and ends Saved", async () => {
    const refusals = [
      ["Failed to save notes: Another program is using the meeting database. Wait for it to finish, then try again.", "store-busy", "Local draft"],
      // The local draft lives on the same full disk: the corner does not claim one.
      ["Failed to save notes: The disk is full. Free some space, then try again.", "store-full", "Not saved yet"],
    ];
    for (const [text, kind, status] of refusals) {
      globalThis.localStorage = new MemoryStorage();
      const core = notesCore("", 0);
      core.refuse(new CoreError(text, kind), 2);
      editor?.destroy();
      await open();
      editor.setText("typed while the store said no");
      await vi.advanceTimersByTimeAsync(650);
      expect(editor.error).toBe(text);
      expect(editor.status).toBe(status);
      await vi.advanceTimersByTimeAsync(999);
      expect(core.saves()).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1); // the first pause: 1 s
      expect(core.saves()).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(2_000); // then 2 s
      expect(core.saves()).toHaveLength(3);
      expect(core.stored.notes).toBe("typed while the store said no");
      expect(editor.status).toBe("Saved");
      expect(editor.error).toBe("");
      expect(draft()).toBeNull();
    }
  });

  test("a save refused for minutes keeps trying, at most 30 s apart, and lands by itself", async () => {
    const core = notesCore("", 0);
    core.refuse(new CoreError("Another program is using the meeting database. Wait for it to finish, then try again.", "store-busy"));
    await open();
    editor.setText("draft");
    await vi.advanceTimersByTimeAsync(650 + 1_000 + 2_000 + 4_000 + 8_000 + 16_000);
    expect(core.saves()).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(3 * 30_000);
    expect(core.saves()).toHaveLength(9);
    expect(editor.status).toBe("Local draft");
    expect(editor.draftText).toBe("Your local draft is retained.");
    core.refuse(null, 0);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(core.saves()).toHaveLength(9);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.stored.notes).toBe("draft");
    expect(editor.status).toBe("Saved");
    expect(draft()).toBeNull();
  });

  test("another write reaching the store wakes a waiting retry at once", async () => {
    const core = notesCore("", 0);
    core.refuse(new CoreError("Failed to save notes: The disk is full. Free some space, then try again.", "store-full"));
    await open();
    editor.setText("typed on a full disk");
    await vi.advanceTimersByTimeAsync(650 + 1_000 + 2_000);
    expect(core.saves()).toHaveLength(3);
    // The local draft is on the same full disk: the line does not promise it.
    expect(editor.draftText).toBe(
      "These notes are not saved yet, not even as a local draft: keep Quorla open and they are saved by themselves.",
    );
    core.refuse(null, 0);
    storeAccepted();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.saves()).toHaveLength(4);
    expect(core.stored.notes).toBe("typed on a full disk");
    expect(editor.status).toBe("Saved");
  });

  test("the core is told while typed notes are kept nowhere, and told again once they are saved", async () => {
    const told = (core) => core.calls.filter(([name]) => name === "set_unsaved_drafts").map(([, args]) => args.count);
    const FULL = new CoreError("Failed to save notes: The disk is full. Free some space, then try again.", "store-full");
    const BUSY = new CoreError(
      "Another program is using the meeting database. Wait for it to finish, then try again.",
      "store-busy",
    );
    const cases = [
      // what refuses: the store's answer, and whether the local draft's write throws too
      { what: "a full disk (the draft is on it)", refusal: FULL, draftFails: false, nowhere: true },
      { what: "a busy store with the draft kept", refusal: BUSY, draftFails: false, nowhere: false },
      { what: "a busy store and a refusing local storage", refusal: BUSY, draftFails: true, nowhere: true },
    ];
    for (const c of cases) {
      editor?.destroy();
      globalThis.localStorage = new MemoryStorage();
      const core = notesCore("", 0);
      core.refuse(c.refusal);
      await open();
      if (c.draftFails)
        localStorage.setItem = () => {
          throw new Error("QuotaExceededError");
        };
      editor.setText("typed on a full disk");
      await vi.advanceTimersByTimeAsync(650 + 1_000);
      expect(editor.keptNowhere, c.what).toBe(c.nowhere);
      expect(told(core), c.what).toEqual(c.nowhere ? [1] : []);
      core.refuse(null, 0);
      await vi.advanceTimersByTimeAsync(2_000);
      expect(editor.status, c.what).toBe("Saved");
      expect(told(core), c.what).toEqual(c.nowhere ? [1, 0] : []);
    }
    // Leaving the meeting takes the editor out of the count.
    const core = notesCore("", 0);
    core.refuse(FULL);
    editor?.destroy();
    await open();
    editor.setText("left behind");
    await vi.advanceTimersByTimeAsync(650);
    editor.destroy();
    expect(told(core)).toEqual([1, 0]);
  });

  test("a refusing local storage is reported and the save to the core goes on", async () => {
    const core = notesCore("", 0);
    await open();
    localStorage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    editor.setText("kept in memory");
    expect(editor.storageFull).toBe(true);
    expect(STORAGE_FULL_TEXT).toBe("Local recovery storage is full. Keep this editor open until the notes save.");
    await vi.advanceTimersByTimeAsync(650);
    expect(core.stored.notes).toBe("kept in memory");
  });
});

describe("notes drafts from an earlier editor", () => {
  test("a draft of the current revision comes back into the editor and saves without a prompt", async () => {
    const core = notesCore("saved", 5);
    setDraft("saved plus unsaved", 5);
    await open();
    expect(editor.conflictDraft).toBeNull();
    expect(editor.text).toBe("saved plus unsaved");
    await vi.advanceTimersByTimeAsync(650);
    expect(core.stored).toEqual({ notes: "saved plus unsaved", revision: 6 });
    expect(draft()).toBeNull();
  });

  test("a draft of an older revision is a conflict until the user chooses", async () => {
    const core = notesCore("from the other window", 2);
    setDraft("typed here before", 1);
    await open();
    expect(editor.conflictDraft).toBe("typed here before");
    expect(editor.text).toBe("from the other window");
    editor.setText("ignored while the prompt shows");
    expect(editor.text).toBe("from the other window");
    expect(editor.canSave).toBe(false);
    await expect(flushPendingSaves()).rejects.toBe(CONFLICT_TEXT);
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.saves()).toEqual([]);
    expect(core.stored.notes).toBe("from the other window");
  });

  test("use local draft saves it over the stored notes with the current revision", async () => {
    const core = notesCore("from the other window", 2);
    setDraft("typed here before", 1);
    await open();
    editor.useLocalDraft();
    expect(draft()).toEqual({ text: "typed here before", revision: 2 });
    await vi.advanceTimersByTimeAsync(650);
    expect(core.stored).toEqual({ notes: "typed here before", revision: 3 });
    expect(draft()).toBeNull();
  });

  test("keep saved notes drops the draft and saves nothing", async () => {
    const core = notesCore("from the other window", 2);
    setDraft("typed here before", 1);
    await open();
    editor.keepSavedNotes();
    expect(draft()).toBeNull();
    expect(editor.conflictDraft).toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.saves()).toEqual([]);
    expect(editor.status).toBe("Saved");
  });

  test("a draft equal to the saved notes is left alone, and a damaged one counts as none", async () => {
    notesCore("same", 4);
    setDraft("same", 1);
    await open();
    expect(editor.conflictDraft).toBeNull();
    editor.destroy();
    localStorage.setItem(notesDraftKey("m1"), "{not json");
    await open();
    expect(editor.conflictDraft).toBeNull();
    expect(editor.text).toBe("same");
  });
});

test("a failed read leaves the editor disabled and saves nothing", async () => {
  const calls = fakeCore({
    get_session: () => Promise.reject("Meeting no longer exists"),
  });
  await open();
  expect(editor.loaded).toBe(false);
  expect(editor.error).toBe("Meeting no longer exists");
  editor.setText("x");
  await editor.flush();
  expect(calls.map(([name]) => name)).toEqual(["get_session"]);
});

test("notes the core keeps for the store open as typed, not as the stored text", async () => {
  globalThis.localStorage = new MemoryStorage();
  notesCore("stored", 3);
  const kept = { sessionId: "m1", field: "notes", kind: "notes", title: "Budget review", value: "typed on a full disk" };
  keptEdits.set({ edits: [kept, { ...kept, sessionId: "m2", value: "other meeting" }], refused: [] });
  editor?.destroy();
  await open();
  expect(editor.text).toBe("typed on a full disk");
  expect(editor.savedText).toBe("stored");
  expect(editor.status).toBe("Local draft");
  keptEdits.set({ edits: [], refused: [] });
});
