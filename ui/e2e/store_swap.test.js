// The meeting database's file replaced while the window is open, as a backup restore or a sync
// app does it: the page asks which file to use, the notes typed meanwhile are kept rather than
// saved into the file nobody reads again, and they land in the file the user chose.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { renameSync } from "node:fs";
import { join } from "node:path";
import { minutesBefore, seedMeetings } from "./seed.js";
import { eventually, openMeeting, openWorkspace, scaled, shareBrowser, test } from "./support.js";

const shared = shareBrowser();

// A whole copy of the store as it is now, as a backup tool would make it.
function backUp(host, to) {
  execFileSync("python3", [
    "-c",
    "import sqlite3, sys\nsrc = sqlite3.connect(sys.argv[1])\ndst = sqlite3.connect(sys.argv[2])\nsrc.backup(dst)\ndst.close()\n",
    join(host.dataDir, "velmo_quint.db"),
    to,
  ]);
}

test("a store file replaced under the open window asks which file to use and keeps the notes typed meanwhile", async () => {
  const host = await shared.startHost({ seedModel: true });
  const [meeting] = seedMeetings(host, [{ title: "Planning", started_at: minutesBefore(30) }]);
  const { context, page } = await openWorkspace(shared.browser, host);
  try {
    await openMeeting(page, "Planning");
    const notes = page.getByRole("textbox", { name: "Meeting notes" });
    await notes.waitFor();
    const backup = join(host.folder, "backup.db");
    backUp(host, backup);
    renameSync(backup, join(host.dataDir, "velmo_quint.db"));

    await notes.fill("Typed after the restore");
    const dialog = page.getByRole("alertdialog", { name: "The meeting database was replaced" });
    await dialog.waitFor({ timeout: scaled(20_000) });
    assert.match(
      await dialog.textContent(),
      /Another file was put at .*velmo_quint\.db while Quorla was running, by a backup restore or a sync app perhaps\./,
    );
    // Not saved into the old file: kept, and named.
    const kept = await eventually(
      "the notes kept",
      () => host.invoke("get_kept_edits"),
      (k) => k.edits.length === 1,
      { timeout: scaled(20_000) },
    );
    assert.equal(kept.edits[0].kind, "notes");
    assert.equal(kept.edits[0].title, "Planning");

    await dialog.getByRole("button", { name: "Use the new file" }).click();
    await dialog.waitFor({ state: "detached", timeout: scaled(20_000) });
    await eventually(
      "the kept notes in the new file",
      () => host.invoke("get_session", { sessionId: meeting.id }),
      (m) => m.notes === "Typed after the restore",
      { timeout: scaled(20_000) },
    );
    assert.equal(await host.invoke("get_store_replaced"), null);
  } finally {
    await context.close();
  }
});
