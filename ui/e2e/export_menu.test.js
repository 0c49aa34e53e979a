// The header's Export menu on a meeting's detail against the real core and the host's scripted
// save dialog.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { minutesBefore, seedMeetings } from "./seed.js";
import { openMeeting, openWorkspace, shareBrowser, testRoute } from "./support.js";

const shared = shareBrowser({ seedModel: true });

test("Markdown goes to the chosen path, a cancelled dialog writes nothing, an unset vault says only that", async () => {
  const [meeting] = seedMeetings(shared.core, [
    {
      title: "Export meeting",
      started_at: minutesBefore(0),
      notes: "Bring the numbers",
      summary: "### Summary\nWe ship on Friday.",
      segments: [{ start_ms: 5000, text: "We ship on Friday." }],
    },
  ]);
  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core);
  const alerts = [];
  page.on("dialog", (dialog) => {
    alerts.push(dialog.message());
    dialog.accept();
  });
  await openMeeting(page, "Export meeting");
  const exportButton = page.locator(".workspace-header").getByRole("button", { name: "Export" });
  const entry = (name) => page.getByRole("menuitem", { name });
  const dialogsAsked = async () => (await testRoute(shared.core, "state")).dialogs.filter((d) => d.kind === "save");

  const target = join(shared.core.folder, "chosen-notes.md");
  await testRoute(shared.core, "dialog", { answers: [target] });
  await exportButton.click();
  await entry("Markdown (.md)").click();
  for (let i = 0; i < 100 && !existsSync(target); i += 1) await page.waitForTimeout(50);
  const expected = await shared.core.invoke("export_session_markdown", { sessionId: meeting.id });
  assert.equal(readFileSync(target, "utf8"), expected);
  assert.match(expected, /We ship on Friday\./);
  const [asked] = await dialogsAsked();
  assert.equal(asked.defaultPath, "meeting-notes.md");
  assert.deepEqual(asked.filters, [{ name: "Markdown", extensions: ["md"] }]);

  // Nothing queued: the dialog answers as a cancelled one does.
  await exportButton.click();
  await entry("Plain Text (.txt)").click();
  for (let i = 0; i < 100 && (await dialogsAsked()).length < 2; i += 1) await page.waitForTimeout(50);
  assert.equal((await dialogsAsked())[1].defaultPath, "meeting-notes.txt");
  await page.waitForTimeout(200);
  assert.equal(await page.getByRole("alert").count(), 0);

  await exportButton.click();
  await entry("Obsidian Vault (.md)").click();
  for (let i = 0; i < 100 && alerts.length === 0; i += 1) await page.waitForTimeout(50);
  assert.deepEqual(alerts, ["Obsidian export failed. Check vault settings and try again."]);
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
