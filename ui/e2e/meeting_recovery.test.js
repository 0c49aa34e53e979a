// Meetings that did not finish, re-transcribed from their saved audio in the meeting detail
// against the real core: one interrupted by a killed recording, one failed with its audio kept.
// The page is never reloaded; the detail follows the core's events.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { minutesBefore, seedMeetings } from "./seed.js";
import { launchBrowser, openMeeting, openWorkspace, scaled, startHost, test, waitForRecordedSecond } from "./support.js";

let browser;
let first;
let core;
let interruptedId;

before(async () => {
  browser = await launchBrowser();
  first = await startHost({ args: ["--scripted-audio"], seedModel: true });
  interruptedId = await first.invoke("start_recording", { audioSource: "both" });
  // Past the first periodic sync, so the file holds audio whatever its header says.
  await waitForRecordedSecond(first, interruptedId);
  const ended = new Promise((resolve) => first.child.once("exit", resolve));
  first.child.kill("SIGKILL");
  await ended;
  core = await startHost({ folder: first.folder, seedModel: true });
});

after(async () => {
  await browser?.close();
  await core?.stop();
  if (first) rmSync(first.folder, { recursive: true, force: true });
});

test("an interrupted and a failed meeting are re-transcribed from their saved audio without a reload", async () => {
  const interrupted = await core.invoke("get_session", { sessionId: interruptedId });
  assert.equal(interrupted.status, "interrupted");
  // A failed meeting whose audio was kept: its old transcript becomes an earlier version.
  const [failed] = seedMeetings(core, [
    {
      title: "Failed meeting",
      started_at: minutesBefore(30),
      status: "failed",
      last_error: "Transcription failed: the model could not be loaded",
      segments: [{ start_ms: 0, text: "The words before the failure." }],
    },
  ]);
  const audio = join(core.dataDir, "recordings", `${failed.id}.wav`);
  copyFileSync(interrupted.audio_path, audio);
  execFileSync("python3", [
    "-c",
    "import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); db.execute('UPDATE sessions SET audio_path = ? WHERE id = ?', (sys.argv[2], sys.argv[3])); db.commit()",
    join(core.dataDir, "velmo_quint.db"),
    audio,
    failed.id,
  ]);
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await page.evaluate(() => (window.__samePage = true));

  await openMeeting(page, interrupted.title);
  await page.getByText("Recording recovered").waitFor();
  const retry = page.getByRole("button", { name: "Retry saved audio" });
  await retry.click();
  // Only final passages bring this heading: the live captions of the cut recording do not.
  await page.getByRole("heading", { name: "Transcript saved on this computer" }).waitFor({ timeout: scaled(60_000) });
  assert.equal(await page.getByText("Recording recovered").count(), 0);
  const done = await core.invoke("get_session", { sessionId: interruptedId });
  assert.equal(done.status, "ready");
  // The audio is kept for the retention window, so the offer stays until it ends.
  await page.getByText(/^Re-transcribe until .+\.$/).waitFor();
  await page.getByRole("button", { name: "Re-transcribe" }).waitFor();

  await page.getByRole("button", { name: "Back" }).click();
  await openMeeting(page, "Failed meeting");
  await page.getByText("Processing needs attention").waitFor();
  await page.getByText("Transcription failed: the model could not be loaded").waitFor();
  await page.getByText("Audio saved on this computer.").waitFor();
  await page.getByRole("button", { name: "Retry saved audio" }).click();
  await page.getByText("Previous transcript versions (1)").waitFor({ timeout: scaled(60_000) });
  await page.getByText("Quorla fixture words.").first().waitFor();
  assert.equal(await page.getByText("Processing needs attention").count(), 0);
  await page.getByText("Previous transcript versions (1)").click();
  await page.locator(".transcript-versions li").getByText(/ · 1 passage$/).waitFor();

  assert.equal(await page.evaluate(() => window.__samePage), true);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
