import { render } from "svelte/server";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import SearchSnippet from "../src/components/SearchSnippet.svelte";
import { createMeetingSearch } from "../src/lib/meeting_search.js";
import { formatMeetingTime, formatStartTime, highlightParts, plainSnippet, recordingGapTexts, speakerLabel } from "../src/lib/meeting_text.js";
import { hasMoreSessions, loadMoreSessions, loadSessions, sessions, sessionsCursor } from "../src/lib/stores/sessions.js";
import { fakeCore, meeting } from "./support.js";

const marked = (snippet, query) =>
  highlightParts(snippet, query)
    .map((p) => (p.hit ? `[${p.text}]` : p.text))
    .join("");

describe("search snippets", () => {
  test.each([
    [
      "### Meeting Overview The **budget** is final [00:00](#segment-2cea5e7a-9b1c) … - [ ] Send the _plan_ [01:02](#segment-2cea",
      "Meeting Overview The budget is final 00:00 … Send the plan 01:02",
    ],
    ["### Decisions\n- Ship *Friday* [00:05](#segment-1)\n1. First\n> Quoted `code`", "Decisions Ship Friday 00:05 First Quoted code"],
    ["See [the plan](https://example.org/plan) today", "See the plan today"],
    // Words that only look like Markdown stay as they are.
    ["snake_case, 2*3, C++ and #hashtag", "snake_case, 2*3, C++ and #hashtag"],
  ])("%j reads as text", (snippet, want) => {
    expect(plainSnippet(snippet)).toBe(want);
  });

  test.each([
    ["Budget review for Q3", "budget", "[Budget] review for Q3"],
    ["the rebudget and the budgets", "budget", "the rebudget and the [budget]s"],
    ["Anna met Annabel", "anna annabel", "[Anna] met [Annabel]"],
    ["Résumé und Ärger", "resume ARGER", "[Résumé] und [Ärger]"],
    ["plan … next plan", "  plan  ", "[plan] … next [plan]"],
    ["no match here", "zebra", "no match here"],
    ["follow-up (Q3) by e-mail, 😀 ok", "(q3), follow-up e-mail 😀", "[follow]-[up] ([Q3]) by [e]-[mail], 😀 ok"],
    ["", "anything", ""],
  ])("%j searched for %j", (snippet, query, want) => {
    expect(marked(snippet, query)).toBe(want);
  });

  test("meeting text in a snippet is rendered as text, never as markup", () => {
    const text = 'Plan <img src=x onerror="alert(1)"> & <mark>fake</mark> <script>bad()</script>';
    const { body } = render(SearchSnippet, { props: { text, query: "plan fake" } });
    const html = body.replace(/<!--.*?-->/g, "").replace(/ class="[^"]*"/g, "");
    expect(html).not.toMatch(/<img|<script/);
    expect(html).toContain("&lt;img");
    expect(html).toContain("&lt;mark>");
    expect(html.match(/<mark>(.*?)<\/mark>/g)).toEqual(["<mark>Plan</mark>", "<mark>fake</mark>"]);
  });
});

describe("search runs", () => {
  let search;
  let state;
  let failures;
  let answers;

  beforeEach(() => {
    vi.useFakeTimers();
    state = { results: [], searching: false };
    failures = [];
    answers = [];
    search = createMeetingSearch({
      search: vi.fn((q) => new Promise((resolve, reject) => answers.push({ q, resolve, reject }))),
      update: (next) => Object.assign(state, next),
      fail: (text) => failures.push(text),
    });
    return () => vi.useRealTimers();
  });

  test("a query changed within 200 ms sends one search, and only after the pause", async () => {
    search.run("bud");
    expect(state.searching).toBe(true);
    await vi.advanceTimersByTimeAsync(150);
    search.run("budget ");
    await vi.advanceTimersByTimeAsync(199);
    expect(answers).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(answers.map((a) => a.q)).toEqual(["budget"]);
    answers[0].resolve([{ session: meeting("a", "t"), snippet: "budget" }]);
    await vi.runAllTimersAsync();
    expect(state).toEqual({ results: [{ session: meeting("a", "t"), snippet: "budget" }], searching: false });
  });

  test("a late answer or failure of an older search changes nothing", async () => {
    search.run("one");
    await vi.advanceTimersByTimeAsync(200);
    search.run("two");
    await vi.advanceTimersByTimeAsync(200);
    answers[1].resolve(["two"]);
    await vi.runAllTimersAsync();
    answers[0].resolve(["one"]);
    answers[0].reject("stale failure");
    await vi.runAllTimersAsync();
    expect(state.results).toEqual(["two"]);
    expect(failures).toEqual([]);
  });

  test("a failure of the newest search is reported and ends searching", async () => {
    search.run("x");
    await vi.advanceTimersByTimeAsync(200);
    answers[0].reject("Search failed: disk I/O error");
    await vi.runAllTimersAsync();
    expect(failures).toEqual(["Search failed: disk I/O error"]);
    expect(state.searching).toBe(false);
  });

  test("a query of spaces clears the results without asking the core, also mid-search", async () => {
    search.run("plan");
    await vi.advanceTimersByTimeAsync(200);
    search.run("   ");
    expect(state).toEqual({ results: [], searching: false });
    answers[0].resolve(["late"]);
    await vi.runAllTimersAsync();
    expect(answers).toHaveLength(1);
    expect(state.results).toEqual([]);
  });
});

