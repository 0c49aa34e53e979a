// What a returning user meets: a workspace that opens clean, and a failed meeting whose error
// is shown once.
import assert from "node:assert/strict";
import { minutesBefore, seedMeetings } from "./seed.js";
import { emitAndSettle, keepEvents, openWorkspace, shareBrowser, test, testRoute } from "./support.js";

const shared = shareBrowser({ seedModel: true });

const nav = (page, name) => page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name });

test("a returning user's workspace opens with no alert and no page error, on every screen", async () => {
  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core);
  for (const section of ["Dashboard", "Meetings", "Action items", "Outcomes", "Connections"]) {
    await nav(page, section).click();
    assert.equal(await page.getByRole("alert").count(), 0, `an alert on ${section}`);
  }
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("a failed meeting's error is shown once, in its detail", async () => {
  const error = "Not enough audio was captured. The file has been retained.";
  const [failed, reversed] = seedMeetings(shared.core, [
    { title: "Short call", started_at: minutesBefore(1), status: "failed", last_error: error },
    { title: "Budget \u202Eweiver", started_at: minutesBefore(2) },
  ]);
  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core, { initScripts: [keepEvents] });
  await nav(page, "Meetings").click();
  // A title's direction marks stay inside the title.
  const isolated = page.locator(`[data-meeting-id="${reversed.id}"] .meeting-title bdi`);
  assert.equal(await isolated.getAttribute("dir"), "auto");
  assert.equal(await isolated.textContent(), "Budget \u202Eweiver");
  await page.locator(`[data-meeting-id="${failed.id}"] .meeting-open`).click();
  await page.getByText("Processing needs attention").waitFor();
  assert.equal(await page.getByText(error).count(), 1);

  // The failure arriving while its detail is open, as it does at the end of a recording.
  await emitAndSettle(shared.core, page, [["transcription-error", { sessionId: failed.id, error }]]);
  assert.equal(await page.getByText(error).count(), 1);
  assert.equal(await page.getByRole("alert").count(), 0);

  // Elsewhere, the banner is the only place that says it.
  await nav(page, "Dashboard").click();
  await testRoute(shared.core, "emit", { event: "transcription-error", payload: { sessionId: failed.id, error } });
  await page.getByRole("alert").getByText(error).waitFor();
  assert.equal(await page.getByText(error).count(), 1);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
