// A recording in Chromium against the real core with scripted audio: the recording screen,
// its meters and live captions, stopping, and the finished meeting.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import {
  afterFrames,
  eventually,
  launchBrowser,
  openWorkspace,
  scaled,
  startHost,
  test,
  waitForHeader,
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

const barHeights = (page) =>
  page.locator(".level-bar").evaluateAll((bars) => bars.map((bar) => bar.getBoundingClientRect().height));

async function waitForPassages(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll(".live-passages .segment").length >= n, count, {
    timeout: scaled(60_000),
  });
}

test("a recording shows its clock, meters and draft captions, follows them until scrolled, and stops into the finished meeting", async () => {
  const { context, page } = await openWorkspace(browser, host);
  // A short caption region, so that two passages already overflow it.
  await page.addStyleTag({ content: ".live-passages { max-height: 60px !important; }" });

  await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).click();
  await page.getByRole("button", { name: "Stop recording" }).first().waitFor();
  await waitForHeader(page, "Recording");
  // The test host hears nothing of the system's sleep: the screen promises only the time limit.
  await page.getByText("Stops after 4 hours.", { exact: true }).waitFor();
  const state = await host.invoke("get_recording_state");
  assert.equal(state.isRecording, true);

  const clock = page.locator(".recording-elapsed");
  await page.waitForFunction(() => document.querySelector(".recording-elapsed")?.textContent >= "00:02");
  assert.match(await clock.textContent(), /^\d\d:\d\d$/);

  assert.equal(await page.getByRole("img", { name: "Audio level meter" }).count(), 1);
  const before = JSON.stringify(await barHeights(page));
  const later = await eventually("the meter moves", () => barHeights(page), (heights) => JSON.stringify(heights) !== before);
  assert.equal(later.length, 32);
  assert.ok(later.at(-1) > 4, "the newest bar stays at its minimum under a tone");
  await page.getByText("Automatic · microphone + system audio · Scripted Microphone").waitFor();

  // Draft captions arrive and are followed.
  await waitForPassages(page, 2);
  const region = page.getByRole("region", { name: "Live transcript passages" });
  assert.equal(await region.getByText("Draft").count(), 2);
  assert.match(await region.textContent(), /Quorla fixture words\./);
  const following = page.getByRole("button", { name: "Following live" });
  assert.equal(await following.isDisabled(), true);
  const gap = () => region.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  await page.waitForFunction(() => {
    const el = document.querySelector(".live-passages");
    return el.scrollHeight > el.clientHeight && el.scrollHeight - el.scrollTop - el.clientHeight < 40;
  });

  // Scrolled up, a new passage leaves the view where it is.
  await region.evaluate((el) => (el.scrollTop = 0));
  const jump = page.getByRole("button", { name: "Jump to latest ↓" });
  await jump.waitFor({ timeout: scaled(60_000) });
  const shown = await page.locator(".live-passages .segment").count();
  await waitForPassages(page, shown + 1);
  await afterFrames(page);
  assert.equal(await region.evaluate((el) => el.scrollTop), 0);
  await jump.click();
  await following.waitFor();
  assert.ok((await gap()) < 40);

  // Notes typed just before stopping are saved with the meeting.
  const id = state.sessionId;
  await page.getByRole("textbox", { name: "Meeting notes" }).fill("Decide the launch date");
  await page.getByRole("button", { name: "Stop recording" }).first().click();

  await page.waitForFunction(() => document.querySelector(".workspace-header h1")?.textContent !== "Recording");
  const meeting = await eventually(
    "the meeting ready",
    () => host.invoke("get_session", { sessionId: id }),
    (m) => m.status === "ready",
    { timeout: scaled(60_000) },
  );
  assert.equal(meeting.notes, "Decide the launch date");
  await waitForHeader(page, meeting.title);
  await page.getByText("Quorla fixture words.").first().waitFor();
  await page.getByRole("heading", { name: "Transcript saved on this computer" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Stop recording" }).count(), 0);
  await context.close();
});

test("with live captions off and system audio only, the screen says so and shows only the meeting-audio meter", async () => {
  const settings = await host.invoke("get_settings");
  await host.invoke("update_settings", { settings: { ...settings, audio_source: "SystemAudio", live_transcription: false } });
  const { context, page } = await openWorkspace(browser, host);
  try {
    await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).click();
    await page.getByText("Live captions off. Your transcript will be created after recording.").waitFor();
    // The device name says nothing the mode does not: the line is the mode alone.
    await page.locator(".device-line .device-name").filter({ hasText: /^\s*System audio only · microphone excluded\s*$/ }).waitFor();
    assert.equal(await page.getByRole("meter", { name: "Meeting audio level" }).count(), 1);
    assert.equal(await page.getByRole("meter", { name: "Microphone audio level" }).count(), 0);
    assert.equal(await page.getByRole("region", { name: "Live transcript passages" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: /Following live|Jump to latest/ }).count(), 0);
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await page.waitForFunction(() => document.querySelector(".workspace-header h1")?.textContent !== "Recording");
  } finally {
    await host.invoke("update_settings", { settings });
    await context.close();
  }
});

test("the record button drops its tooltip after a click until the pointer leaves, so its old text is not left showing; the sidebar shows the source lines whole", async () => {
  const { context, page } = await openWorkspace(browser, host);
  const record = page.locator(".sidebar .record-button");
  assert.equal(await record.getAttribute("title"), "Record meeting");
  await record.click();
  await page.locator(".sidebar").getByRole("button", { name: "Stop recording" }).waitFor();
  assert.equal(await record.getAttribute("title"), null);
  // The sidebar's source lines wrap instead of cutting the device's name off.
  const status = page.locator(".sidebar .audio-source-status");
  await status.getByText("Scripted Microphone + System Audio", { exact: true }).waitFor();
  const cut = await status.locator("span").evaluateAll((lines) => lines.filter((l) => l.scrollWidth > l.clientWidth).length);
  assert.equal(cut, 0);
  await page.mouse.move(700, 400);
  await page.waitForFunction(() => document.querySelector(".sidebar .record-button")?.title === "Stop recording");
  // From the keyboard no pointer is over the button: its tooltip changes with it at once.
  await record.focus();
  await page.keyboard.press("Enter");
  await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).waitFor();
  assert.equal(await record.getAttribute("title"), "Record meeting");
  await page.waitForFunction(() => document.querySelector(".workspace-header h1")?.textContent !== "Recording");
  await context.close();
});
