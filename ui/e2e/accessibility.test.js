// Every screen checked by axe-core in Chromium against the real core: WCAG 2.1 A and AA and
// axe's best practices, in the light and the dark theme. Any violation fails the test and is
// listed with the screen and the element it was found on.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { localDate, localNoon, seedMeetings } from "./seed.js";
import { afterFrames, openMeeting, openPage, openWorkspace, shareBrowser, test, waitForHeader } from "./support.js";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const shared = shareBrowser();

// A script run before the page's own (outside its content policy): axe, and the theme.
const prepare = (theme) => [{ content: AXE }, { content: `localStorage.setItem("velmo-quint.theme", ${JSON.stringify(theme)})` }];

// The violations axe finds on the page as it is now, one line per element.
async function audit(page) {
  await afterFrames(page);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] },
      // Voice control clicks a control by the text it shows: that text must be in its name.
      rules: { "label-content-name-mismatch": { enabled: true } },
      resultTypes: ["violations"],
    });
    return result.violations.flatMap((violation) =>
      violation.nodes.map((node) => `${violation.id} at ${node.target.join(" ")}: ${node.failureSummary.replace(/\s+/g, " ")}`),
    );
  });
}

// Audits each screen `visit` reaches and fails once with all that was found.
async function auditScreens(page, visit) {
  const found = {};
  await visit(async (screen) => {
    const lines = await audit(page);
    if (lines.length) found[screen] = lines;
  });
  assert.deepEqual(found, {}, `violations:\n${JSON.stringify(found, null, 2)}`);
}

const nav = (page, name) => page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name });

function seedWeek(host) {
  const created = localNoon(0, -3600);
  seedMeetings(host, [
    {
      title: "Planning",
      started_at: localNoon(0),
      ended_at: localNoon(0, 900),
      notes: "Bring the numbers",
      summary: "### Summary\nWe ship on Friday.\n\n### Decisions\n- Ship on Friday",
      segments: [
        { start_ms: 1000, text: "We ship on Friday.", speaker_id: "SPEAKER_00" },
        { start_ms: 6000, text: "Then the deck goes out.", speaker_id: "SPEAKER_01" },
      ],
      actions: [
        { title: "Send the deck", assigned_to: "Lee", due_date: localDate(-1), created_at: created },
        { title: "Draft the memo", assigned_to: "Dana", due_date: localDate(5), status: "in_progress", created_at: created },
        { title: "Share notes", status: "done", created_at: created, completed_at: created },
      ],
    },
    { title: "Design review", started_at: localNoon(-2), ended_at: localNoon(-2, 1200) },
    { title: "Lost call", started_at: localNoon(-3), status: "failed", last_error: "No audio was captured." },
  ]);
}

test("the first-run guide and an empty dashboard", async () => {
  const host = await shared.startHost({ seedModel: true });
  for (const theme of ["light", "dark"]) {
    const { context, page } = await openPage(shared.browser, host, { onboarded: false, initScripts: prepare(theme) });
    await auditScreens(page, async (check) => {
      await page.getByRole("heading", { name: "Set up Quorla" }).waitFor();
      await check(`${theme}: guide, welcome`);
      await page.getByRole("button", { name: "Set up audio" }).click();
      await page.getByRole("heading", { name: "Choose what to record" }).waitFor();
      await check(`${theme}: guide, audio`);
      await page.getByRole("button", { name: "Continue with microphone only" }).click();
      await nav(page, "Dashboard").waitFor();
      await page.locator(".dashboard").waitFor();
      await check(`${theme}: empty dashboard`);
    });
    await context.close();
  }
});

test("every screen of the workspace, and the recording", async () => {
  const host = await shared.startHost({ seedModel: true, args: ["--scripted-audio"] });
  seedWeek(host);
  for (const theme of ["light", "dark"]) {
    const { context, page } = await openWorkspace(shared.browser, host, { initScripts: prepare(theme) });
    await auditScreens(page, async (check) => {
      await page.locator('[data-metric="meetings"]').waitFor();
      await page.locator(".due-row").first().waitFor();
      await check(`${theme}: dashboard`);
      await nav(page, "Meetings").click();
      await page.locator(".meeting-row").filter({ hasText: "Lost call" }).waitFor();
      await check(`${theme}: meetings`);
      await openMeeting(page, "Planning");
      await page.getByText("Transcript · 2 passages").click();
      await page.getByText("Then the deck goes out.").first().waitFor();
      await check(`${theme}: meeting detail`);
      // Each passage's Edit button says which passage it edits, and keeps the word it shows.
      const edits = page.locator(".transcript-view").getByRole("button", { name: /^Edit/ });
      assert.deepEqual(await edits.evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label"))), [
        "Edit passage at 0:01",
        "Edit passage at 0:06",
      ]);
      await page.locator(".workspace-header").getByRole("button", { name: "Export" }).click();
      await page.getByRole("menuitem").first().waitFor();
      await check(`${theme}: export menu`);
      await page.keyboard.press("Escape");
      for (const [section, header] of [
        ["Action items", "Action items"],
        ["Outcomes", "Outcomes"],
        ["Connections", "Connections"],
      ]) {
        await nav(page, section).click();
        await waitForHeader(page, header);
        await page.waitForLoadState("networkidle");
        await check(`${theme}: ${section}`);
      }
      await page.locator(".sidebar").getByRole("button", { name: "Settings" }).click();
      await waitForHeader(page, "Settings");
      await check(`${theme}: settings`);

      await page.locator(".sidebar").getByRole("button", { name: "Record meeting" }).click();
      await waitForHeader(page, "Recording");
      await page.locator(".live-passages .segment").first().waitFor();
      await check(`${theme}: recording`);
      await nav(page, "Dashboard").click();
      await page.locator(".recording-chip").waitFor();
      await check(`${theme}: dashboard while recording`);
      await page.locator(".sidebar").getByRole("button", { name: "Stop recording" }).click();
      await page.locator(".recording-chip").waitFor({ state: "detached" });
    });
    await context.close();
  }
});
