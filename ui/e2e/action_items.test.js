// The action items screen against the real core: filters and sorts, edits in place, cited
// passages from the current and older transcripts, and a follow-up draft.
import assert from "node:assert/strict";
import { minutesBefore, seedMeetings } from "./seed.js";
import { openWorkspace, shareBrowser, test } from "./support.js";

const shared = shareBrowser({ seedModel: true });

const created = (n) => minutesBefore(60 - n);

async function openActionItems(page) {
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Action items" }).click();
  await page.getByRole("combobox", { name: "Action item status" }).waitFor();
}

const titles = (page) => page.locator(".item-row .item-title").allTextContents();

test("filters, sorts, edits, cited passages and a follow-up draft", async () => {
  const [weekly] = seedMeetings(shared.core, [
    {
      title: "Weekly sync",
      started_at: minutesBefore(0),
      segments: [{ start_ms: 5000, text: "Lee will send the deck by Friday." }],
      versions: [{ created_at: minutesBefore(-1), texts: ["An older passage about the budget."] }],
      // The store's order is newest created_at first: F, E, D, C, B, A.
      actions: [
        { title: "A undated low", priority: "low", created_at: created(1) },
        { title: "B due late", due_date: "2026-05-02", assigned_to: "Lee Park", created_at: created(2) },
        { title: "C archived", status: "done", archived: true, priority: "high", created_at: created(3) },
        { title: "D done", status: "done", assigned_to: "lee", priority: "high", created_at: created(4) },
        { title: "E due early", due_date: "2026-04-01", status: "in_progress", created_at: created(5) },
        { title: "F undated high", priority: "high", assigned_to: "Dana", created_at: created(6) },
      ],
    },
  ]);
  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core);
  await openActionItems(page);
  await page.locator(".item-row").nth(4).waitFor();

  const status = page.getByRole("combobox", { name: "Action item status" });
  const priority = page.getByRole("combobox", { name: "Action item priority" });
  const sort = page.getByRole("combobox", { name: "Sort action items" });
  const assignee = page.getByRole("textbox", { name: "Filter assignee" });
  const cases = [
    [{}, ["F undated high", "E due early", "D done", "B due late", "A undated low"]],
    [{ status: "archived" }, ["C archived"]],
    [{ status: "done" }, ["D done"]],
    [{ status: "in_progress" }, ["E due early"]],
    [{ priority: "high" }, ["F undated high", "D done"]],
    [{ assignee: "LEE" }, ["D done", "B due late"]],
    [{ sort: "due_date" }, ["E due early", "B due late", "F undated high", "D done", "A undated low"]],
    [{ sort: "priority" }, ["F undated high", "D done", "E due early", "B due late", "A undated low"]],
    [{ sort: "due_date", status: "archived" }, ["C archived"]],
  ];
  for (const [filters, want] of cases) {
    await status.selectOption(filters.status ?? "all");
    await priority.selectOption(filters.priority ?? "all");
    await assignee.fill(filters.assignee ?? "");
    await sort.selectOption(filters.sort ?? "created_at");
    await page.waitForFunction((n) => document.querySelectorAll(".item-row").length === n, want.length);
    assert.deepEqual(await titles(page), want, JSON.stringify(filters));
  }
  await status.selectOption("all");
  await sort.selectOption("created_at");

  // Edit a title: the box opens focused with its text selected; Escape closes without saving.
  const rowB = page.locator(".item-row").filter({ hasText: "B due late" });
  await rowB.locator(".item-title").click();
  const titleBox = page.locator('[data-edit-field="title"]');
  assert.equal(await titleBox.evaluate((box) => document.activeElement === box && box.selectionEnd - box.selectionStart), 10);
  await page.keyboard.type("Never saved");
  await page.keyboard.press("Escape");
  await titleBox.waitFor({ state: "detached" });
  await rowB.locator(".item-title").click();
  await page.keyboard.type("B renamed");
  await page.keyboard.press("Enter");
  await page.locator(".item-title").getByText("B renamed", { exact: true }).waitFor();
  const stored = async (title) =>
    (await shared.core.invoke("get_action_items", { sessionId: null, status: null })).find((a) => a.title === title);
  assert.equal((await stored("B renamed")).assigned_to, "Lee Park");

  // An empty assignee is stored as null.
  const renamed = page.locator(".item-row").filter({ hasText: "B renamed" });
  await renamed.getByRole("button", { name: "Lee Park" }).click();
  const assigneeBox = page.locator('[data-edit-field="assigned_to"]');
  await assigneeBox.fill("");
  await assigneeBox.press("Enter");
  await renamed.getByRole("button", { name: "Unassigned" }).waitFor();
  assert.equal((await stored("B renamed")).assigned_to, null);

  // A due date is picked in a date box and stored as the day; the button reads it in the
  // browser's own format.
  const dayLabel = (y, m, d) =>
    page.evaluate(([y, m, d]) => {
      const format = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" });
      return format.format(new Date(y, m - 1, d));
    }, [y, m, d]);
  await renamed.getByRole("button", { name: await dayLabel(2026, 5, 2) }).click();
  const dueBox = page.locator('[data-edit-field="due_date"]');
  assert.equal(await dueBox.getAttribute("type"), "date");
  await dueBox.fill("2026-06-09");
  await dueBox.press("Enter");
  await renamed.getByRole("button", { name: await dayLabel(2026, 6, 9) }).waitFor();
  assert.equal((await stored("B renamed")).due_date, "2026-06-09");

  // Cited passages: the current transcript, an older version, and one that no longer exists.
  const currentId = weekly.segments[0].id;
  const olderId = weekly.versions[0].segments[0].id;
  const item = await stored("F undated high");
  await shared.core.invoke("update_action_item", {
    item: {
      ...item,
      description: `Send it [0:05](#segment-${currentId}) as agreed [0:00](#segment-${olderId}) and [0:09](#segment-missing-1).`,
    },
  });
  await page.reload();
  await openActionItems(page);
  const rowF = page.locator(".item-row").filter({ hasText: "F undated high" });
  await rowF.locator(".description-text").getByText("Send it as agreed and.").waitFor();
  const sources = rowF.getByRole("group", { name: "Transcript sources" });
  const passage = rowF.locator(".source-passage");
  for (const [label, text] of [
    ["0:05", "Lee will send the deck by Friday."],
    ["0:00", "An older passage about the budget."],
    ["0:09", "This source passage is no longer available."],
  ]) {
    const chip = sources.getByRole("button", { name: `Transcript at ${label}` });
    await chip.click();
    await passage.getByText(text, { exact: true }).waitFor();
    assert.equal(await chip.getAttribute("aria-expanded"), "true");
  }
  await sources.getByRole("button", { name: "Transcript at 0:09" }).click();
  await passage.waitFor({ state: "detached" });

  // "Draft follow-up" opens Outcomes on a new email draft of this item.
  await rowF.getByRole("button", { name: "Draft follow-up" }).click();
  await page.locator(".workspace-header h1").getByText("Outcomes", { exact: true }).waitFor();
  const subject = page.getByLabel("Subject", { exact: true });
  await subject.waitFor();
  assert.equal(await subject.inputValue(), "F undated high");
  const drafts = await shared.core.invoke("get_outcomes");
  assert.equal(drafts.length, 1);
  assert.deepEqual([drafts[0].channel, drafts[0].action_item_id], ["email", item.id]);
  assert.equal(await page.locator(".draft-row.selected").getAttribute("data-draft-id"), drafts[0].id);

  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("a long list draws a page of rows and more as it scrolls", async () => {
  seedMeetings(shared.core, [
    {
      title: "Long list",
      started_at: minutesBefore(-5),
      actions: Array.from({ length: 45 }, (_, i) => ({ title: `Bulk ${i + 1}`, created_at: minutesBefore(100 + i) })),
    },
  ]);
  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core);
  await openActionItems(page);
  await page.locator(".item-row").nth(29).waitFor();
  assert.equal(await page.locator(".item-row").count(), 30);
  await page.locator(".item-row").nth(29).scrollIntoViewIfNeeded();
  await page.waitForFunction(() => document.querySelectorAll(".item-row").length > 30);
  await page.locator(".item-row").last().scrollIntoViewIfNeeded();
  const total = (await shared.core.invoke("get_action_items", { sessionId: null, status: null })).filter((a) => !a.archived).length;
  await page.waitForFunction((n) => document.querySelectorAll(".item-row").length === n, total);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test("the keyboard reaches an item's delete button, which shows, names the item and deletes it; the focus goes on to the next row", async () => {
  seedMeetings(shared.core, [
    {
      title: "Keyboard meeting with the whole design team",
      started_at: minutesBefore(-10),
      actions: [
        { title: "Keyboard only item", created_at: minutesBefore(-10) },
        { title: "Keyboard next item", created_at: minutesBefore(-9) },
      ],
    },
  ]);
  const { context, page, pageErrors } = await openWorkspace(shared.browser, shared.core);
  await openActionItems(page);
  const row = page.locator(".item-row").filter({ hasText: "Keyboard only item" });
  await row.waitFor();
  // The meeting's name is shown whole where the row has room for it.
  const link = row.getByRole("button", { name: "Keyboard meeting with the whole design team" });
  assert.deepEqual(await link.evaluate((el) => [el.scrollWidth <= el.clientWidth, el.textContent]), [
    true,
    "Keyboard meeting with the whole design team",
  ]);
  await page.mouse.move(0, 0);
  const remove = row.getByRole("button", { name: "Delete Keyboard only item", exact: true });
  assert.equal(await remove.evaluate((el) => getComputedStyle(el).opacity), "0");
  await row.locator(".item-title").focus();
  let reached = false;
  for (let i = 0; i < 10 && !reached; i += 1) {
    await page.keyboard.press("Tab");
    reached = await remove.evaluate((el) => el === document.activeElement);
  }
  assert.ok(reached, "Tab never reached the delete button");
  assert.equal(await remove.evaluate((el) => getComputedStyle(el).opacity), "1");
  await page.keyboard.press("Enter");
  await row.waitFor({ state: "detached" });
  const next = page.getByRole("button", { name: "Delete Keyboard next item", exact: true });
  await page.waitForFunction((el) => el === document.activeElement, await next.elementHandle());
  assert.equal(await next.evaluate((el) => getComputedStyle(el).opacity), "1");
  const items = await shared.core.invoke("get_action_items", { sessionId: null, status: null });
  assert.equal(items.filter((a) => a.title === "Keyboard only item").length, 0);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
