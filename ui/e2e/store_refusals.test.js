// When the meeting database refuses writes (another program holds its write lock for longer
// than the core's busy timeout, or its disk is full): the end of a recording, the notes and an
// action item edit are kept, the user is told in view, and each lands by itself once the store
// accepts writes again, without a restart.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { recordFromSidebar, withHostOnSmallDisk, withRecordingOnSmallDisk } from "./full_disk.js";
import { minutesBefore, seedMeetings } from "./seed.js";
import { eventually, openMeeting, openWorkspace, scaled, shareBrowser, test, waitForWorkspace } from "./support.js";

const shared = shareBrowser();

const BUSY = "Another program is using the meeting database. Wait for it to finish, then try again.";

// Another program's connection, holding the write lock once this resolves until `release()`.
async function holdWriteLock(host) {
  const child = spawn(
    "python3",
    [
      "-c",
      "import sqlite3, sys\n" +
        "db = sqlite3.connect(sys.argv[1], timeout=10, isolation_level=None)\n" +
        "db.execute('BEGIN IMMEDIATE')\n" +
        "print('held', flush=True)\n" +
        "sys.stdin.readline()\n" +
        "db.execute('COMMIT')\n",
      join(host.dataDir, "velmo_quint.db"),
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  const ended = new Promise((resolve) => child.once("exit", resolve));
  await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("held")) resolve();
    });
    child.once("exit", (code) => reject(new Error(`the lock holder ended with ${code} before it held the lock`)));
  });
  return {
    async release() {
      child.stdin.end("\n");
      assert.equal(await ended, 0, "the lock holder committed and ended");
    },
  };
}

// The stopped meeting is stored in the end, end time and audio included, its transcript shows
// and the page's notice that it was not saved has gone.
async function expectSavedInTheEnd(host, page, sessionId, notice) {
  const meeting = await eventually(
    "the meeting ready",
    () => host.invoke("get_session", { sessionId }),
    (m) => m.status === "ready",
    { timeout: scaled(60_000) },
  );
  assert.ok(meeting.ended_at, "the meeting has its end time");
  assert.ok(meeting.audio_path, "the meeting has its audio");
  await page.getByRole("heading", { name: "Transcript saved on this computer" }).waitFor({ timeout: scaled(60_000) });
  assert.equal(await notice.count(), 0);
}

const STATUS_PLACES = ".recent-row .tag, .meeting-status, .detail-status";

// From the page's next load on, every meeting status it draws, in `window.statusTexts`.
function watchStatusTexts(page) {
  return page.addInitScript((places) => {
    window.statusTexts = [];
    const look = () => {
      for (const place of document.querySelectorAll(places)) window.statusTexts.push(place.textContent.trim());
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
  }, STATUS_PLACES);
}

// Every screen that shows the stopped meeting says it is not saved yet, and none ever drew that
// it records: the dashboard's recent meetings, the meetings list and its detail with the notice.
async function expectNotSavedOnEveryScreen(page, title, notice) {
  const nav = (name) => page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name });
  const said = (locator) => locator.filter({ hasText: /^not saved yet$/ }).waitFor({ timeout: scaled(30_000) });
  await nav("Dashboard").click();
  await said(page.locator(".recent-row").filter({ hasText: title }).locator(".tag"));
  await nav("Meetings").click();
  const row = page.locator(".meeting-row").filter({ hasText: title });
  await said(row.locator(".meeting-status"));
  await row.click();
  await said(page.locator(".detail-status"));
  await notice.waitFor({ timeout: scaled(30_000) });
  const drawn = await page.evaluate(() => window.statusTexts);
  assert.ok(drawn.length > 0, "the statuses were watched");
  assert.ok(!drawn.includes("recording"), `a screen said recording: ${drawn.join(", ")}`);
}

