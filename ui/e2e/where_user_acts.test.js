// What a newcomer meets against the real core, with GIO opening folders and links in fixture
// applications of the test's own XDG folders: the road to speaker labels (the Settings row, its
// folder button and the meeting's hint that leads there), an error shown where the user acted,
// leaving Settings with unsaved AI changes, and search snippets that read as text.
import assert from "node:assert/strict";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, writeFileSync, ftruncateSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { minutesBefore, seedMeetings } from "./seed.js";
import { eventually, launchBrowser, observeNothingFor, openMeeting, openWorkspace, startHost, test, testRoute } from "./support.js";

let browser;
let core;
let desktop;

const FILES = "quorla-files.desktop";

// A desktop whose only application is a file manager that records the folder it was given: no
// mail application, so an email draft cannot be opened.
function makeDesktop(root) {
  const apps = join(root, "data", "applications");
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(root, "config"), { recursive: true });
  mkdirSync(join(root, "home"), { recursive: true });
  const record = join(root, "record.sh");
  writeFileSync(record, `printf '%s %s\\n' "$1" "$2" >> '${join(root, "launches.txt")}'\n`);
  writeFileSync(join(root, "launches.txt"), "");
  writeFileSync(
    join(apps, FILES),
    `[Desktop Entry]\nType=Application\nName=Fixture Files\nExec=/bin/sh ${record} ${FILES} %f\nMimeType=inode/directory;\n`,
  );
  writeFileSync(join(apps, "mimeinfo.cache"), `[MIME Cache]\ninode/directory=${FILES};\n`);
  return {
    env: {
      XDG_DATA_HOME: join(root, "data"),
      XDG_DATA_DIRS: join(root, "system-data"),
      XDG_CONFIG_HOME: join(root, "config"),
      XDG_CONFIG_DIRS: join(root, "system-config"),
      XDG_CURRENT_DESKTOP: "",
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, "no-bus")}`,
      HOME: join(root, "home"),
      PATH: "/usr/sbin:/usr/bin:/sbin:/bin",
    },
    launches: () => readFileSync(join(root, "launches.txt"), "utf8").split("\n").filter(Boolean),
  };
}

before(async () => {
  browser = await launchBrowser();
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  desktop = makeDesktop(join(folder, "desktop"));
  core = await startHost({ seedModel: true, folder, args: ["--gio-launcher", "--memory-secrets"], env: desktop.env });
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const waitFor = (check, what) => eventually(what, check);

// A sparse file of exactly `size` bytes.
function placeFile(path, size) {
  const fd = openSync(path, "w");
  ftruncateSync(fd, size);
  closeSync(fd);
}

const inView = (locator) =>
  locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  });
const focused = (locator) => locator.evaluate((el) => el === document.activeElement);

test("a meeting's speaker hint leads to the Settings row, which names the files, opens their folder and sees them placed", async () => {
  const [meeting] = seedMeetings(core, [{ title: "Speaker road", started_at: minutesBefore(0) }]);
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await openMeeting(page, "Speaker road");
  await testRoute(core, "emit", {
    event: "live-status",
    payload: {
      sessionId: meeting.id,
      message: "Your transcript is available. To add speaker labels, install the optional speaker models in Settings.",
      speakerModelsMissing: true,
    },
  });
  await page.getByRole("button", { name: "Set up speaker models" }).click();

  const row = page.locator("#speaker-models");
  await row.getByText("Speaker models can’t be downloaded here.", { exact: false }).waitFor();
  await waitFor(() => focused(row), "the focus on the speaker row");
  assert.equal(await inView(row), true);
  const folder = join(core.dataDir, "models", "speakers");
  assert.deepEqual(await row.locator(".speaker-files li").allTextContents(), [
    "segmentation-3.0.onnx · 5,983,836 bytes",
    "wespeaker_en_voxceleb_CAM++.onnx · 29,292,684 bytes",
  ]);
  assert.equal(await row.locator(".speaker-folder").textContent(), folder);
  assert.equal(await row.getByRole("button", { name: /Download speaker models/ }).count(), 0);

  await row.getByRole("button", { name: "Open speaker models folder" }).click();
  const [launch] = await waitFor(() => desktop.launches().length === 1 && desktop.launches(), "the file manager");
  assert.equal(launch, `${FILES} ${folder}`);
  assert.equal(await row.getByRole("alert").count(), 0);

  // The user copies the two files in and comes back to the window.
  placeFile(join(folder, "segmentation-3.0.onnx"), 5983836);
  placeFile(join(folder, "wespeaker_en_voxceleb_CAM++.onnx"), 29292684);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await row.getByText("Speaker models installed").waitFor();
  assert.equal(
    (await row.locator(".speaker-unverified").textContent()).replace(/\s+/g, " ").trim(),
    "Quorla can’t check these files against their published versions; it uses them as they are. If speaker labels go wrong, copy the two files in again.",
  );
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("an email draft with no mail app: the error comes into view and takes the focus", async () => {
  const [meeting] = seedMeetings(core, [
    { title: "No mail app", started_at: minutesBefore(0), actions: [{ title: "Write to Ana", created_at: minutesBefore(0) }] },
  ]);
  const draft = await core.invoke("draft_from_action", { actionId: meeting.actions[0].id, channel: "email" });
  const { context, page, pageErrors } = await openWorkspace(browser, core, { viewport: { width: 1120, height: 520 } });
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Outcomes" }).click();
  await page.locator(`.draft-row[data-draft-id="${draft.id}"]`).click();
  await page.getByLabel("Recipient").fill("ana@example.com");
  const open = page.getByRole("button", { name: "Open email draft" });
  await open.scrollIntoViewIfNeeded();
  await open.click();
  const banner = page.locator(".outcomes > .error-banner");
  await banner.getByText("Could not open the draft in your app.", { exact: false }).waitFor();
  await waitFor(() => focused(banner), "the focus on the error");
  assert.equal(await inView(banner), true);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("leaving Settings with unsaved AI changes asks first: Cancel keeps them, OK leaves", async () => {
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", { settings: { ...settings, ai: { ...settings.ai, summary_method: "api_key" } } });
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const section = page.getByRole("region", { name: "AI summary method" });
  await section.getByText("Advanced AI settings").click();
  await page.locator("#ai-provider").selectOption("custom");
  await page.getByRole("status").getByText("Unsaved AI changes").waitFor();
  const meetings = page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" });
  const question = "Your AI connection changes are not saved. Leave Settings and discard them?";

  await testRoute(core, "dialog", { answers: [false] });
  await meetings.click();
  await waitFor(async () => (await testRoute(core, "state")).dialogs.some((d) => d.message === question), "the question");
  // Cancel leaves the page where it is, and nothing marks that: watched for a moment.
  await observeNothingFor(200);
  assert.equal(await page.locator(".workspace-header h1").textContent(), "Settings");
  assert.equal(await page.locator("#ai-provider").inputValue(), "custom");
  await page.getByRole("status").getByText("Unsaved AI changes").waitFor();

  await testRoute(core, "dialog", { answers: [true] });
  await meetings.click();
  await page.locator(".workspace-header h1", { hasText: "Meetings" }).waitFor();
  assert.notEqual((await core.invoke("get_settings")).ai.provider, "custom");
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("a summary hit's snippet reads as text: no Markdown syntax or link targets, the searched word marked", async () => {
  seedMeetings(core, [
    {
      title: "Snippet meeting",
      started_at: minutesBefore(0),
      summary:
        "### Meeting Overview\n\nThe team agreed the **zeppelin** budget [00:00](#segment-2cea5e7a-4b1c-4d2e-9f00-1a2b3c4d5e6f).\n\n- [ ] Book the zeppelin hangar",
    },
  ]);
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" }).click();
  await page.getByRole("searchbox").fill("zeppelin");
  const snippet = page.locator(".meeting-row", { hasText: "Snippet meeting" }).locator(".meeting-snippet");
  await snippet.locator("mark").first().waitFor();
  const text = await snippet.textContent();
  assert.ok(text.includes("Meeting Overview The team agreed the zeppelin budget 00:00"), text);
  for (const syntax of ["#", "**", "](", "segment-", "[ ]"]) assert.ok(!text.includes(syntax), `${syntax} in ${text}`);
  assert.deepEqual(await snippet.locator("mark").allTextContents(), ["zeppelin", "zeppelin"]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
