// The shell around the screens in Chromium against the real core: links leave only through the
// shell's opener, and the recording notices follow the core's events. Events the core would send
// on its own (a calendar meeting, an auto-stop, low disk) come through the test host's emit route.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import {
  emitAndSettle,
  eventually,
  headerTitle,
  keepEvents,
  launchBrowser,
  openWorkspace,
  startHost,
  test,
  testRoute,
  WAIT_MS,
} from "./support.js";

let host;
let browser;

before(async () => {
  host = await startHost({ args: ["--scripted-audio"], seedModel: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const emit = (event, payload) => testRoute(host, "emit", { event, payload });
const shellState = () => testRoute(host, "state");

// The page's event stream may connect a moment after the workspace shows: the event is sent
// again until `locator` appears (each event here replaces the state it sets, so repeats are
// harmless).
async function emitUntilShown(page, event, payload, locator) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    await emit(event, payload);
    try {
      await locator.waitFor({ timeout: 250 });
      return;
    } catch (error) {
      if (Date.now() >= deadline) throw error;
    }
  }
}

const waitForOpened = (url) =>
  eventually(`${url} handed to the opener`, shellState, (state) => state.openedUrls.includes(url));

test("a calendar prompt's join link opens through the shell's opener; other links are not offered or opened", async () => {
  const { context, page } = await openWorkspace(browser, host);
  const start = page.url();
  const joinUrl = "https://meet.example/standup?pwd=1";
  const scheduled = { id: "event-1", title: "Standup", starts_in_secs: 0, ends_in_secs: 0, join_url: joinUrl };
  const prompt = page.getByText("Standup has started - Start recording?");
  await emitUntilShown(page, "meeting-scheduled", scheduled, prompt);

  await page.getByRole("link", { name: "Join" }).click();
  await waitForOpened(joinUrl);
  assert.equal(page.url(), start, "the window navigated away");
  assert.equal(context.pages().length, 1, "a second window opened");

  // A join address that is not a web link gets no Join link at all.
  await emit("meeting-scheduled", { ...scheduled, id: "event-2", title: "Review", join_url: "file:///etc/passwd" });
  await page.getByText("Review has started - Start recording?").waitFor();
  assert.equal(await page.getByRole("link", { name: "Join" }).count(), 0);

  // The shell itself refuses what the grant does not cover, whoever asks.
  await assert.rejects(host.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }), {
    message: "Only http and https links can be opened",
  });
  for (const url of ["javascript:alert(1)", "mailto:team@example.com?attach=/etc/passwd", "tel:+15551234567"]) {
    await assert.rejects(host.invoke("plugin:opener|open_url", { url }), { message: "Only http and https links can be opened" });
  }
  assert.deepEqual((await shellState()).openedUrls, [joinUrl]);
  await context.close();
});

test("the auto-stop notice names the reason until it is dismissed", async () => {
  const { context, page } = await openWorkspace(browser, host);
  const cases = [
    ["sleep", "Recording stopped because the computer went to sleep."],
    ["low_disk", "Recording stopped because disk space was low. Your audio was saved."],
    ["time_limit", "Recording stopped at the 4-hour limit."],
  ];
  for (const [reason, text] of cases) {
    await emitUntilShown(page, "recording-auto-stopped", { sessionId: "gone", reason }, page.getByText(text));
    // Not a meeting the store knows: the refresh fails, and says so.
    await page.getByText("Recording stopped, but the meeting could not refresh: ").waitFor();
  }
  await page.getByRole("button", { name: "Dismiss", exact: true }).click();
  await page.getByText("Recording stopped at the 4-hour limit.").waitFor({ state: "detached" });
  await context.close();
});

test("during a recording the low-disk banner and the reminder follow its events; Stop and save ends it; an auto-stop notice opens its meeting", async () => {
  const { context, page } = await openWorkspace(browser, host, { initScripts: [keepEvents] });
  await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).click();
  await page.getByRole("button", { name: "Stop recording" }).first().waitFor();
  const { sessionId } = await host.invoke("get_recording_state");
  assert.ok(sessionId);

  // Events about another meeting change nothing.
  const lowDisk = page.getByText("Disk space is low. Quorla will stop and save this meeting if space runs lower.");
  await emitAndSettle(host, page, [
    ["recording-low-disk", { sessionId: "another", warning: true }],
    ["recording-progress", { sessionId: "another", duration: 1800 }],
  ]);
  assert.equal(await lowDisk.count(), 0);
  assert.equal(await page.getByText(/^Still recording after/).count(), 0);

  const reminder = page.getByText(/^Still recording after \d+ minutes$/);
  await emitUntilShown(page, "recording-progress", { sessionId, duration: 1800 }, reminder);
  await page
    .getByText(
      "Keep capturing this meeting, or stop and save what you have. Quorla stops at 4 hours.",
    )
    .waitFor();
  await page.getByRole("button", { name: "Keep recording" }).click();
  await reminder.waitFor({ state: "detached" });
  // The next reminder is due 30 minutes after the duration at "Keep recording", not before.
  await emitAndSettle(host, page, [["recording-progress", { sessionId, duration: 1000 }]]);
  assert.equal(await reminder.count(), 0);
  await emit("recording-progress", { sessionId, duration: 3700 });
  await reminder.waitFor();

  await emit("recording-low-disk", { sessionId, warning: true });
  await lowDisk.waitFor();
  // The notices stand above the header: the reminder in the prompt's place, then low disk.
  const top = async (locator) => (await locator.boundingBox()).y;
  const header = await top(page.locator(".workspace-header"));
  assert.ok((await top(reminder)) < (await top(lowDisk)), "the reminder is not first");
  assert.ok((await top(lowDisk)) < header, "the low-disk banner is below the header");
  await emit("recording-low-disk", { sessionId, warning: false });
  await lowDisk.waitFor({ state: "detached" });
  await emit("recording-low-disk", { sessionId, warning: true });
  await lowDisk.waitFor();

  await page.locator(".recording-notice.warning").getByRole("button", { name: "Stop and save" }).click();
  await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).waitFor();
  assert.equal((await host.invoke("get_recording_state")).isRecording, false);
  await lowDisk.waitFor({ state: "detached" });
  await reminder.waitFor({ state: "detached" });

  // An auto-stop seen from another screen leaves the user there; "View meeting" opens it.
  await page.getByRole("button", { name: "Dashboard" }).click();
  await emit("recording-auto-stopped", { sessionId, reason: "sleep" });
  await page.getByText("Recording stopped because the computer went to sleep.").waitFor();
  assert.equal(await headerTitle(page), "Dashboard");
  await page.getByRole("button", { name: "View meeting" }).click();
  const { title } = await host.invoke("get_session", { sessionId });
  await page.waitForFunction((t) => document.querySelector(".workspace-header h1")?.textContent === t, title);
  await context.close();
});
