import { afterEach, expect, test } from "vitest";
import { ActivityLoader, doneItem, metricCards, minutesChart, shownInsights } from "../src/lib/dashboard.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

test("the chart draws against at least 30 minutes, with floor heights for short and empty days", () => {
  const chart = minutesChart([
    { date: "2026-03-01", meetings: 1, minutes: 15 },
    { date: "2026-03-02", meetings: 1, minutes: 0.3 },
    { date: "2026-03-03", meetings: 0, minutes: 0 },
  ]);
  expect(chart.scale).toBe(30);
  expect(chart.axis).toEqual(["30m", "15m", "0"]);
  expect(chart.bars.map((b) => [b.height, b.empty])).toEqual([
    [50, false],
    [3, false],
    [1, true],
  ]);
  expect(chart.bars[0].tooltip).toBe("2026-03-01: 15m, 1 meetings");
  // A longer day sets the scale; half of it rounds halves up.
  const long = minutesChart([{ date: "2026-03-01", meetings: 2, minutes: 44.6 }]);
  expect(long.axis).toEqual(["45m", "22m", "0"]);
  expect(long.bars[0].height).toBe(100);
  expect(minutesChart(undefined).axis).toEqual(["30m", "15m", "0"]);
});

test("metric cards: values, notes and help texts", () => {
  const activity = {
    meetings: 3,
    minutes: 65,
    previous_meetings: 2,
    previous_minutes: 52,
    actions_created: 4,
    actions_completed: 1,
    open_actions: 5,
    overdue_actions: 2,
    unassigned_actions: 1,
  };
  const cards = metricCards(activity, 7);
  expect(cards.map((c) => [c.label, c.value, c.note ?? ""])).toEqual([
    ["Meetings", "3", ""],
    ["Recorded time", "1h 5m", ""],
    ["Open actions", "5", "2 overdue"],
    ["Actions completed", "1", "/ 4"],
  ]);
  expect(cards.map((c) => c.help)).toEqual([
    "Recordings started in the last 7 days. 2 in the previous 7 days.",
    "Based on saved recording start and end times in the last 7 days. 25% more than the previous period.",
    "Across all meetings, including outside this period. 2 overdue; 1 unassigned.",
    "Completed actions out of 4 actions created in the last 7 days. This is not a measure of individual productivity or attendance.",
  ]);
  expect(metricCards({ ...activity, overdue_actions: 0, previous_minutes: 0 }, 30)[2].note).toBe("");
  const recording = metricCards(activity, 7, { recording: true })[0];
  expect([recording.value, recording.note, recording.help]).toEqual([
    "3",
    "+ 1 recording now",
    "Recordings started in the last 7 days. 2 in the previous 7 days. The recording in progress counts once it ends.",
  ]);
  expect(metricCards({ ...activity, previous_minutes: 0 }, 30)[1].help).toBe(
    "Based on saved recording start and end times in the last 30 days. No earlier activity to compare.",
  );
});

test("insights: clear ones are left out and at most three show", () => {
  const kinds = ["attention", "ownership", "clear", "recovery", "context"].map((kind) => ({ kind, title: kind }));
  expect(shownInsights(kinds).map((i) => i.kind)).toEqual(["attention", "ownership", "recovery"]);
  expect(shownInsights([{ kind: "clear" }])).toEqual([]);
});

test("only the newest period's answer and failure apply", async () => {
  const pending = {};
  const core = scriptedCore({
    get_activity: ({ days }) => new Promise((resolve, reject) => (pending[days] = { resolve, reject })),
  });
  const loader = new ActivityLoader();
  const first = loader.load(30);
  const second = loader.load(7);
  pending[7].resolve({ days: 7 });
  await second;
  expect(loader.activity).toEqual({ days: 7 });
  expect(loader.loading).toBe(false);
  pending[30].reject("database is locked");
  await first;
  expect(loader.activity).toEqual({ days: 7 });
  expect(loader.error).toBe("");
  expect(core.calls).toEqual([
    ["get_activity", { days: 30 }],
    ["get_activity", { days: 7 }],
  ]);
  // A failure of the newest request keeps the record on screen and shows its text.
  const third = loader.load(90);
  pending[90].reject("database is locked");
  await third;
  expect(loader.activity).toEqual({ days: 7 });
  expect(loader.error).toBe("database is locked");
});

test("completing sends the whole item as done with an ISO completion time", () => {
  const item = { id: "a", title: "Send notes", status: "InProgress", completed_at: null, archived: false };
  expect(doneItem(item, new Date(Date.UTC(2026, 2, 4, 9, 5, 7, 12)))).toEqual({
    ...item,
    status: "Done",
    completed_at: "2026-03-04T09:05:07.012Z",
  });
});
