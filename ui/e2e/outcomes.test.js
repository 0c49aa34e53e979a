// The outcomes screen against the real core: hand-offs through GIO to fixture applications of
// the test's own XDG folders, the calendar file, the recovery copy, the JSON and task exports,
// the default apps and the assistant panel.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { minutesBefore, seedMeetings } from "./seed.js";
import { eventually, launchBrowser, openWorkspace, startHost, test, testRoute } from "./support.js";

let browser;
let core;
let desktop;

const MAIL_FIRST = "quorla-mail-first.desktop";
const MAIL_SECOND = "quorla-mail-second.desktop";
const CALENDAR = "quorla-calendar.desktop";

// Applications of the test's own desktop: each records its id and the argument GIO gives it.
function makeDesktop(root) {
  const apps = join(root, "data", "applications");
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(root, "config"), { recursive: true });
  const record = join(root, "record.sh");
  writeFileSync(record, `printf '%s %s\\n' "$1" "$2" >> '${join(root, "launches.txt")}'\n`);
  writeFileSync(join(root, "launches.txt"), "");
  const entry = (name, id, mime) =>
    `[Desktop Entry]\nType=Application\nName=${name}\nExec=/bin/sh ${record} ${id} %u\nMimeType=${mime};\n`;
  writeFileSync(join(apps, MAIL_FIRST), entry("First Mail", MAIL_FIRST, "x-scheme-handler/mailto"));
  writeFileSync(join(apps, MAIL_SECOND), entry("Second Mail", MAIL_SECOND, "x-scheme-handler/mailto"));
  writeFileSync(join(apps, CALENDAR), entry("Fixture Calendar", CALENDAR, "text/calendar"));
  // GIO lists nothing without the cache that update-desktop-database would write.
  writeFileSync(
    join(apps, "mimeinfo.cache"),
    `[MIME Cache]\nx-scheme-handler/mailto=${MAIL_FIRST};${MAIL_SECOND};\ntext/calendar=${CALENDAR};\n`,
  );
  mkdirSync(join(root, "data", "mime"), { recursive: true });
  writeFileSync(join(root, "data", "mime", "globs2"), "50:text/calendar:*.ics\n");
  return {
    root,
    apps,
    env: {
      XDG_DATA_HOME: join(root, "data"),
      XDG_DATA_DIRS: join(root, "system-data"),
      XDG_CONFIG_HOME: join(root, "config"),
      XDG_CONFIG_DIRS: join(root, "system-config"),
      XDG_CURRENT_DESKTOP: "",
      // No session bus: GIO must not start one to announce launches.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, "no-bus")}`,
      // No assistant tool can be found.
      HOME: join(root, "home"),
      PATH: "/usr/sbin:/usr/bin:/sbin:/bin",
    },
    launches: () => readFileSync(join(root, "launches.txt"), "utf8").split("\n").filter(Boolean),
  };
}

