// The meetings list against the real core: paging, search, rename and delete.
import assert from "node:assert/strict";
import { seedMeetings, minutesBefore } from "./seed.js";
import { eventually, openWorkspace, shareBrowser, test, testRoute } from "./support.js";

const shared = shareBrowser();

const host = (options) => shared.startHost({ seedModel: true, ...options });

const rows = (page) => page.locator(".meeting-row");

async function openMeetings(page) {
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" }).click();
  await page.locator(".meetings-list").waitFor();
}

test("older meetings load page by page; search marks its words as text; rename and delete", async () => {
  const core = await host();
  const seeded = seedMeetings(core, [
    {
      title: "Quarterly <img src=x onerror=\"window.injected=1\"> planning",
      started_at: minutesBefore(0),
      segments: [{ start_ms: 0, text: "We agreed the budget <b>review</b> moves to Friday." }],
    },
    ...Array.from({ length: 64 }, (_, i) => ({ title: `Weekly sync ${i + 1}`, started_at: minutesBefore(i + 1) })),
    { title: "Failed call", started_at: minutesBefore(100), status: "failed", last_error: "No audio was captured." },
  ]);
  const { context, page } = await openWorkspace(shared.browser, core);
  await openMeetings(page);

  await rows(page).nth(39).waitFor();
  assert.equal(await rows(page).count(), 40);
  const loadMore = page.getByRole("button", { name: "Load more meetings" });
  await loadMore.click();
  await rows(page).nth(65).waitFor();
  assert.equal(await rows(page).count(), 66);
  await loadMore.waitFor({ state: "detached" });
  const last = rows(page).last();
  assert.equal(await last.locator(".meeting-title").textContent(), "Failed call");
  assert.equal(await last.locator(".meeting-status").textContent(), "failed");

  // The title shows as typed, not as markup.
  assert.equal(await rows(page).first().locator(".meeting-title").textContent(), seeded[0].title);

  const search = page.getByRole("searchbox", { name: "Search meetings" });
  await search.fill("  BUDGET rev ");
  await page.locator(".meeting-snippet mark").first().waitFor();
  assert.equal(await rows(page).count(), 1);
  const snippet = rows(page).first().locator(".meeting-snippet");
  assert.deepEqual(await snippet.locator("mark").allTextContents(), ["budget", "rev"]);
  assert.match(await snippet.textContent(), /budget <b>review<\/b> moves/);
  assert.equal(await snippet.locator("b, img").count(), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await loadMore.count(), 0);

  // Every hit is drawn, not only the first screen of them.
  await search.fill("weekly");
  await rows(page).nth(63).waitFor();
  assert.equal(await rows(page).count(), 64);

  await search.fill("nothing-like-this");
  await page.getByText("No results found").waitFor();
  await search.fill("   ");
  await rows(page).nth(65).waitFor();
  assert.equal(await page.getByRole("button", { name: "Load more meetings" }).count(), 0);

  // Rename: an empty title changes nothing; surrounding spaces are trimmed.
  const row = rows(page).filter({ hasText: "Weekly sync 3" }).first();
  const id = await row.getAttribute("data-meeting-id");
  await row.hover();
  await row.getByRole("button", { name: "Rename" }).click();
  const field = page.getByRole("textbox", { name: "Meeting title" });
  await field.fill("   ");
  await field.press("Enter");
  await field.waitFor({ state: "detached" });
  assert.equal((await core.invoke("get_session", { sessionId: id })).title, "Weekly sync 3");
  await row.getByRole("button", { name: "Rename" }).click();
  await field.fill("  Design review ");
  await field.press("Space");
  await field.press("Enter");
  await page.locator(`[data-meeting-id="${id}"] .meeting-title`).getByText("Design review", { exact: true }).waitFor();
  assert.equal((await core.invoke("get_session", { sessionId: id })).title, "Design review");
  assert.equal(await page.locator(".meeting-detail").count(), 0, "typing in the rename field opened the meeting");
  await row.getByRole("button", { name: "Rename" }).click();
  await field.fill("Never saved");
  await field.press("Escape");
  await field.waitFor({ state: "detached" });
  assert.equal((await core.invoke("get_session", { sessionId: id })).title, "Design review");

  // Delete asks first, in the application's own message box: Cancel keeps the row, OK removes
  // it in the core too.
  const target = page.locator(`[data-meeting-id="${id}"]`);
  await testRoute(core, "dialog", { answers: [false] });
  await target.hover();
  await target.getByRole("button", { name: "Delete" }).click();
  const asked = async () => (await testRoute(core, "state")).dialogs.filter((d) => d.kind === "message");
  assert.deepEqual(await eventually("the delete question", asked, (dialogs) => dialogs.length > 0), [
    {
      kind: "message",
      title: "",
      message:
        "Delete this meeting, its audio, notes, transcript, summary, action items, and outcome drafts? This cannot be undone.",
      buttons: "OkCancel",
    },
  ]);
  await core.invoke("get_session", { sessionId: id });
  assert.equal(await target.count(), 1);
  await testRoute(core, "dialog", { answers: [true] });
  await target.getByRole("button", { name: "Delete" }).click();
  await target.waitFor({ state: "detached" });
  assert.equal((await asked()).length, 2);
  assert.equal(await rows(page).count(), 65);
  await assert.rejects(core.invoke("get_session", { sessionId: id }), /Meeting no longer exists/);

  // A failed meeting still opens its detail, here from the keyboard.
  await rows(page).last().locator(".meeting-open").focus();
  await page.keyboard.press("Enter");
  await page.locator(".meeting-detail").waitFor();
  await page.getByText("Processing needs attention").waitFor();
  await context.close();
});

test("a meeting that is recording cannot be deleted and keeps its row", async () => {
  const core = await host({ args: ["--scripted-audio"] });
  const id = await core.invoke("start_recording", { title: "Live standup" });
  try {
    const { context, page } = await openWorkspace(shared.browser, core);
    await openMeetings(page);
    const row = page.locator(`[data-meeting-id="${id}"]`);
    assert.equal(await row.locator(".meeting-status").textContent(), "recording");
    await testRoute(core, "dialog", { answers: [true] });
    await row.hover();
    await row.getByRole("button", { name: "Delete" }).click();
    await page
      .locator(".meetings-list [role=alert]")
      .getByText("Wait until recording and processing finish before deleting this session.")
      .waitFor();
    assert.equal(await row.count(), 1);
    await context.close();
  } finally {
    await core.invoke("stop_recording", { expectedSessionId: id });
  }
});

test("a meeting's detail names each stretch its recording did not record", async () => {
  const core = await host();
  const [meeting] = seedMeetings(core, [
    {
      title: "Call with a gap",
      started_at: minutesBefore(0),
      segments: [{ start_ms: 0, text: "Before the sound server went away." }],
      gaps: [
        { start_ms: 12_000, end_ms: 79_000, cause: "sound_server" },
        { start_ms: 90_400, end_ms: 95_100, cause: "interrupted", source: "system_audio" },
      ],
    },
  ]);
  const { context, page } = await openWorkspace(shared.browser, core);
  await openMeetings(page);
  await page.locator(`[data-meeting-id="${meeting.id}"]`).getByText("Call with a gap").click();
  await page.getByText("No audio was recorded from 0:12 to 1:19: the sound server was not running.").waitFor();
  await page.getByText("No meeting audio was recorded from 1:30 to 1:36: the meeting audio stopped arriving.").waitFor();
  await context.close();
});
