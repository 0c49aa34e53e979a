// A meeting of 5,000 passages, drawn a slice at a time: every passage stays reachable by its
// citation, by the page's find, by the keyboard and, once scrolled to, by its Edit button.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { minutesBefore, seedMeetings } from "./seed.js";
import { eventually, openMeeting, openWorkspace, shareBrowser, test } from "./support.js";

const shared = shareBrowser({ seedModel: true });
const PASSAGES = 5000;

// Passage n (from 1) starts at n * 4 s; passage 2,500 holds the only "zephyrine", passage
// 4,999 the only "quillwort".
function longMeeting(title, { citing } = {}) {
  const segments = Array.from({ length: PASSAGES }, (_, i) => ({
    id: randomUUID(),
    start_ms: (i + 1) * 4000,
    text:
      i === 2499
        ? "The zephyrine budget closes the quarter."
        : i === 4998
          ? "The quillwort survey starts in spring."
          : `Passage ${i + 1} on the agenda item.`,
    speaker_id: i % 2 ? "speaker-2" : "speaker-1",
  }));
  const summary = citing ? `The quarter was closed [326:40](#segment-${segments[citing - 1].id}).` : undefined;
  const [meeting] = seedMeetings(shared.core, [{ title, started_at: minutesBefore(30), segments, summary }]);
  return meeting;
}

const passage = (meeting, n) => meeting.segments[n - 1];
const row = (page, segment) => page.locator(`#segment-${segment.id}`);

test("long transcript: a citation to passage 4,900 scrolls to it and marks it", async () => {
  const meeting = longMeeting("Long citation meeting", { citing: 4900 });
  const { context, page } = await openWorkspace(shared.browser, shared.core);
  await openMeeting(page, "Long citation meeting");
  await page.locator(".summary-markdown a").click();

  const target = row(page, passage(meeting, 4900));
  await eventually("passage 4,900 marked and focused", () =>
    target.evaluate((node) => node.classList.contains("highlighted") && document.activeElement === node),
  );
  const region = page.getByRole("region", { name: "Transcript passages" });
  // Scrolled smoothly to the middle of the transcript's area (within a pixel of rounding).
  await eventually("passage 4,900 in the middle of the transcript's area", async () => {
    const [outer, inner] = [await region.boundingBox(), await target.boundingBox()];
    return inner && Math.abs(inner.y + inner.height / 2 - (outer.y + outer.height / 2)) <= 1;
  });
  assert.equal(await target.locator(".segment-time").textContent(), "326:40");
  assert.equal(await page.locator(".segment.highlighted").count(), 1);
  await context.close();
});

test("long transcript: find, keyboard order and an edit of passage 4,500", async () => {
  const meeting = longMeeting("Long working meeting");
  const { context, page } = await openWorkspace(shared.browser, shared.core);
  await openMeeting(page, "Long working meeting");
  const region = page.getByRole("region", { name: "Transcript passages" });
  assert.equal(await page.locator(".transcript-toggle").textContent(), "▾ Transcript · 5000 passages");

  // The page's find reaches a word in passage 4,999, and one in passage 2,500, a row not yet
  // given its controls, and selects each there.
  const find = (word, n) =>
    eventually(`the find reaching passage ${n}`, () =>
      page.evaluate(
        ([word, id]) => {
          const target = document.getElementById(`segment-${id}`);
          const plain = Boolean(target) && !target.querySelector("button");
          getSelection().removeAllRanges();
          const reached = window.find(word) && getSelection().anchorNode?.parentElement?.closest(".segment") === target;
          return reached && { plain };
        },
        [word, passage(meeting, n).id],
      ),
    );
  assert.ok(await find("quillwort", 4999));
  assert.deepEqual(await find("zephyrine", 2500), { plain: true });

  // Tab from the transcript region walks each passage's speaker button, then its Edit button.
  const focusedPassage = () =>
    page.evaluate(() => {
      const active = document.activeElement;
      const at = active?.closest(".segment");
      return at ? `${at.querySelector(".segment-time").textContent} ${active.className.match(/segment-(speaker|edit)/)?.[1]}` : null;
    });
  await region.focus();
  const walked = [];
  for (let i = 0; i < 6; ++i) {
    await page.keyboard.press("Tab");
    walked.push(await focusedPassage());
  }
  assert.deepEqual(walked, ["0:04 speaker", "0:04 edit", "0:08 speaker", "0:08 edit", "0:12 speaker", "0:12 edit"]);
  // ... from the last passage of one block of rows into the next, whose controls are built as
  // the keyboard comes near ...
  await row(page, passage(meeting, 100)).getByRole("button", { name: "Edit passage at 6:40" }).focus();
  const across = [];
  for (let i = 0; i < 2; ++i) {
    await page.keyboard.press("Tab");
    across.push(await focusedPassage());
  }
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  across.push(await focusedPassage());
  assert.deepEqual(across, ["6:44 speaker", "6:44 edit", "6:40 edit"]);
  // ... and on to the last passage, however far the list had been drawn when Tab was pressed.
  await row(page, passage(meeting, 4998)).getByRole("button", { name: "Edit passage at 333:12" }).focus();
  const end = [];
  for (let i = 0; i < 4; ++i) {
    await page.keyboard.press("Tab");
    end.push(await focusedPassage());
  }
  assert.deepEqual(end, ["333:16 speaker", "333:16 edit", "333:20 speaker", "333:20 edit"]);

  // Passage 4,500 gets its controls once scrolled to, and is edited and saved like any other.
  const edited = row(page, passage(meeting, 4500));
  const editButton = edited.getByRole("button", { name: "Edit passage at 300:00" });
  // A block of rows not yet laid out is counted at an estimated height: the first scroll may
  // end beside the row.
  await eventually("passage 4,500's controls once scrolled to", async () => {
    await edited.scrollIntoViewIfNeeded();
    return (await editButton.count()) === 1;
  });
  await editButton.click();
  await page.getByRole("textbox", { name: "Edit transcript passage" }).fill("Passage 4500, corrected.");
  await edited.getByRole("button", { name: "Save", exact: true }).click();
  await edited.locator(".segment-text").getByText("Passage 4500, corrected.", { exact: true }).waitFor();
  const stored = await shared.core.invoke("get_transcript", { sessionId: meeting.id });
  assert.equal(stored.find((s) => s.id === passage(meeting, 4500).id).text, "Passage 4500, corrected.");
  assert.equal(stored.length, PASSAGES);
  // The reload after the save leaves every passage shown once, in its place.
  const shown = await page.evaluate(() => [...document.querySelectorAll(".transcript-view .segment")].map((r) => r.id));
  assert.deepEqual(shown, meeting.segments.map((s) => `segment-${s.id}`));
  await context.close();
});

