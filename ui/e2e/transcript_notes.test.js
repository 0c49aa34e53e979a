// The meeting detail's transcript and notes against the real core, including edits that
// another caller made first.
import assert from "node:assert/strict";
import { minutesBefore, seedMeetings } from "./seed.js";
import { observeNothingFor, openMeeting, openWorkspace, shareBrowser, test } from "./support.js";

const shared = shareBrowser({ seedModel: true });

const NOTES_REFUSED = "Notes changed in another window. Reload the note before saving.";

test("notes save as typed; a save against notes changed elsewhere overwrites nothing and prompts on return", async () => {
  const [meeting] = seedMeetings(shared.core, [{ title: "Notes meeting", started_at: minutesBefore(0), notes: "Agenda" }]);
  const notesOf = async () => (await shared.core.invoke("get_session", { sessionId: meeting.id })).notes;
  const { context, page } = await openWorkspace(shared.browser, shared.core);
  await openMeeting(page, "Notes meeting");

  const notes = page.getByRole("textbox", { name: "Meeting notes" });
  const status = page.locator(".notes-status");
  await status.getByText("Saved", { exact: true }).waitFor();
  assert.equal(await notes.inputValue(), "Agenda");
  await notes.fill("Agenda\n- ship on Friday");
  await page.getByRole("button", { name: "Save now" }).click();
  await status.getByText("Saved", { exact: true }).waitFor();
  assert.equal(await notesOf(), "Agenda\n- ship on Friday");

  // Another caller saves first; this editor's next save is refused and keeps its draft.
  const revision = (await shared.core.invoke("get_session", { sessionId: meeting.id })).notes_revision;
  await shared.core.invoke("save_meeting_notes", { sessionId: meeting.id, text: "Theirs", revision });
  await notes.pressSequentially(" and Monday");
  await page.getByText(`${NOTES_REFUSED} Your local draft is retained.`).waitFor();
  assert.equal(await notesOf(), "Theirs");
  assert.equal(await notes.inputValue(), "Agenda\n- ship on Friday and Monday");
  assert.equal(await status.textContent(), "Local draft");

  // Coming back offers the draft instead of silently choosing either text.
  await page.getByRole("button", { name: "Back" }).click();
  await openMeeting(page, "Notes meeting");
  await page.getByText("A local draft differs from the saved notes. Review it before replacing the saved version.").waitFor();
  assert.equal(await page.locator(".notes-conflict-text").textContent(), "Agenda\n- ship on Friday and Monday");
  assert.equal(await notes.inputValue(), "Theirs");
  assert.equal(await notes.isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "Save now" }).isDisabled(), true);
  // While the draft waits for review nothing saves on its own: watched for longer than the
  // editor's 650 ms save delay, as nothing marks a save that does not come.
  await observeNothingFor(900);
  assert.equal(await notesOf(), "Theirs");

  await page.getByRole("button", { name: "Use local draft" }).click();
  await status.getByText("Saved", { exact: true }).waitFor();
  assert.equal(await notesOf(), "Agenda\n- ship on Friday and Monday");
  assert.equal(await page.evaluate((id) => localStorage.getItem(`meeting-notes-draft:${id}`), meeting.id), null);
  await context.close();
});