describe("meeting texts", () => {
  test("start times keep counting minutes past the hour", () => {
    expect([0, 5000, 59999, 754000, 4503000].map(formatStartTime)).toEqual(["0:00", "0:05", "0:59", "12:34", "75:03"]);
  });

  test.each([
    [{ speaker_id: "speaker-2", speaker_name: "Ada" }, "Ada"],
    [{ speaker_id: "speaker-2", speaker_name: "" }, "Speaker 2"],
    [{ speaker_id: "speaker-speaker-1" }, "Speaker speaker-1"],
    [{ speaker_id: "microphone" }, "Microphone"],
    [{ speaker_id: "meeting-audio" }, "Meeting audio"],
    [{ speaker_id: "guest" }, "guest"],
    [{ speaker_id: null }, "Speaker unclear"],
  ])("speaker of %j", (segment, want) => {
    expect(speakerLabel(segment)).toBe(want);
  });

  test("meeting start in en-US local time, unreadable text as stored", () => {
    const local = new Date(2025, 0, 5, 15, 7).toISOString();
    expect(formatMeetingTime(local)).toBe("Jan 5, 2025, 3:07 PM");
    expect(formatMeetingTime("not a time")).toBe("not a time");
  });
});

describe("loading older meetings", () => {
  afterEach(() => {
    sessions.set([]);
    hasMoreSessions.set(false);
    sessionsCursor.set(null);
  });

  test("a failed page keeps the list, the cursor and the button, and a retry appends", async () => {
    const all = Array.from({ length: 45 }, (_, i) => meeting(`m${String(100 - i)}`, `2026-01-01T10:${String(59 - i).padStart(2, "0")}:00Z`));
    let fail = true;
    fakeCore({
      get_sessions: ({ before }) => {
        if (!before) return all.slice(0, 41);
        if (fail) return Promise.reject("database is locked");
        return all.slice(40);
      },
    });
    await loadSessions();
    const cursor = get(sessionsCursor);
    await expect(loadMoreSessions()).rejects.toBe("database is locked");
    expect(get(sessions)).toHaveLength(40);
    expect(get(sessionsCursor)).toEqual(cursor);
    expect(get(hasMoreSessions)).toBe(true);
    fail = false;
    await loadMoreSessions();
    expect(get(sessions).map((s) => s.id)).toEqual(all.map((s) => s.id));
    expect(get(hasMoreSessions)).toBe(false);
  });
});

// One row per meeting detail: the stored gaps and the sentences it shows.
test.each([
  [
    "a stretch stored before gaps were kept per source",
    [{ startMs: 12_400, endMs: 79_001, cause: "sound_server", source: "all" }],
    ["No audio was recorded from 0:12 to 1:20: the sound server was not running."],
  ],
  [
    "one source's own stretches, the source named",
    [
      { startMs: 61_500, endMs: 66_200, cause: "lost", source: "microphone" },
      { startMs: 3_723_000, endMs: 3_725_000, cause: "interrupted", source: "system_audio" },
      { startMs: 90_000, endMs: 92_000, cause: "sound_server", source: "system_audio" },
    ],
    [
      "No microphone audio was recorded from 1:01 to 1:07: the microphone was unavailable.",
      "No meeting audio was recorded from 62:03 to 62:05: the meeting audio stopped arriving.",
      "No meeting audio was recorded from 1:30 to 1:32: the sound server was not running.",
    ],
  ],
  [
    "both sources losing the same stretch for one reason is one sentence",
    [
      { startMs: 12_040, endMs: 19_020, cause: "sound_server", source: "microphone" },
      { startMs: 12_090, endMs: 19_500, cause: "sound_server", source: "system_audio" },
    ],
    ["No audio was recorded from 0:12 to 0:20: the sound server was not running."],
  ],
  [
    "a source that started late, and a start gap shorter than a second",
    [
      { startMs: 0, endMs: 2_300, cause: "starting", source: "system_audio" },
      { startMs: 0, endMs: 40, cause: "starting", source: "microphone" },
      { startMs: 0, endMs: 940, cause: "starting", source: "all" },
    ],
    [
      "No meeting audio was recorded from 0:00 to 0:03: the meeting audio was still starting.",
      "No microphone audio was recorded from 0:00 to 0:01: the microphone was still starting.",
      "No audio was recorded from 0:00 to 0:01: the audio sources were still starting.",
    ],
  ],
  [
    "a stretch within one second, and an unknown cause",
    [
      { startMs: 5_000, endMs: 5_000, cause: "interrupted", source: "microphone" },
      { startMs: 7_200, endMs: 7_300, cause: "other", source: "elsewhere" },
    ],
    [
      "No microphone audio was recorded from 0:05 to 0:06: the microphone's audio stopped arriving.",
      "No audio was recorded from 0:07 to 0:08: no audio source could be recorded.",
    ],
  ],
])("gap sentences: %s", (_name, gaps, want) => {
  expect(recordingGapTexts(gaps)).toEqual(want);
});

test("a meeting without gaps has no gap sentences", () => {
  expect(recordingGapTexts(undefined)).toEqual([]);
  expect(recordingGapTexts([])).toEqual([]);
});
