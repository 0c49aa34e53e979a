import { afterEach, describe, expect, test } from "vitest";
import {
  CloudControlsModel,
  headingStatus,
  modeLine,
  requestChoices,
  reviewFigures,
  tokenChoices,
} from "../src/lib/cloud_controls.js";
import { words } from "../src/lib/platform_words.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

const controls = (over = {}) => ({ mode: "manual", include_notes: true, max_completion_tokens: 6000, max_requests: 1, revision: 0, ...over });

// A promise the test settles later.
function later() {
  let resolve, reject;
  const promise = new Promise((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

describe("button sets", () => {
  test.each([
    [3000, ["1,000", "2,000", "3,000", "4,000", "6,000"], "3,000"],
    [6000, ["1,000", "2,000", "4,000", "6,000"], "6,000"],
  ])("output tokens %i", (stored, texts, pressed) => {
    const choices = tokenChoices(stored);
    expect(choices.map((c) => c.text)).toEqual(texts);
    expect(choices.filter((c) => c.pressed).map((c) => c.text)).toEqual([pressed]);
    expect(choices[0].label).toBe("1,000 output tokens");
  });

  test.each([
    [1, [1, 4, 8, 16, 32, 64]],
    [5, [1, 4, 5, 8, 16, 32, 64]],
  ])("requests %i", (stored, values) => {
    const choices = requestChoices(stored);
    expect(choices.map((c) => c.value)).toEqual(values);
    expect(choices.find((c) => c.pressed).value).toBe(stored);
    expect(choices[0].label).toBe("Allow up to 1 summary request");
    expect(choices[1].label).toBe("Allow up to 4 summary requests");
  });
});

describe("status texts", () => {
  test.each([
    ["local_only", true, true, "Saving…"],
    ["local_only", false, true, "AI blocked"],
    ["automatic", false, true, "Automatic summary"],
    ["automatic", false, false, "Review before sending"],
    ["manual", false, true, "Review before sending"],
  ])("heading for %s, saving %s, automatic summaries %s", (mode, saving, auto, text) => {
    expect(headingStatus({ mode }, saving, auto)).toBe(text);
  });

  test("mode lines", () => {
    expect(modeLine("automatic", false, words)).toBe(
      "Automatic summaries are off in Settings, so this meeting will not send automatically. Re-transcribing saved audio never requests another automatic summary.",
    );
    expect(modeLine("manual", false, words)).toBe(
      "Your transcript stays on this computer until you review and confirm an AI summary request.",
    );
    expect(modeLine("local_only", true, words)).toBe(
      "AI summary requests are blocked for this meeting. Existing summaries remain available.",
    );
  });
});

describe("review figures", () => {
  const plan = (over) => ({
    review_token: "t",
    model: "gpt-x",
    provider: "Custom endpoint",
    destination: "http://127.0.0.1:9/v1",
    input_bytes: 2560,
    notes_characters: 12000,
    max_completion_tokens: 6000,
    request_count: 1,
    max_requests: 1,
    total_max_completion_tokens: 6000,
    within_request_limit: true,
    passage_count: 1200,
    notes_limited: false,
    ...over,
  });

  test("one request within its limit", () => {
    const f = reviewFigures(plan());
    expect(f.size).toBe("2.5 KB");
    expect(reviewFigures(plan({ input_bytes: 1000 })).size).toBe("1.0 KB");
    expect(reviewFigures(plan({ passage_count: 1 })).parts).toBe("1 passage across 1 part");
    expect(f.notes).toBe("12,000 characters per request");
    expect(f.parts).toBe("1,200 passages across 1 part");
    expect(f.requests).toBe("1 request");
    expect(f.cap).toBe("6,000 tokens per request");
    expect(f.send).toBe("Send 1 request to Custom endpoint");
    expect(f.sendable).toBe(true);
    expect(f.limitWarning).toBe("");
    expect(f.notesWarning).toBe("");
  });

  test("budget warnings", () => {
    const meeting = reviewFigures(plan({ request_count: 3, max_requests: 1, within_request_limit: false, notes_limited: true }));
    expect(meeting.limitWarning).toBe(
      "This meeting needs 3 requests, above its limit of 1. Increase the meeting’s request limit above to summarize the entire transcript. No request will be sent at this limit.",
    );
    expect(meeting.notesWarning).toBe(
      "Selected notes exceed 8,000 characters. Only their first 8,000 characters are included; the entire transcript is still covered.",
    );
    expect(meeting.sendable).toBe(false);
    expect(meeting.send).toBe("Send 3 requests to Custom endpoint");
    const app = reviewFigures(plan({ request_count: 70, max_requests: 64, within_request_limit: false }));
    expect(app.limitWarning).toBe(
      "This meeting needs 70 requests, above the app limit of 64. Try excluding notes to reduce the count. No request will be sent.",
    );
  });
});

describe("controls form", () => {
  test("a save sends the loaded record with one field changed and keeps the answer", async () => {
    const core = scriptedCore({
      get_meeting_cloud_controls: controls({ revision: 4 }),
      get_settings: { automatic_summaries: true },
      save_meeting_cloud_controls: ({ controls: c }) => ({ ...c, revision: c.revision + 1 }),
    });
    const reported = [];
    const form = new CloudControlsModel({ onControls: (c) => reported.push(c?.revision ?? null) });
    await form.load("m1");
    expect(form.formShown).toBe(true);
    expect(form.automaticSummaries).toBe(true);
    await form.save("max_requests", 4);
    expect(core.calls.at(-1)).toEqual([
      "save_meeting_cloud_controls",
      { sessionId: "m1", controls: controls({ revision: 4, max_requests: 4 }) },
    ]);
    expect(form.controls).toEqual(controls({ revision: 5, max_requests: 4 }));
    expect(reported).toEqual([null, 4, null, 5]);
  });

  test("a lost revision race shows the refusal beside the stored values", async () => {
    let stored = controls({ revision: 1 });
    scriptedCore({
      get_meeting_cloud_controls: () => stored,
      get_settings: {},
      save_meeting_cloud_controls: () => {
        stored = controls({ revision: 2, mode: "local_only" });
        return Promise.reject("Cloud controls changed or the meeting was removed. Reload before saving.");
      },
    });
    const form = new CloudControlsModel();
    await form.load("m1");
    await form.save("include_notes", false);
    expect(form.error).toBe("Cloud controls changed or the meeting was removed. Reload before saving.");
    expect(form.controls).toEqual(controls({ revision: 2, mode: "local_only" }));
    expect(form.saving).toBe(false);
    expect(form.formShown).toBe(true);
  });

  test("another meeting clears the form; its failed load never shows or saves the previous values", async () => {
    const second = later();
    const core = scriptedCore({
      get_meeting_cloud_controls: ({ sessionId }) => (sessionId === "m1" ? controls({ max_requests: 8 }) : second.promise),
      get_settings: {},
    });
    const form = new CloudControlsModel();
    await form.load("m1");
    const pending = form.load("m2");
    expect(form.controls).toBe(null);
    expect(form.formShown).toBe(false);
    second.reject("Meeting no longer exists");
    await pending;
    expect(form.error).toBe("Meeting no longer exists");
    expect(form.formShown).toBe(false);
    await form.save("max_requests", 64);
    expect(core.calls.some(([c]) => c === "save_meeting_cloud_controls")).toBe(false);
  });

  test("late answers of an earlier meeting are dropped", async () => {
    const first = later();
    const saveAnswer = later();
    scriptedCore({
      get_meeting_cloud_controls: ({ sessionId }) => (sessionId === "m1" ? first.promise : controls({ max_requests: 16 })),
      get_settings: {},
      save_meeting_cloud_controls: () => saveAnswer.promise,
    });
    const form = new CloudControlsModel();
    const slow = form.load("m1");
    await form.load("m2");
    first.resolve(controls({ max_requests: 1 }));
    await slow;
    expect(form.controls.max_requests).toBe(16);
    expect(form.loading).toBe(false);

    const saving = form.save("max_requests", 32);
    const switched = form.load("m3");
    saveAnswer.resolve(controls({ max_requests: 32, revision: 1 }));
    await saving;
    await switched;
    expect(form.sessionId).toBe("m3");
    expect(form.controls.max_requests).toBe(16);
    expect(form.saving).toBe(false);
  });
});
