// What a recording says when it cannot go on as it should, against the real core: a data folder
// whose disk fills during the recording, and a speech model file that cannot be read.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { openSync, readFileSync, readSync, closeSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withRecordingOnSmallDisk } from "./full_disk.js";
import { TINY_FIXTURE, eventually, openWorkspace, scaled, shareBrowser, test } from "./support.js";

const shared = shareBrowser();

// The size field of a recording file's data chunk.
function dataSize(path) {
  const fd = openSync(path, "r");
  try {
    const bytes = Buffer.alloc(4);
    readSync(fd, bytes, 0, 4, 64);
    return bytes.readUInt32LE(0);
  } finally {
    closeSync(fd);
  }
}

test("a disk that fills during a recording ends it as a low-disk stop, and the meeting finishes once space is freed", async () => {
  // The data folder, its recordings included, on a small file system of its own; the speech
  // model on the machine's disk, so that the small one only needs room for the store and audio.
  await withRecordingOnSmallDisk(shared.browser, { size: "160m", onMachineDisk: "models" }, async ({ host, page, sessionId, fillDisk }) => {
    // The recording goes on writing while the disk fills, so the big piece leaves it some room
    // and the crumbs take the rest.
    const freeSpace = fillDisk(8 << 20);

    await page
      .getByText("Recording stopped because disk space was low. Your audio was saved.")
      .waitFor({ timeout: scaled(2_000) });
    await page.getByRole("button", { name: "Stop recording" }).first().waitFor({ state: "detached", timeout: scaled(2_000) });
    assert.equal((await host.invoke("get_recording_state")).isRecording, false);

    freeSpace();
    const meeting = await eventually(
      "the meeting ready",
      () => host.invoke("get_session", { sessionId }),
      (m) => m.status === "ready",
      { timeout: scaled(60_000) },
    );
    assert.equal(meeting.last_error, null);
    assert.ok(meeting.ended_at, "the meeting has its end time");
    const audio = meeting.audio_path;
    assert.ok(audio, "the meeting has its audio");
    const bytes = statSync(audio).size;
    assert.ok(bytes > 68 + 2 * 16_000 * 8, `the audio up to the full disk is kept (${bytes} bytes)`);
    assert.equal(dataSize(audio), bytes - 68, "the file's header describes the audio it holds");
    await page.getByRole("heading", { name: "Transcript saved on this computer" }).waitFor({ timeout: scaled(60_000) });
    assert.equal(await page.getByText("No space left on device").count(), 0);
  });
});

test("a speech model that cannot be read is said during the recording and is the meeting's failure", async () => {
  // A file that only the loader can tell is damaged: one tensor's name changed, and the host's
  // model table expects this very file, so its digest passes. The loader refuses the unknown
  // tensor on its own (damage that the program's checks see never reaches it).
  const damaged = readFileSync(TINY_FIXTURE);
  const tensor = damaged.indexOf("encoder.positional_embedding");
  assert.ok(tensor > 0, "the fixture names its first tensor");
  damaged[tensor] = "x".charCodeAt(0);
  const digest = createHash("sha256").update(damaged).digest("hex");
  const host = await shared.startHost({ args: ["--scripted-audio", "--model-sha256", `ggml-tiny.bin=${digest}`], seedModel: true });
  const model = join(host.dataDir, "models", "ggml-tiny.bin");
  writeFileSync(model, damaged);
  const placed = new Date(Date.now() - 3_600_000);
  utimesSync(model, placed, placed);
  assert.equal(await host.invoke("check_model_exists", { modelName: "tiny" }), true);

  const sentence =
    "The speech model file cannot be read. This meeting cannot be transcribed until the model is replaced; its " +
    "audio is saved. Download the model again in Settings, then choose Retry saved audio.";
  const { context, page } = await openWorkspace(shared.browser, host);
  try {
    await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).click();
    await page.getByRole("button", { name: "Stop recording" }).first().waitFor();
    await page.getByText(`Live captions are off. ${sentence}`).waitFor({ timeout: scaled(5_000) });
    const { sessionId } = await host.invoke("get_recording_state");
    await page.waitForFunction(() => document.querySelector(".recording-elapsed")?.textContent >= "00:07");
    // The first chunk was refused meanwhile: the worker's notice stays.
    assert.equal(await page.getByText("Live captions are catching up", { exact: false }).count(), 0);

    await page.getByRole("button", { name: "Stop recording" }).first().click();
    const meeting = await eventually(
      "the meeting failed",
      () => host.invoke("get_session", { sessionId }),
      (m) => m.status === "failed",
      { timeout: scaled(60_000) },
    );
    assert.equal(meeting.last_error, sentence);
    assert.ok(meeting.audio_path, "the audio is kept");
    await page.getByText(sentence, { exact: true }).waitFor();
    await page.getByRole("button", { name: "Retry saved audio" }).waitFor();
  } finally {
    await context.close();
  }
});