test("a recording stopped while another program holds the database says it is not saved yet, then finishes", async () => {
  const host = await shared.startHost({ args: ["--scripted-audio"], seedModel: true });
  const { context, page } = await openWorkspace(shared.browser, host);
  const sessionId = await recordFromSidebar(host, page);

  const lock = await holdWriteLock(host);
  let held = true;
  try {
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    const notice = page.getByText(
      "This meeting is not saved yet: another program is using the meeting database. Its audio is kept, and the meeting is saved as soon as the database is free.",
    );
    await notice.waitFor({ timeout: scaled(60_000) });
    const waiting = await host.invoke("get_session", { sessionId });
    assert.equal(waiting.status, "recording", "nothing of the end is stored while the lock is held");
    // The page goes and comes back while the end is still refused: it missed the events.
    await watchStatusTexts(page);
    await page.reload();
    await waitForWorkspace(page);
    await expectNotSavedOnEveryScreen(page, waiting.title, notice);
    await lock.release();
    held = false;

    await expectSavedInTheEnd(host, page, sessionId, notice);
    await page.getByText("Quorla fixture words.").first().waitFor();
    const transcript = await host.invoke("get_transcript", { sessionId });
    assert.ok(transcript.some((segment) => segment.is_final), "the final transcript is stored");
  } finally {
    if (held) await lock.release();
    await context.close();
  }
});

test("a recording stopped while the data folder's disk is full says so, then finishes once space is freed", async () => {
  // The data folder on a small file system of its own; the recordings on the machine's disk, so
  // that only the meeting database meets the full disk.
  await withRecordingOnSmallDisk(shared.browser, { size: "128m", onMachineDisk: "recordings" }, async ({ host, page, sessionId, fillDisk }) => {
    const freeSpace = fillDisk();

    await page.getByRole("button", { name: "Stop recording" }).first().click();
    const notice = page.getByText(
      "This meeting is not saved yet: the disk is full. Its audio is kept; free some space and the meeting is saved by itself.",
    );
    await notice.waitFor({ timeout: scaled(60_000) });
    freeSpace();

    await expectSavedInTheEnd(host, page, sessionId, notice);
  });
});

test("notes and an action item edit refused by a busy database stay as typed and save by themselves", async () => {
  const host = await shared.startHost({ seedModel: true });
  const [meeting] = seedMeetings(host, [
    {
      title: "Planning",
      started_at: minutesBefore(30),
      actions: [{ title: "Stored title", created_at: minutesBefore(20) }],
    },
  ]);
  const { context, page } = await openWorkspace(shared.browser, host);
  try {
    await openMeeting(page, "Planning");
    const notes = page.getByRole("textbox", { name: "Meeting notes" });
    await notes.waitFor();
    let lock = await holdWriteLock(host);
    await notes.fill("Typed while the database was busy");
    await page.getByText(`${BUSY} Your local draft is retained.`).waitFor({ timeout: scaled(60_000) });
    assert.equal(await page.locator(".notes-status").textContent(), "Local draft");
    await lock.release();
    // No keystroke from here on: the save goes again by itself.
    await page.waitForFunction(() => document.querySelector(".notes-status")?.textContent === "Saved", null, {
      timeout: scaled(30_000),
    });
    assert.equal((await host.invoke("get_session", { sessionId: meeting.id })).notes, "Typed while the database was busy");

    await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Action items" }).click();
    await page.getByRole("button", { name: "Stored title", exact: true }).click();
    const box = page.locator('[data-edit-field="title"]');
    lock = await holdWriteLock(host);
    await box.fill("Typed title");
    await box.press("Enter");
    await page.getByRole("alert").filter({ hasText: `Failed to update action item: ${BUSY}` }).waitFor({ timeout: scaled(60_000) });
    assert.equal(await box.inputValue(), "Typed title", "the typed title stays in its box");
    await lock.release();
    await page.getByRole("button", { name: "Typed title", exact: true }).waitFor({ timeout: scaled(30_000) });
    assert.equal(await box.count(), 0, "the box closed once the title was stored");
    const [stored] = await host.invoke("get_action_items", { sessionId: meeting.id, status: null });
    assert.equal(stored.title, "Typed title");
  } finally {
    await context.close();
  }
});