test("transcript passages: edit, a conflicting edit, speaker names and restoring a version", async () => {
  const [meeting] = seedMeetings(shared.core, [
    {
      title: "Transcript meeting",
      started_at: minutesBefore(10),
      segments: [
        { start_ms: 5000, text: "Welcome everyone.", speaker_id: "speaker-1" },
        { start_ms: 754000, text: "Numbers look fine.", speaker_id: "speaker-2" },
        { start_ms: 4503000, text: "Thanks,  see you.\nBye for now.", speaker_id: "speaker-1" },
        { start_ms: 4504000, text: "Bye.", speaker_id: null },
      ],
      versions: [{ created_at: "2026-02-28T10:00:00Z", texts: ["An older take."] }],
    },
  ]);
  const [first, second] = meeting.segments;
  const { context, page } = await openWorkspace(shared.browser, shared.core);
  await openMeeting(page, "Transcript meeting");

  // Opened with a transcript and no summary: the list is expanded by itself.
  const toggle = page.locator(".transcript-toggle");
  assert.equal(await toggle.textContent(), "▾ Transcript · 4 passages");
  assert.equal(await toggle.getAttribute("aria-expanded"), "true");
  const passages = page.getByRole("region", { name: "Transcript passages" });
  assert.deepEqual(await passages.locator(".segment-time").allTextContents(), ["0:05", "12:34", "75:03", "75:04"]);
  assert.deepEqual(await passages.locator(".segment-speaker").allTextContents(), [
    "Speaker 1",
    "Speaker 2",
    "Speaker 1",
    "Speaker unclear",
  ]);
  assert.equal(await passages.locator(".segment-speaker").last().isDisabled(), true);

  const row = (segment) => page.locator(`#segment-${segment.id}`);
  // A passage shows its runs of spaces and its line breaks as they were written.
  assert.equal(await row(meeting.segments[2]).locator(".segment-text").innerText(), "Thanks,  see you.\nBye for now.");
  await row(first).getByRole("button", { name: "Edit" }).click();
  const area = page.getByRole("textbox", { name: "Edit transcript passage" });
  // The editor opens ready for typing.
  assert.equal(await area.evaluate((el) => el === document.activeElement), true);
  await area.fill("   ");
  assert.equal(await row(first).getByRole("button", { name: "Save", exact: true }).isDisabled(), true);
  await area.fill("  Welcome, everyone!  ");
  await row(first).getByRole("button", { name: "Save", exact: true }).click();
  await row(first).locator(".segment-text").getByText("Welcome, everyone!", { exact: true }).waitFor();

  // Someone else edits the second passage while this view still holds its old revision.
  await row(second).getByRole("button", { name: "Edit" }).click();
  await area.fill("Numbers look great.");
  await shared.core.invoke("edit_transcript_segment", {
    sessionId: meeting.id,
    segmentId: second.id,
    text: "Numbers look odd.",
    revision: 0,
  });
  await row(second).getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("alert").getByText("Transcript changed. Reload it before saving.").waitFor();
  assert.equal(await area.inputValue(), "Numbers look great.");
  const stored = await shared.core.invoke("get_transcript", { sessionId: meeting.id });
  assert.equal(stored.find((s) => s.id === second.id).text, "Numbers look odd.");

  await row(second).getByRole("button", { name: "Cancel" }).click();
  await row(first).getByRole("button", { name: "Speaker 1" }).click();
  const name = page.getByRole("textbox", { name: "Speaker name" });
  assert.equal(await name.inputValue(), "Speaker 1");
  // A name is shown as written, none of it taken for markup, also when the rows are drawn afresh.
  const ada = 'Ada <b>&amp;</b> "Bo"';
  await name.fill(` ${ada} `);
  await page.getByRole("button", { name: "Save speaker" }).click();
  await name.waitFor({ state: "detached" });
  await passages.locator(".segment-speaker").getByText(ada, { exact: true }).nth(1).waitFor();
  assert.deepEqual(await passages.locator(".segment-speaker").allTextContents(), [ada, "Speaker 2", ada, "Speaker unclear"]);

  await toggle.click();
  assert.equal(await toggle.textContent(), "▸ Transcript · 4 passages");
  assert.equal(await passages.count(), 0);
  await toggle.click();
  assert.deepEqual(await passages.locator(".segment-speaker").allTextContents(), [ada, "Speaker 2", ada, "Speaker unclear"]);
  assert.equal(await passages.locator("b").count(), 0);
  await toggle.click();
  assert.equal(await passages.count(), 0);

  // Restoring an earlier transcript keeps the replaced one as a version of its own.
  const versions = page.locator(".transcript-versions");
  await versions.getByText("Previous transcript versions (1)").click();
  assert.match(await versions.locator("li").textContent(), / · 1 passage\b/);
  await versions.getByRole("button", { name: "Restore" }).click();
  await versions.getByText("Previous transcript versions (2)").waitFor();
  assert.equal(await toggle.textContent(), "▾ Transcript · 1 passage");
  assert.deepEqual(await passages.locator(".segment-text").allTextContents(), ["An older take."]);
  await context.close();
});
