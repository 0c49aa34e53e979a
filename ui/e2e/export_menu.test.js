// The header's Export menu on a meeting's detail against the real core and the host's scripted
// save dialog.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { minutesBefore, seedMeetings } from "./seed.js";
import { eventually, observeNothingFor, openMeeting, openWorkspace, shareBrowser, test, testRoute } from "./support.js";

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
  await eventually(`the export at ${target}`, () => existsSync(target));
  const expected = await shared.core.invoke("export_session_markdown", { sessionId: meeting.id });
  assert.equal(readFileSync(target, "utf8"), expected);
  assert.match(expected, /We ship on Friday\./);
  const [asked] = await dialogsAsked();
  assert.equal(asked.defaultPath, "meeting-notes.md");
  assert.deepEqual(asked.filters, [{ name: "Markdown", extensions: ["md"] }]);

  // Nothing queued: the dialog answers as a cancelled one does.
  await exportButton.click();
  await entry("Plain Text (.txt)").click();
  const [, cancelled] = await eventually("a second save dialog", dialogsAsked, (asked) => asked.length >= 2);
  assert.equal(cancelled.defaultPath, "meeting-notes.txt");
  // A cancelled save says nothing: watched for a moment, as no later event marks its end.
  await observeNothingFor(300);
  assert.equal(await page.getByRole("alert").count(), 0);

  await exportButton.click();
  await entry("Obsidian Vault (.md)").click();
  await eventually("the Obsidian alert", () => alerts.length > 0);
  assert.deepEqual(alerts, ["Obsidian export failed. Check vault settings and try again."]);
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("a file that cannot be written leaves the notes on the clipboard, copied through the shell", async () => {
  const [meeting] = seedMeetings(shared.core, [
    { title: "Rescue meeting", started_at: minutesBefore(0), summary: "### Summary\nThe budget holds." },
  ]);
  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core);
  await openMeeting(page, "Rescue meeting");
  // Nothing can be created in /proc: the write fails as a full or read-only disk would.
  await testRoute(shared.core, "dialog", { answers: ["/proc/x.md"] });
  await page.locator(".workspace-header").getByRole("button", { name: "Export" }).click();
  await page.getByRole("menuitem", { name: "Markdown (.md)" }).click();
  await page
    .getByRole("alert")
    .getByText("The file could not be saved. The meeting notes were copied to your clipboard.", { exact: true })
    .waitFor();
  const expected = await shared.core.invoke("export_session_markdown", { sessionId: meeting.id });
  assert.match(expected, /The budget holds\./);
  assert.equal((await testRoute(shared.core, "state")).clipboard, expected);
  assert.ok(!existsSync("/proc/x.md"));
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("the keyboard opens the menu, moves through its entries, and Escape closes it back onto its button", async () => {
  seedMeetings(shared.core, [{ title: "Keyboard export", started_at: minutesBefore(0), notes: "Keys only" }]);
  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core);
  await openMeeting(page, "Keyboard export");
  const exportButton = page.locator(".workspace-header").getByRole("button", { name: "Export" });
  const focused = () => page.evaluate(() => document.activeElement?.textContent.trim());
  const menu = page.getByRole("menu", { name: "Export" });

  await exportButton.focus();
  await page.keyboard.press("ArrowDown");
  await menu.waitFor();
  assert.equal(await exportButton.getAttribute("aria-expanded"), "true");
  assert.equal(await focused(), "Markdown (.md)");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "Plain Text (.txt)");
  await page.keyboard.press("End");
  assert.equal(await focused(), "Obsidian Vault (.md)");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "Markdown (.md)");
  await page.keyboard.press("ArrowUp");
  assert.equal(await focused(), "Obsidian Vault (.md)");
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert.equal(await exportButton.getAttribute("aria-expanded"), "false");
  assert.equal(await exportButton.evaluate((el) => el === document.activeElement), true);

  // Enter opens it too, ArrowUp from the button starts at the last entry, and Tab leaves it closed.
  await page.keyboard.press("Enter");
  await menu.waitFor();
  assert.equal(await focused(), "Markdown (.md)");
  await page.keyboard.press("Tab");
  await menu.waitFor({ state: "detached" });
  await exportButton.focus();
  await page.keyboard.press("ArrowUp");
  assert.equal(await focused(), "Obsidian Vault (.md)");
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert.deepEqual(pageErrors, []);
  await context.close();
});