test("notes and a transcript passage refused through a 60 s lock save by themselves soon after it ends", async () => {
  const host = await shared.startHost({ seedModel: true });
  const [meeting] = seedMeetings(host, [
    {
      title: "Long lock",
      started_at: minutesBefore(30),
      segments: [{ start_ms: 5000, text: "Stored passage.", speaker_id: null }],
    },
  ]);
  const [segment] = meeting.segments;
  const { context, page } = await openWorkspace(shared.browser, host);
  const lock = await holdWriteLock(host);
  let held = true;
  try {
    await openMeeting(page, "Long lock");
    const notes = page.getByRole("textbox", { name: "Meeting notes" });
    await notes.waitFor();
    await notes.fill("Typed through a long lock");
    const row = page.locator(`#segment-${segment.id}`);
    await row.getByRole("button", { name: "Edit" }).click();
    await page.getByRole("textbox", { name: "Edit transcript passage" }).fill("Corrected passage.");
    await row.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: BUSY }).first().waitFor({ timeout: scaled(60_000) });
    // Past the pauses that used to end the tries.
    await new Promise((resolve) => setTimeout(resolve, 60_000));
    assert.equal(await page.locator(".notes-status").textContent(), "Local draft");
    await lock.release();
    held = false;
    const released = Date.now();
    // No keystroke or click from here on.
    await page.waitForFunction(() => document.querySelector(".notes-status")?.textContent === "Saved", null, {
      timeout: scaled(35_000),
    });
    await row.locator(".segment-text").getByText("Corrected passage.", { exact: true }).waitFor({ timeout: scaled(35_000) });
    assert.ok(Date.now() - released < scaled(35_000), "both saved within 35 s of the release");
    assert.equal((await host.invoke("get_session", { sessionId: meeting.id })).notes, "Typed through a long lock");
    const [stored] = await host.invoke("get_transcript", { sessionId: meeting.id });
    assert.equal(stored.text, "Corrected passage.");
  } finally {
    if (held) await lock.release();
    await context.close();
  }
});

test("a refused passage edit whose retry falls while a speaker's save is on its way still saves by itself", async () => {
  const host = await shared.startHost({ seedModel: true });
  const [meeting] = seedMeetings(host, [
    {
      title: "Crossed saves",
      started_at: minutesBefore(30),
      segments: [{ start_ms: 5000, text: "Stored passage.", speaker_id: "speaker-1" }],
    },
  ]);
  const [segment] = meeting.segments;
  const { context, page } = await openWorkspace(shared.browser, host);
  const lock = await holdWriteLock(host);
  let held = true;
  try {
    await openMeeting(page, "Crossed saves");
    const row = page.locator(`#segment-${segment.id}`);
    await row.getByRole("button", { name: "Edit" }).click();
    await page.getByRole("textbox", { name: "Edit transcript passage" }).fill("Corrected passage.");
    await row.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: BUSY }).first().waitFor({ timeout: scaled(30_000) });
    // The edit's first retry is due a second later, while the speaker's save waits on the lock.
    await row.getByRole("button", { name: "Speaker 1" }).click();
    await page.getByRole("textbox", { name: "Speaker name" }).fill("Ada");
    await page.getByRole("button", { name: "Save speaker" }).click();
    await new Promise((resolve) => setTimeout(resolve, 8_000));
    await lock.release();
    held = false;
    // No keystroke or click from here on.
    await row.locator(".segment-text").getByText("Corrected passage.", { exact: true }).waitFor({ timeout: scaled(40_000) });
    const [stored] = await host.invoke("get_transcript", { sessionId: meeting.id });
    assert.equal(stored.text, "Corrected passage.");
  } finally {
    if (held) await lock.release();
    await context.close();
  }
});

const BUDGET_REVIEW = {
  title: "Budget review",
  started_at: minutesBefore(30),
  segments: [{ start_ms: 5000, text: "We ship on Friday.", speaker_id: "SPEAKER_00" }],
};