test("long transcript: rows scrolled far away give back their controls, except beside the keyboard focus", async () => {
  const meeting = longMeeting("Long scrolled meeting");
  const { context, page } = await openWorkspace(shared.browser, shared.core);
  await openMeeting(page, "Long scrolled meeting");
  const region = page.getByRole("region", { name: "Transcript passages" });
  const later = row(page, passage(meeting, 3000));
  const middle = row(page, passage(meeting, 2500));
  const laterEdit = later.getByRole("button", { name: "Edit passage at 200:00" });
  const middleEdit = middle.getByRole("button", { name: "Edit passage at 166:40" });
  const scrolledTo = (target, button, what) =>
    eventually(what, async () => {
      await target.scrollIntoViewIfNeeded();
      return (await button.count()) === 1;
    });
  await scrolledTo(later, laterEdit, "passage 3,000's controls once scrolled to");
  await scrolledTo(middle, middleEdit, "passage 2,500's controls once scrolled to");
  await middleEdit.focus();
  // Passage 3,000, far from the visible part now, is plain again, its time, speaker and text kept.
  await eventually("passage 3,000 without its controls", async () => (await later.locator("button").count()) === 0);
  assert.equal(await later.textContent(), "200:00 Speaker 2Passage 3000 on the agenda item.");

  // Scrolled to the end, the focused passage keeps its controls, and Tab goes on from there.
  await region.evaluate((node) => (node.scrollTop = node.scrollHeight));
  await eventually("passage 3,000's block away from the visible part", () =>
    later.evaluate((node) => node.getBoundingClientRect().bottom < 0),
  );
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.ok(await middleEdit.evaluate((node) => node.isConnected && document.activeElement === node));
  await page.keyboard.press("Tab");
  assert.equal(
    await page.evaluate(() => document.activeElement?.closest(".segment")?.querySelector(".segment-time")?.textContent),
    "166:44",
  );

  // Scrolled back to, passage 3,000 gets its controls again, and its Edit button opens the edit.
  await scrolledTo(later, laterEdit, "passage 3,000's controls when scrolled back to");
  await laterEdit.click();
  assert.equal(await page.getByRole("textbox", { name: "Edit transcript passage" }).inputValue(), "Passage 3000 on the agenda item.");
  await context.close();
});

