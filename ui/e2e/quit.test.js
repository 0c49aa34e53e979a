// Quitting the test host as the system does (SIGTERM) while a meeting records: the host ends
// with status 0 in time and the next start recovers the meeting with its audio.
import assert from "node:assert/strict";
import { rmSync, statSync } from "node:fs";
import { scaled, startHost, test, waitForRecordedSecond } from "./support.js";

test("a termination signal during a recording ends the host with 0 and keeps the audio for recovery", async () => {
  const first = await startHost({ args: ["--scripted-audio"], seedModel: true });
  let second;
  try {
    const sessionId = await first.invoke("start_recording", { audioSource: "both" });
    // Past the first periodic sync, so the file holds audio whatever the header says.
    await waitForRecordedSecond(first, sessionId);
    const asked = Date.now();
    await first.stop({ keepData: true });
    assert.ok(Date.now() - asked < scaled(10_000), `the quit took ${Date.now() - asked} ms`);

    second = await startHost({ args: ["--scripted-audio"], folder: first.folder });
    const meeting = await second.invoke("get_session", { sessionId });
    assert.equal(meeting.status, "interrupted");
    assert.ok(meeting.audio_path, "the meeting kept its audio path");
    assert.ok(statSync(meeting.audio_path).size > 68 + 16_000 * 8, "the recording holds at least a second of audio");
  } finally {
    await second?.stop();
    rmSync(first.folder, { recursive: true, force: true });
  }
});