// A speaker name given in the detail and a rename in the meetings list while the store refuses
// writes (`refuse()` makes it so and gives the function that ends it): both are kept by the
// core, said not saved yet, and land by themselves once the store takes writes again, with no
// click. With `reload`, the page goes and comes back in between.
async function speakerNameAndRenameLandByThemselves(host, page, meeting, { refuse, reload }) {
  const meetings = () =>
    page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" }).click();
  const row = () => page.locator(".meeting-row").filter({ hasText: "Budget review" });
  let release = null;
  try {
    await openMeeting(page, "Budget review");
    release = await refuse();
    // A transcript without a summary opens expanded.
    await page.locator(".segment-speaker").first().click();
    await page.getByRole("textbox", { name: "Speaker name" }).fill("Dana");
    await page.getByRole("button", { name: "Save speaker" }).click();
    await page
      .getByRole("alert")
      .filter({ hasText: "Not saved yet: a speaker name. Keep Quorla open: it saves this by itself as soon as the meeting database takes it." })
      .waitFor({ timeout: scaled(60_000) });

    await meetings();
    await row().hover();
    await row().getByRole("button", { name: "Rename" }).click();
    const field = page.getByRole("textbox", { name: "Meeting title" });
    await field.fill("Budget review, final");
    await field.press("Enter");
    await field.waitFor({ state: "detached", timeout: scaled(60_000) });
    await row().locator(".meeting-status").getByText("not saved yet", { exact: true }).waitFor();
    const kept = await host.invoke("get_kept_edits", {});
    assert.deepEqual(kept.edits.map((edit) => edit.kind), ["speaker-name", "title"]);

    if (reload) {
      // The page goes and comes back: the core kept both, and the list says so again.
      await page.reload();
      await waitForWorkspace(page);
      await meetings();
      await row().locator(".meeting-status").getByText("not saved yet", { exact: true }).waitFor({ timeout: scaled(30_000) });
    }

    await release();
    release = null;
    // No click from here on.
    await page.locator(".meeting-title").getByText("Budget review, final", { exact: true }).waitFor({ timeout: scaled(35_000) });
    await eventually("nothing kept", () => host.invoke("get_kept_edits", {}), (now) => now.edits.length === 0, {
      timeout: scaled(35_000),
    });
    const [passage] = await host.invoke("get_transcript", { sessionId: meeting.id });
    assert.equal(passage.speaker_name, "Dana");
    assert.equal((await host.invoke("get_session", { sessionId: meeting.id })).title, "Budget review, final");
    await page.locator(".meeting-status").waitFor({ state: "detached", timeout: scaled(10_000) });
  } finally {
    await release?.();
  }
}

test("a speaker name and a meeting rename refused under a lock are kept by the core through a reload and land by themselves", async () => {
  const host = await shared.startHost({ seedModel: true });
  const [meeting] = seedMeetings(host, [BUDGET_REVIEW]);
  const { context, page } = await openWorkspace(shared.browser, host);
  try {
    await speakerNameAndRenameLandByThemselves(host, page, meeting, {
      refuse: async () => {
        const lock = await holdWriteLock(host);
        return () => lock.release();
      },
      reload: true,
    });
  } finally {
    await context.close();
  }
});

test("a speaker name and a meeting rename refused on a full disk land by themselves once space is freed", async () => {
  // The speech model stays on the machine's disk; the meeting database meets the full one.
  await withHostOnSmallDisk(
    shared.browser,
    { size: "16m", onMachineDisk: "models", seed: (host) => seedMeetings(host, [BUDGET_REVIEW]) },
    async ({ host, page, seeded: [meeting], fillDisk }) => {
      await speakerNameAndRenameLandByThemselves(host, page, meeting, { refuse: async () => fillDisk(), reload: false });
    },
  );
});