test("long transcript: left for the list, hidden at once and gone a moment later; opened again at once, whole", async () => {
  const meeting = longMeeting("Long meeting left");
  const { context, page } = await openWorkspace(shared.browser, shared.core);
  const meetings = page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" });
  const shownIds = () => page.evaluate(() => [...document.querySelectorAll(".transcript-view .segment")].map((r) => r.id));
  const allShown = meeting.segments.map((s) => `segment-${s.id}`);
  await openMeeting(page, "Long meeting left");
  await eventually("every passage drawn", async () => (await shownIds()).length === PASSAGES);

  // Left: the list is there and the meeting is neither seen nor announced...
  await meetings.click();
  await page.locator(".meeting-row").filter({ hasText: "Long meeting left" }).waitFor();
  assert.equal(await page.getByRole("region", { name: "Transcript passages" }).count(), 0);
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll(".meeting-detail")].map((d) => d.getBoundingClientRect().height)),
    [0],
  );
  // ...and it leaves the page.
  await eventually("the meeting left gone from the page", async () => (await page.locator(".meeting-detail, .segment").count()) === 0);

  // Opened again straight after it was left, the meeting shows every passage once, in order.
  await page.locator(".meeting-row").filter({ hasText: "Long meeting left" }).click();
  await eventually("every passage drawn again", async () => (await shownIds()).length === PASSAGES);
  await meetings.click();
  await page.locator(".meeting-row").filter({ hasText: "Long meeting left" }).click();
  const region = page.getByRole("region", { name: "Transcript passages" });
  await region.waitFor();
  assert.deepEqual(await shownIds(), allShown);
  assert.equal(await page.locator(".meeting-detail").count(), 1);
  assert.ok((await region.boundingBox()).height > 100);
  assert.equal(await page.locator(".transcript-toggle").textContent(), "▾ Transcript · 5000 passages");
  await context.close();
});

test("long transcript: left for the list, its controls are out of Tab's reach and hidden from assistive technology; reopened at once, it works", async () => {
  const meeting = longMeeting("Long meeting tabbed past");
  const { context, page } = await openWorkspace(shared.browser, shared.core);
  const meetings = page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Meetings" });
  const region = page.getByRole("region", { name: "Transcript passages" });
  await openMeeting(page, "Long meeting tabbed past");
  await eventually("every passage drawn", () =>
    page.evaluate((n) => document.querySelectorAll(".transcript-view .segment").length === n, PASSAGES),
  );
  const firstSpeaker = row(page, passage(meeting, 1)).locator(".segment-speaker");
  await firstSpeaker.focus();

  await meetings.click();
  await page.locator(".meeting-row").filter({ hasText: "Long meeting tabbed past" }).waitFor();
  // Held on the page for a moment, yet nothing of it is announced...
  assert.equal(await page.locator(".meeting-detail").count(), 1);
  assert.equal(await page.getByRole("button", { name: /^Edit passage at / }).count(), 0);
  assert.equal(await page.locator(".transcript-toggle").and(page.getByRole("button")).count(), 0);
  // ...and Tab, round the whole page and past where it was, never lands in it.
  const stops = await page.evaluate(
    () => [...document.querySelectorAll("button, a[href], input, textarea, select, [tabindex]")].filter((n) => !n.closest(".meeting-detail")).length,
  );
  await page.evaluate(() => {
    window.landedInLeft = [];
    document.addEventListener("focusin", ({ target }) => {
      if (target.closest(".meeting-detail")) window.landedInLeft.push(target.className || target.tagName);
    });
  });
  for (let i = 0; i < stops + 2; ++i) await page.keyboard.press("Tab");
  const landed = await page.evaluate(() => window.landedInLeft);
  assert.deepEqual(landed, []);

  // Opened again: whole, reachable and working. A slow machine's walk round the page can outlast
  // the moment the meeting left is held, and it is then drawn anew.
  await page.locator(".meeting-row").filter({ hasText: "Long meeting tabbed past" }).click();
  await region.waitFor();
  assert.equal(await page.locator(".meeting-detail").count(), 1);
  const allShown = meeting.segments.map((s) => `segment-${s.id}`).join(" ");
  await eventually("every passage shown once, in order", async () =>
    (await page.evaluate(() => [...document.querySelectorAll(".transcript-view .segment")].map((r) => r.id).join(" "))) === allShown,
  );
  assert.ok((await region.boundingBox()).height > 100);
  // Tab walks from the transcript's toggle into its passages again.
  await page.locator(".transcript-toggle").focus();
  const walked = [];
  for (let i = 0; i < 3; ++i) {
    await page.keyboard.press("Tab");
    walked.push(await page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.className));
  }
  assert.deepEqual(walked, ["Transcript passages", "segment-speaker", "Edit passage at 0:04"]);
  await page.keyboard.press("Enter");
  await page.getByRole("textbox", { name: "Edit transcript passage" }).fill("Passage 1, corrected.");
  await row(page, passage(meeting, 1)).getByRole("button", { name: "Save", exact: true }).click();
  await row(page, passage(meeting, 1)).locator(".segment-text").getByText("Passage 1, corrected.", { exact: true }).waitFor();
  const stored = await shared.core.invoke("get_transcript", { sessionId: meeting.id });
  assert.equal(stored.find((s) => s.id === passage(meeting, 1).id).text, "Passage 1, corrected.");
  // Its transcript folds and unfolds.
  await page.locator(".transcript-toggle").click();
  assert.equal(await page.locator(".transcript-view .segment").count(), 0);
  await page.locator(".transcript-toggle").click();
  await eventually("every passage drawn once more", () =>
    page.evaluate((n) => document.querySelectorAll(".transcript-view .segment").length === n, PASSAGES),
  );
  await context.close();
});
