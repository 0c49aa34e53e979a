// Quitting the test host as the system does (SIGTERM) while a meeting records: the host ends
// with status 0 in time and the next start recovers the meeting with its audio.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, statSync } from "node:fs";
import { join } from "node:path";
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

// The meeting row as the quit left it, read straight from the file: a later start's recovery
// would mend what the quit did not store.
function storedMeeting(dataDir, sessionId) {
  const out = execFileSync("python3", [
    "-c",
    "import json, sqlite3, sys; db = sqlite3.connect(sys.argv[1]); row = db.execute('SELECT status, ended_at, audio_path FROM sessions WHERE id = ?', (sys.argv[2],)).fetchone(); print(json.dumps(row))",
    join(dataDir, "velmo_quint.db"),
    sessionId,
  ]);
  const [status, ended_at, audio_path] = JSON.parse(String(out));
  return { status, ended_at, audio_path };
}

test("a quit while the live-caption model still loads stores the meeting as interrupted with its end", async () => {
  // The live captions' model load is held back for a minute, far past the quit's ten seconds.
  const host = await startHost({ args: ["--scripted-audio", "--live-model-delay-ms", "60000"], seedModel: true });
  try {
    const settings = await host.invoke("get_settings");
    assert.equal(settings.live_transcription, true, "live captions are on for a new user");
    const sessionId = await host.invoke("start_recording", { audioSource: "both" });
    await waitForRecordedSecond(host, sessionId);
    const asked = Date.now();
    await host.stop({ keepData: true });
    assert.ok(Date.now() - asked < scaled(10_000), `the quit took ${Date.now() - asked} ms`);

    const meeting = storedMeeting(host.dataDir, sessionId);
    assert.equal(meeting.status, "interrupted");
    assert.ok(meeting.ended_at, "the meeting has its end time");
    assert.ok(meeting.audio_path && statSync(meeting.audio_path).size > 68 + 16_000 * 8, "the audio is kept");
  } finally {
    rmSync(host.folder, { recursive: true, force: true });
  }
});