test("every editor's edit refused through a long lock, the page reloaded meanwhile, lands after the release without the page", async () => {
  const host = await shared.startHost({ seedModel: true });
  const [budget, retro, roadmap] = seedMeetings(host, [
    BUDGET_REVIEW,
    { title: "Retro", started_at: minutesBefore(60) },
    { title: "Roadmap", started_at: minutesBefore(90), actions: [{ title: "Book the room", created_at: minutesBefore(80) }] },
  ]);
  const [passage] = budget.segments;
  const nav = (page, name) => page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name }).click();
  // Each edit as the store holds it once it has landed.
  const rows = [
    ["notes", "Agenda typed through a lock", async () => (await host.invoke("get_session", { sessionId: roadmap.id })).notes],
    ["pasted summary", "Pasted through a lock.", async () => (await host.invoke("get_summary", { sessionId: retro.id }))?.content],
    ["transcript passage", "We ship on Monday.", async () => (await host.invoke("get_transcript", { sessionId: budget.id }))[0].text],
    ["speaker name", "Dana", async () => (await host.invoke("get_transcript", { sessionId: budget.id }))[0].speaker_name],
    ["action item", "Book the big room", async () => (await host.invoke("get_action_items", { sessionId: roadmap.id, status: null }))[0].title],
    ["meeting rename", "Budget review, final", async () => (await host.invoke("get_session", { sessionId: budget.id })).title],
  ];
  const opened = await openWorkspace(shared.browser, host);
  const { page } = opened;
  let context = opened.context;
  const said = (text) => page.getByText(text, { exact: false }).first().waitFor({ timeout: scaled(60_000) });
  const lock = await holdWriteLock(host);
  let held = true;
  try {
    await openMeeting(page, "Roadmap");
    await page.getByRole("textbox", { name: "Meeting notes" }).fill("Agenda typed through a lock");
    await page.getByRole("alert").filter({ hasText: BUSY }).first().waitFor({ timeout: scaled(60_000) });

    await openMeeting(page, "Retro");
    await page.getByRole("button", { name: "Paste assistant summary" }).click();
    await page.getByRole("textbox", { name: "Edit AI summary" }).fill("Pasted through a lock.");
    await page.getByRole("button", { name: "Save summary" }).click();
    await said("Not saved yet: the summary.");

    await openMeeting(page, "Budget review");
    const row = page.locator(`#segment-${passage.id}`);
    await row.getByRole("button", { name: "Edit" }).click();
    await page.getByRole("textbox", { name: "Edit transcript passage" }).fill("We ship on Monday.");
    await row.getByRole("button", { name: "Save", exact: true }).click();
    await said("Not saved yet: a transcript passage.");
    await row.locator(".segment-speaker").click();
    await page.getByRole("textbox", { name: "Speaker name" }).fill("Dana");
    await page.getByRole("button", { name: "Save speaker" }).click();
    await said("a transcript passage, a speaker name.");

    await nav(page, "Action items");
    await page.getByRole("button", { name: "Book the room", exact: true }).click();
    const box = page.locator('[data-edit-field="title"]');
    await box.fill("Book the big room");
    await box.press("Enter");
    await said("Not saved yet: an action item.");

    await nav(page, "Meetings");
    const listed = page.locator(".meeting-row").filter({ hasText: "Budget review" });
    await listed.hover();
    await listed.getByRole("button", { name: "Rename" }).click();
    const field = page.getByRole("textbox", { name: "Meeting title" });
    await field.fill("Budget review, final");
    await field.press("Enter");
    await field.waitFor({ state: "detached", timeout: scaled(60_000) });
    const kept = await host.invoke("get_kept_edits", {});
    assert.deepEqual(
      kept.edits.map((edit) => edit.kind).sort(),
      ["action-item", "notes", "passage", "speaker-name", "summary", "title"],
    );

    // The page goes and comes back, then goes for good before the lock ends: the core alone
    // holds the edits.
    await page.reload();
    await waitForWorkspace(page);
    await context.close();
    context = null;
    await lock.release();
    held = false;
    const released = Date.now();
    for (const [what, want, read] of rows) {
      const left = Math.max(scaled(35_000) - (Date.now() - released), 100);
      await eventually(what, read, (now) => now === want, { timeout: left });
    }
    assert.deepEqual((await host.invoke("get_kept_edits", {})).edits, []);
  } finally {
    if (held) await lock.release();
    await context?.close();
  }
});

