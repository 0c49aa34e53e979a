// The sidebar against the real core after a meeting was opened: from every screen, one click on
// another entry moves there.
import assert from "node:assert/strict";
import { minutesBefore, seedMeetings } from "./seed.js";
import { headerTitle, openMeeting, openWorkspace, scaled, shareBrowser, test, waitForHeader } from "./support.js";

const shared = shareBrowser({ seedModel: true });

// Sidebar entries by their names, and the header each one's screen shows.
const SCREENS = [
  ["Dashboard", "Dashboard"],
  ["Meetings", "Meetings"],
  ["Action items", "Action items"],
  ["Outcomes", "Outcomes"],
  ["Connections", "Connections"],
  ["Settings", "Settings"],
];

test("after a meeting was opened, one click on a sidebar entry moves from every screen to every other", async () => {
  seedMeetings(shared.core, [{ title: "Sidebar round", started_at: minutesBefore(0), segments: [{ start_ms: 0, text: "Hello." }] }]);
  const { context, page } = await openWorkspace(shared.browser, shared.core, { viewport: { width: 1366, height: 768 } });
  const entry = (name) =>
    name === "Settings"
      ? page.getByRole("button", { name: "Settings", exact: true })
      : page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name, exact: true });
  const missed = [];
  for (const [from, fromHeader] of SCREENS) {
    for (const [to, toHeader] of SCREENS) {
      if (from === to) continue;
      await openMeeting(page, "Sidebar round");
      await waitForHeader(page, "Sidebar round");
      await entry(from).click();
      await waitForHeader(page, fromHeader);
      await entry(to).click();
      // A lost click never moves: a short wait tells it apart from a slow one.
      try {
        await page.waitForFunction((t) => document.querySelector(".workspace-header h1")?.textContent === t, toHeader, {
          timeout: scaled(5_000),
        });
      } catch {
        missed.push(`${from} → ${to}: ${await headerTitle(page)}`);
      }
    }
  }
  assert.deepEqual(missed, []);
  await context.close();
});
