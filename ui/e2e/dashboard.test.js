// The dashboard against the real core: the numbers of a seeded week, the chart, insights and
// completing a due action; an empty store's first-run card and its test recording.
import assert from "node:assert/strict";
import { localDate, localNoon, seedMeetings } from "./seed.js";
import { openWorkspace, shareBrowser, test } from "./support.js";

const shared = shareBrowser();

const host = (options) => shared.startHost({ seedModel: true, ...options });

// A meeting of `minutes` on the day `offset` days from today.
const meeting = (title, offset, minutes, extra = {}) => ({
  title,
  started_at: localNoon(offset),
  ended_at: localNoon(offset, Math.round(minutes * 60)),
  ...extra,
});

test("a seeded week: cards, help texts, chart, insights, and completing a due action", async () => {
  const core = await host();
  const created = localNoon(0, -3600);
  const seeded = seedMeetings(core, [
    meeting("Planning", 0, 15, {
      summary: "Agreed the plan.",
      actions: [
        { title: "Send the deck", assigned_to: "Lee", due_date: localDate(-1), created_at: created },
        { title: "Book the room", assigned_to: "  ", due_date: localDate(-3), created_at: created },
        { title: "Draft the memo", assigned_to: "Dana", due_date: localDate(5), status: "in_progress", created_at: created },
        { title: "Share notes", assigned_to: "Lee", status: "done", created_at: created, completed_at: created },
      ],
    }),
    meeting("Quick check", -1, 0.3),
    meeting("Design review", -3, 20),
    meeting("Retro", -4, 29.7),
    meeting("Earlier sync", -8, 26),
    meeting("Earlier review", -10, 26),
    meeting("Lost call", -40, 5, { status: "failed", last_error: "No audio was captured." }),
  ]);
  const { context, page, pageErrors } = await openWorkspace(shared.browser, core);
  await page.getByRole("group", { name: "Activity period" }).getByRole("button", { name: "7 days" }).click();
  await page.getByRole("button", { name: "7 days", pressed: true }).waitFor();
  await page.locator('[data-metric="minutes"] .metric-value').getByText("1h 5m").waitFor();

  // The cards and their help texts, against what this seed makes.
  const expected = [
    ["meetings", "Meetings", "4", "Recordings started in the last 7 days. 2 in the previous 7 days."],
    [
      "minutes",
      "Recorded time",
      "1h 5m",
      "Based on saved recording start and end times in the last 7 days. 25% more than the previous period.",
    ],
    ["open", "Open actions", "3 2 overdue", "Across all meetings, including outside this period. 2 overdue; 1 unassigned."],
    [
      "completed",
      "Actions completed",
      "1 / 4",
      "Completed actions out of 4 actions created in the last 7 days. This is not a measure of individual productivity or attendance.",
    ],
  ];
  for (const [key, label, value, help] of expected) {
    const card = page.locator(`[data-metric="${key}"]`);
    assert.equal((await card.locator(".metric-value").textContent()).replace(/\s+/g, " ").trim(), value);
    await card.getByRole("button", { name: `${label} help` }).focus();
    assert.equal(await page.getByRole("tooltip").textContent(), help);
    await page.keyboard.press("Escape");
  }
  assert.equal(await page.locator('[data-metric="open"] .metric-overdue').textContent(), "2 overdue");

  // Four insight kinds: the first three show.
  const insights = page.locator(".insight-row");
  assert.deepEqual(await insights.evaluateAll((rows) => rows.map((r) => r.dataset.kind)), ["attention", "ownership", "recovery"]);
  assert.deepEqual(await insights.locator(".row-title").allTextContents(), [
    "2 overdue follow-ups",
    "1 action needs an owner",
    "1 recording needs attention",
  ]);

  // Recent meetings: the four latest of any status.
  assert.deepEqual(await page.locator(".recent-row .row-title").allTextContents(), ["Planning", "Quick check", "Design review", "Retro"]);
  assert.deepEqual(await page.locator(".recent-row .tag").allTextContents(), ["Ready", "Ready", "Ready", "Ready"]);

  // The chart, opened: 15 minutes fill half of the 30-minute scale.
  await page.getByText("Recording activity", { exact: true }).first().click();
  const chart = page.getByRole("img", { name: "Recorded meeting minutes over the last 7 days" });
  await chart.waitFor();
  assert.deepEqual(await chart.locator(".chart-axis span").allTextContents(), ["30m", "15m", "0"]);
  const bars = await chart.locator(".chart-bar").evaluateAll((all) =>
    all.map((bar) => ({ date: bar.dataset.date, height: bar.style.height, empty: bar.classList.contains("empty"), title: bar.title })),
  );
  assert.equal(bars.length, 7);
  const bar = (offset) => bars.find((b) => b.date === localDate(offset));
  assert.deepEqual(bar(0), { date: localDate(0), height: "50%", empty: false, title: `${localDate(0)}: 15m, 1 meetings` });
  assert.equal(bar(-1).height, "3%");
  assert.deepEqual([bar(-2).height, bar(-2).empty], ["1%", true]);
  const plot = await chart.locator(".chart-plot").boundingBox();
  const drawn = await chart.locator(`[data-date="${localDate(0)}"]`).boundingBox();
  assert.ok(Math.abs(drawn.height - plot.height / 2) <= 1.5, `a 15-minute day is ${drawn.height} of ${plot.height}`);

  // Due actions by due date; completing one sends Done with a time, and it leaves the list.
  const due = page.locator(".due-row .due-title");
  assert.deepEqual(await due.allTextContents(), ["Book the room", "Send the deck", "Draft the memo"]);
  // Due dates read as on the Action items screen ("Dec 20, 2026"), not as stored.
  const memo = page.locator(".due-row").filter({ hasText: "Draft the memo" }).locator(".row-sub");
  assert.match(await memo.textContent(), /^Dana · [A-Z][a-z]{2} \d{1,2}, \d{4}$/);
  await page.getByRole("button", { name: "Mark Send the deck complete" }).click();
  await page.locator(".due-row").filter({ hasText: "Send the deck" }).waitFor({ state: "detached" });
  const stored = (await core.invoke("get_action_items", { sessionId: seeded[0].id, status: null })).find(
    (a) => a.title === "Send the deck",
  );
  assert.equal(stored.status, "Done");
  assert.match(stored.completed_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.ok(Math.abs(Date.parse(stored.completed_at) - Date.now()) < 60_000);
  assert.equal((await page.locator('[data-metric="open"] .metric-value').textContent()).replace(/\s+/g, " ").trim(), "2 1 overdue");

  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("an empty store shows the first-run card without asking for activity; the test recording starts", async () => {
  const core = await host({ args: ["--scripted-audio"] });
  const { context, page, pageErrors } = await openWorkspace(shared.browser, core);
  const asked = [];
  page.on("request", (request) => {
    if (request.url().includes("/__quorla/invoke/get_activity")) asked.push(request.url());
  });
  await page.getByRole("heading", { name: "Try your first transcript" }).waitFor();
  await page.getByText("Quorla saves an editable transcript on this computer that you can search or export.").waitFor();
  assert.deepEqual(asked, []);

  await page.getByRole("button", { name: "Record a 15-second test" }).click();
  await page.getByText("Stop after about 15 seconds to see your saved transcript.", { exact: false }).waitFor();
  const state = await core.invoke("get_recording_state");
  assert.equal(state.isRecording, true);
  await core.invoke("stop_recording", { expectedSessionId: state.sessionId });
  assert.deepEqual(pageErrors, []);
  await context.close();
});