test("a kept edit, then another change of the same item, passage or name from its screen: both are stored", async () => {
  const host = await shared.startHost({ seedModel: true });
  const [budget, roadmap] = seedMeetings(host, [
    BUDGET_REVIEW,
    { title: "Roadmap", started_at: minutesBefore(90), actions: [{ title: "Book the room", created_at: minutesBefore(80) }] },
  ]);
  const [passage] = budget.segments;
  const { page, context } = await openWorkspace(shared.browser, host);
  const nav = (name) => page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name }).click();
  const said = (text) => page.getByText(text, { exact: false }).first().waitFor({ timeout: scaled(60_000) });
  const lock = await holdWriteLock(host);
  let held = true;
  try {
    // The rename: answered as kept, shown in the list, and the next rename starts from it.
    await nav("Meetings");
    const listed = page.locator(".meeting-row").filter({ hasText: "Budget review" });
    const rename = async (append) => {
      await listed.hover();
      await listed.getByRole("button", { name: "Rename" }).click();
      const field = page.getByRole("textbox", { name: "Meeting title" });
      const before = await field.inputValue();
      await field.fill(before + append);
      await field.press("Enter");
      await field.waitFor({ state: "detached", timeout: scaled(60_000) });
      return before;
    };
    assert.equal(await rename(", final"), "Budget review");
    await listed.filter({ hasText: "Budget review, final" }).waitFor({ timeout: scaled(60_000) });
    assert.equal(await page.getByText(/Failed to rename session/).count(), 0);
    assert.equal(await rename(" (2)"), "Budget review, final");
    await listed.filter({ hasText: "Budget review, final (2)" }).waitFor({ timeout: scaled(60_000) });

    // The action item: its title kept, then ticked complete and its priority changed.
    await nav("Action items");
    await page.getByRole("button", { name: "Book the room", exact: true }).click();
    const box = page.locator('[data-edit-field="title"]');
    await box.fill("Book the big room");
    await box.press("Enter");
    await said("Not saved yet: an action item.");
    await page.locator(".item-row .not-saved").waitFor({ timeout: scaled(60_000) });
    await page.getByRole("button", { name: "Complete Book the big room" }).click();
    await page.getByRole("combobox", { name: "Priority of Book the big room" }).selectOption("High");

    // The passage: edited, closed, opened again from the kept text and edited on top of it.
    await openMeeting(page, "Budget review, final (2)");
    const row = page.locator(`#segment-${passage.id}`);
    await row.getByRole("button", { name: "Edit" }).click();
    const text = page.getByRole("textbox", { name: "Edit transcript passage" });
    await text.fill("We ship on Monday.");
    await row.getByRole("button", { name: "Save", exact: true }).click();
    await said("a transcript passage");
    await row.getByRole("button", { name: "Cancel" }).click();
    await row.getByRole("button", { name: "Edit" }).click();
    assert.equal(await text.inputValue(), "We ship on Monday.");
    await text.fill("We ship on Monday, early.");
    await row.getByRole("button", { name: "Save", exact: true }).click();

    // The speaker name: its field stays open while the name is kept.
    await row.locator(".segment-speaker").click();
    await page.getByRole("textbox", { name: "Speaker name" }).fill("Dana");
    await page.getByRole("button", { name: "Save speaker" }).click();
    await said("a speaker name");

    await lock.release();
    held = false;
    await eventually("every change stored", async () => {
      const [item] = await host.invoke("get_action_items", { sessionId: roadmap.id, status: null });
      const meeting = await host.invoke("get_session", { sessionId: budget.id });
      const [stored] = await host.invoke("get_transcript", { sessionId: budget.id });
      return { item: [item.title, item.status, item.priority], title: meeting.title, text: stored.text, speaker: stored.speaker_name };
    }, (now) =>
      JSON.stringify(now) ===
        JSON.stringify({
          item: ["Book the big room", "Done", "High"],
          title: "Budget review, final (2)",
          text: "We ship on Monday, early.",
          speaker: "Dana",
        }),
      { timeout: scaled(60_000) });

    // Once the name lands its field closes; the action items' refusal goes with its edit.
    await page.getByRole("textbox", { name: "Speaker name" }).waitFor({ state: "detached", timeout: scaled(60_000) });
    await nav("Action items");
    await page.getByRole("button", { name: "Book the big room", exact: true }).waitFor({ timeout: scaled(60_000) });
    assert.equal(await page.locator(".item-row .not-saved").count(), 0);
    assert.equal(await page.getByText(/Failed to/).count(), 0);
  } finally {
    if (held) await lock.release();
    await context.close();
  }
});
