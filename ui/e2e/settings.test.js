// The settings screen against the real core: every control saves the whole record, calendar
// access as the desktop reads it (a calendar folder that can or cannot be read), the folder
// dialog, the stored recording audio, and a speech model downloaded from a local server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, unlinkSync, writeFileSync, writeSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { afterFrames, eventually, launchBrowser, observeNothingFor, openWorkspace, startHost, test, testRoute, TINY_FIXTURE } from "./support.js";
import { minutesBefore, seedMeetings } from "./seed.js";

let browser;
let core;
let calendars;

before(async () => {
  browser = await launchBrowser();
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  calendars = join(folder, "calendars");
  core = await startHost({ seedModel: true, folder, args: ["--calendars", calendars] });
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const settings = () => core.invoke("get_settings");

// Polls the stored record until `done` holds for it; resolves with it.
const storedWhen = (done, what) => eventually(`the settings showing ${what}`, settings, done);

async function openSettings(page) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  // Loaded: the status line no longer says "Loading…", and says nothing until a change is saved.
  await page.waitForFunction(() => document.querySelector(".settings-top [role=status]")?.textContent.trim() === "");
  await page.locator("summary", { hasText: "Advanced settings" }).click();
}

test("each control saves its change and leaves every other field as it was; two quick changes both persist", async () => {
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await openSettings(page);
  // The radio buttons and selects are drawn in the theme's colours, none in the system's own.
  await page.getByRole("radio").first().waitFor();
  const native = await page
    .locator('input[type="radio"], select')
    .evaluateAll((controls) => controls.filter((c) => getComputedStyle(c).appearance !== "none").map((c) => c.outerHTML));
  assert.deepEqual(native, []);
  const cases = [
    ["audio_source", "Microphone", () => page.getByLabel("Audio source", { exact: true }).selectOption({ label: "Microphone only" })],
    ["language", "de", () => page.getByLabel("Language", { exact: true }).selectOption({ label: "German" })],
    ["export_format", "Txt", () => page.getByLabel("Default Export Format").selectOption({ label: "Plain Text" })],
    ["reminder_timing", "one_hour_before", () => page.getByLabel("Action Item Reminders").selectOption({ label: "One hour before" })],
    ["audio_retention_days", 7, () => page.getByLabel("Keep transcribed audio for").selectOption({ label: "7 days" })],
    ["live_transcription", false, () => page.getByRole("switch", { name: "Live transcription" }).click()],
    ["speaker_labels", false, () => page.getByRole("switch", { name: "Identify speakers locally" }).click()],
    ["retain_audio", false, () => page.getByRole("switch", { name: "Retain audio for recovery and re-transcribing" }).click()],
    ["detect_meetings", false, () => page.getByRole("switch", { name: "Meeting recording reminders" }).click()],
    ["obsidian_notes_folder", "Notes/Meetings", () => commitText(page, "Notes Folder", "Notes/Meetings")],
    ["obsidian_people_folder", "Team", () => commitText(page, "People Folder", "Team")],
    ["obsidian_projects_folder", " Work ", () => commitText(page, "Projects Folder", " Work ")],
  ];
  for (const [field, value, change] of cases) {
    const before = await settings();
    assert.notDeepEqual(before[field], value, field);
    await change();
    const after = await storedWhen((r) => JSON.stringify(r[field]) === JSON.stringify(value), `${field} = ${value}`);
    assert.deepEqual(after, { ...before, [field]: value }, field);
  }

  // Two changes in the same moment: the second save must not undo the first.
  const before = await settings();
  await page.evaluate(() => {
    const pick = (label, value) => {
      const select = [...document.querySelectorAll("select")].find((s) => s.labels?.[0]?.textContent === label);
      select.value = value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    };
    pick("Language", "ja");
    pick("Default Export Format", "Markdown");
  });
  const after = await storedWhen((r) => r.language === "ja" && r.export_format === "Markdown", "both quick changes");
  assert.deepEqual(after, { ...before, language: "ja", export_format: "Markdown" });
  // Nothing else is still on its way to overwrite them.
  await page.locator(".settings-top").getByText("Saved", { exact: true }).waitFor();
  assert.deepEqual(await settings(), after);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

// The desktop's sound server does not answer: the audio card says so with the microphone alone
// too, in the words of the audio-source status beside it, and the meeting-audio box says it
// first for the other sources.
test("without a sound server the audio card says so for the microphone as the sidebar does", async () => {
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  const silent = await startHost({
    seedModel: true,
    folder,
    args: ["--pulse-audio"],
    env: { PULSE_SERVER: `unix:${join(folder, "no-sound-server")}` },
  });
  try {
    const stored = await silent.invoke("get_settings");
    await silent.invoke("update_settings", { settings: { ...stored, audio_source: "Microphone" } });
    const { context, page, pageErrors } = await openWorkspace(browser, silent);
    await page.locator(".audio-source-warning").getByText("No sound server answers on this computer", { exact: true }).waitFor();
    await openSettings(page);
    const card = page.locator(".settings-screen section").filter({ has: page.getByRole("heading", { name: "Audio source" }) });
    await card.getByText("No sound server answers on this computer.", { exact: true }).waitFor();

    await card.getByLabel("Audio source", { exact: true }).selectOption({ label: "Automatic · recommended" });
    await card
      .getByText(
        "No sound server answers on this computer. Quorla captures meeting audio from the monitor of your sound output, so start PulseAudio or PipeWire and select an output device, then check access again.",
        { exact: true },
      )
      .waitFor();
    assert.equal(await card.getByText("No sound server answers on this computer.", { exact: true }).count(), 0);
    assert.deepEqual(pageErrors, []);
    await context.close();
  } finally {
    await silent.stop();
  }
});

async function commitText(page, label, text) {
  const field = page.getByLabel(label, { exact: true });
  await field.fill(text);
  await field.blur();
}

test("the calendar switch follows the calendar folder's access; the folder dialog stores the vault", async () => {
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await openSettings(page);
  const toggle = page.getByRole("switch", { name: "Use Calendar for upcoming meetings" });

  // No calendar at all: access is not determined, asking for it finds none, the switch stays off.
  assert.equal(existsSync(calendars), false);
  await toggle.click();
  // Nothing marks the end of a refused request: watched for a moment.
  await observeNothingFor(300);
  assert.equal(await toggle.isChecked(), false);
  assert.equal((await settings()).use_calendar, false);

  // A calendar file that can be read: "authorized", and the switch turns on.
  mkdirSync(join(calendars, "work"), { recursive: true });
  writeFileSync(join(calendars, "work", "calendar.ics"), "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
  await toggle.click();
  await storedWhen((r) => r.use_calendar === true, "use_calendar on");
  await toggle.click();
  await storedWhen((r) => r.use_calendar === false, "use_calendar off");
  rmSync(calendars, { recursive: true });

  // A calendar path that cannot be read as a folder: "denied", the alert, and nothing saved.
  writeFileSync(calendars, "not a folder");
  const alerts = [];
  page.once("dialog", async (dialog) => {
    alerts.push([dialog.type(), dialog.message()]);
    await dialog.accept();
  });
  const before = await settings();
  await toggle.click();
  await eventually("the denial alert", () => alerts.length > 0);
  assert.deepEqual(alerts, [
    ["alert", "Calendar access was denied. Open the permissions of your calendar folder and enable Quorla, then try again."],
  ]);
  // The alert ends the page's handling of the click.
  await afterFrames(page);
  assert.equal(await toggle.isChecked(), false);
  assert.deepEqual(await settings(), before);
  rmSync(calendars);

  // The folder dialog: cancelled changes nothing, a chosen folder is saved and shown.
  const vault = join(core.folder, "Vault");
  await page.getByText("Not configured", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Choose Folder" }).click();
  const folderAsked = async () => (await testRoute(core, "state")).dialogs.filter((d) => d.kind !== "message");
  await eventually("the folder dialog", folderAsked, (asked) => asked.length === 1);
  // The cancelled answer is the page's to drop: watched for a moment.
  await observeNothingFor(200);
  assert.equal((await settings()).obsidian_vault_path, null);
  await testRoute(core, "dialog", { answers: [vault] });
  await page.getByRole("button", { name: "Choose Folder" }).click();
  const after = await storedWhen((r) => r.obsidian_vault_path === vault, "the vault path");
  assert.deepEqual(after, { ...before, obsidian_vault_path: vault });
  await page.locator(".vault-path", { hasText: vault }).waitFor();
  const asked = (await testRoute(core, "state")).dialogs.filter((d) => d.kind !== "message");
  assert.equal(asked.length, 2);
  for (const dialog of asked) assert.deepEqual([dialog.title, dialog.directory, dialog.multiple], ["Select Obsidian Vault Folder", true, false]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

const SEED_AUDIO = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
with db:
    for session_id, path in zip(sys.argv[2::2], sys.argv[3::2]):
        db.execute("UPDATE sessions SET audio_path = ? WHERE id = ?", (path, session_id))
db.close()
`;

test("45 stored recordings list 20 at a time, and removing one asks first and deletes its file", async () => {
  const meetings = seedMeetings(
    core,
    Array.from({ length: 45 }, (_, i) => ({ title: `Stored ${String(i + 1).padStart(2, "0")}`, started_at: minutesBefore(i) })),
  );
  const recordings = join(core.dataDir, "recordings");
  const pairs = [];
  for (const m of meetings) {
    const file = join(recordings, `${m.id}.wav`);
    writeFileSync(file, Buffer.alloc(1000));
    pairs.push(m.id, file);
  }
  execFileSync("python3", ["-c", SEED_AUDIO, join(core.dataDir, "velmo_quint.db"), ...pairs]);

  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await openSettings(page);
  await page.locator("summary", { hasText: "Recording storage" }).click();
  const list = page.locator(".storage-list");
  await list.getByText("45 KB of recording audio · 45 KB with no scheduled expiry", { exact: true }).waitFor();
  const rows = list.locator("li");
  const more = list.getByRole("button", { name: "Load more recordings" });
  const counts = [await rows.count()];
  await more.click();
  counts.push(await rows.count());
  await more.click();
  counts.push(await rows.count());
  assert.deepEqual(counts, [20, 40, 45]);
  assert.equal(await more.count(), 0);

  // Asked in the application's own message box (a meeting prompt waits behind it), not the
  // page's confirm().
  const first = meetings[0];
  const asked = async () => (await testRoute(core, "state")).dialogs.filter((d) => d.kind === "message");
  const before = (await asked()).length;
  await testRoute(core, "dialog", { answers: [true] });
  await list.getByRole("button", { name: "Remove audio for Stored 01" }).click();
  await list.getByText("Stored 01", { exact: true }).waitFor({ state: "detached" });
  assert.deepEqual((await asked()).slice(before), [
    {
      kind: "message",
      title: "",
      message:
        "Remove the audio for “Stored 01”? Any saved transcript, notes, and summary will be kept. You’ll lose the ability to recover a transcript from this recording.",
      buttons: "OkCancel",
    },
  ]);
  assert.equal(existsSync(join(recordings, `${first.id}.wav`)), false);
  assert.equal((await core.invoke("get_session", { sessionId: first.id })).audio_path, null);
  assert.equal(await rows.count(), 44);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

// Serves the tiny fixture as /ggml-tiny.bin in 1 MB pieces 20 ms apart, so the bar can be seen.
function serveModel() {
  const body = readFileSync(TINY_FIXTURE);
  const server = createServer((req, res) => {
    if (req.url !== "/ggml-tiny.bin") return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    let offset = 0;
    const timer = setInterval(() => {
      if (res.destroyed) return clearInterval(timer);
      res.write(body.subarray(offset, offset + (1 << 20)));
      offset += 1 << 20;
      if (offset >= body.length) {
        clearInterval(timer);
        res.end();
      }
    }, 20);
    res.on("close", () => clearInterval(timer));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

test("a speech model downloads with the bar, then reads Downloaded and can be chosen", async () => {
  const server = await serveModel();
  const digest = createHash("sha256").update(readFileSync(TINY_FIXTURE)).digest("hex");
  const host = await startHost({
    seedModel: true,
    args: ["--model-base-url", `http://127.0.0.1:${server.address().port}/`, "--model-sha256", `ggml-tiny.bin=${digest}`],
  });
  try {
    const { context, page, pageErrors } = await openWorkspace(browser, host);
    // The workspace is up; now the model is gone, as if never downloaded.
    unlinkSync(join(host.dataDir, "models", "ggml-tiny.bin"));
    await openSettings(page);
    const row = page.locator(".model-row", { hasText: "Tiny" });
    const radio = row.getByRole("radio");
    assert.equal(await radio.isDisabled(), true);
    await row.getByRole("button", { name: "Download" }).click();
    await row.locator(".download-bar").waitFor();
    await row.locator(".model-state").getByText(/^\d+(\.\d)? MB$/).waitFor();
    await row.getByText("Downloaded", { exact: true }).waitFor();
    assert.equal(await radio.isDisabled(), false);
    assert.equal(existsSync(join(host.dataDir, "models", "ggml-tiny.bin")), true);
    assert.equal(await radio.isChecked(), true);

    // A copy whisper.cpp cannot read (right size, the ggml magic, nothing after it) is replaced
    // by downloading it again.
    const file = join(host.dataDir, "models", "ggml-tiny.bin");
    const fd = openSync(file, "r+");
    writeSync(fd, Buffer.alloc(1 << 20), 0, 1 << 20, 4);
    closeSync(fd);
    await row.getByRole("button", { name: "Download Tiny again" }).click();
    await row.locator(".download-bar").waitFor();
    await row.getByText("Downloaded", { exact: true }).waitFor();
    assert.equal(createHash("sha256").update(readFileSync(file)).digest("hex"), digest);
    assert.deepEqual(pageErrors, []);
    await context.close();
  } finally {
    await host.stop();
    server.close();
  }
});