before(async () => {
  browser = await launchBrowser();
  const folder = mkdtempSync(join(tmpdir(), "quorla-ui-e2e-"));
  mkdirSync(join(folder, "desktop", "home"), { recursive: true });
  desktop = makeDesktop(join(folder, "desktop"));
  core = await startHost({ seedModel: true, folder, args: ["--gio-launcher"], env: desktop.env });
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

async function openOutcomes(page) {
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Outcomes" }).click();
  await page.getByRole("heading", { name: "Drafts" }).waitFor();
}

const waitFor = (check, what) => eventually(what, check);

const notice = (page) => page.locator(".outcomes .notice");
const banner = (page) => page.locator(".outcomes > .error-banner");
const storedDraft = async (id) => (await core.invoke("get_outcomes")).find((d) => d.id === id);

test("the chooser lists GIO's apps, stores a choice, and the email opens in it with the exact link", async () => {
  const [meeting] = seedMeetings(core, [
    { title: "Budget review", started_at: minutesBefore(0), actions: [{ title: "Send the plan", created_at: minutesBefore(0) }] },
  ]);
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const email = page.locator("#outcome-email-app");
  await email.waitFor();
  assert.deepEqual(await email.locator("option").allTextContents(), ["System default", "First Mail", "Second Mail"]);
  assert.deepEqual(await page.locator("#outcome-calendar-app option").allTextContents(), ["System default", "Fixture Calendar"]);
  await email.selectOption(MAIL_SECOND);
  await waitFor(async () => (await core.invoke("get_outcome_apps")).email.selected === MAIL_SECOND, "the stored choice");

  const draft = await core.invoke("draft_from_action", { actionId: meeting.actions[0].id, channel: "email" });
  await openOutcomes(page);
  await page.getByLabel("Recipient").fill("ana@example.com");
  await page.getByLabel("Subject", { exact: true }).fill("Q3 plan + budget");
  await page.getByLabel("Details").fill("Hi Ana,\nSee notes");
  // The shell's opener takes no mail link (nor phone, file or script address) from the page;
  // the hand-off builds its own link.
  for (const url of ["mailto:ana@example.com?attach=/etc/passwd", "tel:+15550100", "file:///etc/passwd", "javascript:alert(1)"]) {
    await assert.rejects(core.invoke("plugin:opener|open_url", { url }), { message: "Only http and https links can be opened" });
  }
  await page.getByRole("button", { name: "Open email draft" }).click();
  await notice(page).getByText("Draft opened in your email app. Review and send it there.").waitFor();
  const [launch] = await waitFor(() => desktop.launches().length === 1 && desktop.launches(), "the launch");
  const [app, link] = launch.split(" ");
  assert.equal(app, MAIL_SECOND);
  const url = new URL(link);
  assert.equal(url.protocol, "mailto:");
  assert.equal(url.pathname, "ana@example.com");
  assert.equal(url.searchParams.get("subject"), "Q3 plan + budget");
  assert.equal(url.searchParams.get("body"), "Hi Ana,\nSee notes");
  assert.ok(link.includes("Q3%20plan") && !link.includes("+"), link);
  await waitFor(async () => (await storedDraft(draft.id)).status === "prepared", "the prepared status");
  await page.locator(".editor-status .tag").getByText("Prepared").waitFor();

  // The chosen app's file goes away: its choice stays, shown as unavailable.
  rmSync(join(desktop.apps, MAIL_SECOND));
  writeFileSync(join(desktop.apps, "mimeinfo.cache"), `[MIME Cache]\nx-scheme-handler/mailto=${MAIL_FIRST};\ntext/calendar=${CALENDAR};\n`);
  await waitFor(async () => (await core.invoke("get_outcome_apps")).email.apps.length === 1, "GIO to drop the app");
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const gone = page.locator("#outcome-email-app option", { hasText: "Previously selected app (unavailable)" });
  await gone.waitFor({ state: "attached" });
  assert.equal(await gone.isDisabled(), true);
  assert.equal(await page.locator("#outcome-email-app").inputValue(), MAIL_SECOND);
  await page.locator("#outcome-email-app").selectOption("");
  await waitFor(async () => (await core.invoke("get_outcome_apps")).email.selected === null, "the system default");
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("calendar: a date is needed; the .ics export is a valid all-day event and marks the draft prepared; saved and opened, the file reaches the calendar app", async () => {
  const [meeting] = seedMeetings(core, [{ title: "Launch plan", started_at: minutesBefore(-10) }]);
  const draft = await core.invoke("create_outcome", {
    input: {
      session_id: meeting.id,
      action_item_id: null,
      channel: "calendar",
      recipient: "",
      subject: "Launch review",
      body: "Walk through; the plan, again",
      due_date: null,
      idempotency_key: null,
    },
  });
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await openOutcomes(page);
  await page.locator(`[data-draft-id="${draft.id}"]`).click();
  await page.getByRole("button", { name: "Save and open calendar event" }).click();
  await banner(page).getByText("Choose a calendar date first", { exact: true }).waitFor();
  assert.equal((await storedDraft(draft.id)).status, "draft");

  await page.getByLabel("Event date · all-day").fill("2026-04-30");
  // A cancelled save dialog: saved, not prepared.
  await testRoute(core, "dialog", { answers: [null] });
  await page.getByRole("button", { name: "Export .ics only" }).click();
  await waitFor(async () => (await storedDraft(draft.id)).due_date === "2026-04-30", "the saved date");
  await page.getByRole("button", { name: "Export .ics only" }).waitFor({ state: "visible" });
  await waitFor(async () => !(await page.getByRole("button", { name: "Export .ics only" }).isDisabled()), "the end of the export");
  assert.equal((await storedDraft(draft.id)).status, "draft");
  assert.equal(await notice(page).count(), 0);

  const path = join(core.folder, "launch.ics");
  await testRoute(core, "dialog", { answers: [path] });
  await page.getByRole("button", { name: "Export .ics only" }).click();
  await notice(page).getByText("Calendar file saved.", { exact: true }).waitFor();
  await page.locator(".editor-status .tag").getByText("Prepared").waitFor();
  assert.equal((await storedDraft(draft.id)).status, "prepared");
  const dialogs = (await testRoute(core, "state")).dialogs.filter((d) => d.kind === "save");
  assert.equal(dialogs.at(-1).defaultPath, `follow-up-${draft.id.slice(0, 8)}.ics`);
  const parsed = JSON.parse(
    // The system's Python, which has Debian's icalendar module.
    execFileSync("/usr/bin/python3", [
      "-c",
      `import icalendar, json, sys
cal = icalendar.Calendar.from_ical(open(sys.argv[1], "rb").read())
ev = next(iter(cal.walk("VEVENT")))
print(json.dumps({"prodid": str(cal["PRODID"]), "start": ev.decoded("DTSTART").isoformat(),
  "end": ev.decoded("DTEND").isoformat(), "summary": str(ev["SUMMARY"]), "description": str(ev["DESCRIPTION"]),
  "timed": hasattr(ev.decoded("DTSTART"), "hour")}))`,
      path,
    ]).toString(),
  );
  assert.deepEqual(parsed, {
    prodid: "-//Quorla//Meeting Outcomes//EN",
    start: "2026-04-30",
    end: "2026-05-01",
    summary: "Launch review",
    description: "Walk through; the plan, again",
    timed: false,
  });
  assert.equal(desktop.launches().filter((l) => l.startsWith(CALENDAR)).length, 0);

  // Saved and opened: the calendar app is given the saved file, named by the core from the path
  // the user chose, never a link from the page.
  await testRoute(core, "dialog", { answers: [path] });
  await page.getByRole("button", { name: "Save and open calendar event" }).click();
  const [opened] = await waitFor(() => {
    const calendar = desktop.launches().filter((l) => l.startsWith(CALENDAR));
    return calendar.length === 1 && calendar;
  }, "the calendar launch");
  assert.match(opened, new RegExp(`^${CALENDAR.replaceAll(".", "\\.")} (file://)?${path.replaceAll(".", "\\.")}$`));
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("recovery copies, a refresh while typing, the JSON export and the task text", async () => {
  const [untitled] = seedMeetings(core, [{ title: "", started_at: minutesBefore(-20) }]);
  const create = (fields) =>
    core.invoke("create_outcome", {
      input: {
        session_id: untitled.id,
        action_item_id: null,
        recipient: "",
        body: "Body text",
        due_date: null,
        idempotency_key: null,
        ...fields,
      },
    });
  const task = await create({ channel: "task", subject: "File the ticket", body: "See [0:05](#segment-abc) first" });
  const draft = await create({ channel: "email", subject: "Stored subject" });
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await openOutcomes(page);
  const subject = page.getByLabel("Subject", { exact: true });
  const details = page.getByLabel("Details");
  // The newest draft opens first.
  assert.equal(await subject.inputValue(), "Stored subject");

  // Typed text survives a refresh of the lists.
  await subject.fill("Typed subject");
  await details.fill("Typed body");
  await Promise.all([
    page.waitForResponse((r) => r.url().includes("/get_outcomes")),
    page.getByRole("button", { name: "Refresh" }).click(),
  ]);
  assert.equal(await subject.inputValue(), "Typed subject");
  assert.equal(await details.inputValue(), "Typed body");
  assert.equal(await page.locator(`[data-draft-id="${draft.id}"] .draft-subject`).textContent(), "Stored subject");
  await page.getByText("Unsaved changes").waitFor();

  // The copy of the same revision comes back with its notice.
  await page.reload();
  await openOutcomes(page);
  await page.getByText("Recovered your unsaved local edits. Review and save the draft.").waitFor();
  assert.equal(await subject.inputValue(), "Typed subject");

  // Saved elsewhere meanwhile: the copy is a conflict until the user takes it.
  const stored = await storedDraft(draft.id);
  const elsewhere = await core.invoke("save_outcome", { draft: { ...stored, subject: "Saved elsewhere" } });
  await page.reload();
  await openOutcomes(page);
  const conflict = page.getByRole("alert").filter({ hasText: "A recovery copy differs from the saved draft." });
  await conflict.waitFor();
  assert.equal(await conflict.locator(".conflict-text").textContent(), "Typed subject\nTyped body");
  assert.equal(await subject.inputValue(), "Saved elsewhere");
  await conflict.getByRole("button", { name: "Use recovered text" }).click();
  assert.equal(await subject.inputValue(), "Typed subject");
  await page.getByRole("button", { name: "Save draft" }).click();
  await notice(page).getByText("Draft saved on this computer.").waitFor();
  const saved = await storedDraft(draft.id);
  assert.deepEqual([saved.subject, saved.body, saved.revision], ["Typed subject", "Typed body", elsewhere.revision + 1]);

  // The JSON export: version, then the twelve keys in order.
  const jsonPath = join(core.folder, "draft.json");
  await testRoute(core, "dialog", { answers: [jsonPath] });
  await page.getByRole("button", { name: "Export JSON" }).click();
  await notice(page).getByText("Draft exported for your automation tool.").waitFor();
  const text = readFileSync(jsonPath, "utf8");
  const exported = JSON.parse(text);
  assert.deepEqual(Object.keys(exported), [
    "version",
    "id",
    "session_id",
    "action_item_id",
    "channel",
    "recipient",
    "subject",
    "body",
    "due_date",
    "status",
    "revision",
    "created_at",
    "updated_at",
  ]);
  assert.deepEqual(exported, { version: 1, ...(await storedDraft(draft.id)) });
  assert.ok(text.startsWith('{\n  "version": 1,\n  "id": '));

  // The task copy names the untitled meeting by its id; task bodies keep their citations.
  await page.locator(`[data-draft-id="${task.id}"]`).click();
  await page.getByRole("button", { name: "Copy task" }).click();
  await notice(page).getByText("Copied for handoff to your task tool. Delivery is not confirmed.").waitFor();
  // Copied after the draft's save came back: through the shell's clipboard.
  assert.equal(
    (await testRoute(core, "state")).clipboard,
    `# File the ticket\n\nSee [0:05](#segment-abc) first\n\nSource meeting: ${untitled.id}`,
  );
  assert.equal((await storedDraft(task.id)).status, "prepared");

  // Complete and archive are the user's word alone; the same button takes each back to a draft.
  const secondary = page.locator(".secondary-actions");
  for (const [action, back, status, said] of [
    ["Mark complete", "Reopen draft", "completed", "Marked complete by you."],
    ["Archive draft", "Restore draft", "discarded", "Draft status updated."],
  ]) {
    await secondary.getByRole("button", { name: action }).click();
    await notice(page).getByText(said).waitFor();
    await eventually(`${status} stored`, async () => (await storedDraft(task.id)).status, (s) => s === status);
    await secondary.getByRole("button", { name: back }).click();
    await eventually(`${status} taken back`, async () => (await storedDraft(task.id)).status, (s) => s === "draft");
    await secondary.getByRole("button", { name: action }).waitFor();
  }

  // A new draft is stored with the destination chosen and opens in the editor.
  await page.getByRole("button", { name: "New draft" }).click();
  await page.locator("#new-draft-channel").selectOption("task");
  await page.locator("#new-draft-title").fill("Book the review");
  await page.getByRole("button", { name: "Create draft" }).click();
  await page.getByRole("heading", { name: "Edit draft" }).waitFor();
  assert.equal(await page.locator("#draft-subject").inputValue(), "Book the review");
  const made = (await core.invoke("get_outcomes")).find((d) => d.subject === "Book the review");
  assert.equal(made.channel, "task");
  assert.equal(await page.locator("#draft-channel").inputValue(), "task");
  assert.ok(!existsSync(join(core.folder, "unexpected")));
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("the assistant panel: a local-only meeting's sentence, and no assistant tool to write with", async () => {
  const [open, local] = seedMeetings(core, [
    { title: "Open meeting", started_at: minutesBefore(-30), actions: [{ title: "Reply to Ana", created_at: minutesBefore(0) }] },
    { title: "Private meeting", started_at: minutesBefore(-31), actions: [{ title: "Keep private", created_at: minutesBefore(0) }] },
  ]);
  const controls = await core.invoke("get_meeting_cloud_controls", { sessionId: local.id });
  await core.invoke("save_meeting_cloud_controls", { sessionId: local.id, controls: { ...controls, mode: "local_only" } });
  const privateDraft = await core.invoke("draft_from_action", { actionId: local.actions[0].id, channel: "email" });
  const openDraft = await core.invoke("draft_from_action", { actionId: open.actions[0].id, channel: "email" });
  const { context, page, pageErrors } = await openWorkspace(browser, core);
  await openOutcomes(page);
  const panel = page.getByRole("group", { name: "AI follow-up draft" });
  await page.locator(`[data-draft-id="${privateDraft.id}"]`).click();
  await panel.getByText("AI drafting is off for this Local Only meeting.").waitFor();
  await page.locator(`[data-draft-id="${openDraft.id}"]`).click();
  await panel.getByRole("button", { name: "Write with ChatGPT" }).click();
  await panel.getByRole("alert").getByText("Connect ChatGPT or Claude in Connections first.").waitFor();
  assert.deepEqual(pageErrors, []);
  await context.close();
});
