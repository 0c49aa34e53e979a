// The work screens over a large store: 10,000 meetings and 5,000 action items in the real core
// behind the test host, driven in headless Chromium.
//
// Measures: the get_activity round trip for 90 days (from the page, through the host), the time
// from pressing "90 days" on the dashboard to the new cards drawn (target under 300 ms), and
// re-filtering the action list by priority until the new list is drawn (target under 50 ms; the
// list draws its first 30 rows and more as it scrolls).
//
// usage: cmake --build build --target quorla_test_host &&
//        QUORLA_TEST_HOST=build/tests/quorla_test_host QUORLA_TINY_FIXTURE=tests/fixtures/ggml-fixture-tiny.bin \
//        node bench/ui/work_screens_bench.mjs [samples]
// env: QUORLA_CHROMIUM (default /usr/bin/chromium)
import { localDate, localNoon, seedMeetings } from "../../ui/e2e/seed.js";
import { launchBrowser, openWorkspace, startHost } from "../../ui/e2e/support.js";

const samples = Number(process.argv[2] ?? 20);
const MEETINGS = 10_000;
const ACTIONS = 5_000;

function seed(host) {
  const priorities = ["high", "medium", "low"];
  const statuses = ["pending", "in_progress", "done"];
  const meetings = Array.from({ length: MEETINGS }, (_, i) => ({
    title: `Meeting ${i + 1}`,
    // Spread over 180 days, several a day, 5 to 64 minutes long.
    started_at: localNoon(-(i % 180), -(i % 7) * 3600),
    ended_at: localNoon(-(i % 180), -(i % 7) * 3600 + (5 + (i % 60)) * 60),
    summary: i % 3 === 0 ? "A summary." : undefined,
    actions:
      i < ACTIONS
        ? [
            {
              title: `Action ${i + 1}`,
              assigned_to: i % 4 === 0 ? null : `Owner ${i % 37}`,
              due_date: i % 5 === 0 ? null : localDate((i % 40) - 20),
              priority: priorities[i % 3],
              status: statuses[i % 3],
              created_at: localNoon(-(i % 180)),
            },
          ]
        : [],
  }));
  seedMeetings(host, meetings);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const report = (name, values, target) =>
  console.log(
    `${name}: median ${median(values).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms over ${values.length}` +
      (target ? ` (target under ${target} ms)` : ""),
  );

const host = await startHost({ seedModel: true });
const browser = await launchBrowser();
try {
  seed(host);
  const { context, page } = await openWorkspace(browser, host);
  await page.locator('[data-metric="meetings"]').waitFor({ timeout: 60_000 });

  // The command alone, as the page sends it.
  const roundTrips = [];
  for (let i = 0; i < samples; i++)
    roundTrips.push(
      await page.evaluate(async () => {
        const t0 = performance.now();
        const r = await fetch("/__quorla/invoke/get_activity", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ days: 90 }),
        });
        await r.json();
        return performance.now() - t0;
      }),
    );
  report("get_activity(90) round trip", roundTrips);

  // Pressing "90 days" until the new cards are on screen, alternating with 7 days.
  const press = (label) =>
    page.evaluate(async (label) => {
      const value = () => document.querySelector('[data-metric="meetings"] .metric-value')?.textContent;
      const before = value();
      const button = [...document.querySelectorAll(".period-group button")].find((b) => b.textContent === label);
      const t0 = performance.now();
      button.click();
      await new Promise((resolve) => {
        const check = () => (value() !== before ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(check));
        check();
      });
      return performance.now() - t0;
    }, label);
  const periods = [];
  for (let i = 0; i < samples; i++) {
    await press("7 days");
    periods.push(await press("90 days"));
  }
  report('"90 days" to cards drawn', periods, 300);

  // Re-filtering the action list by priority.
  await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Action items" }).click();
  await page.locator(".item-row").first().waitFor({ timeout: 60_000 });
  const filter = (value) =>
    page.evaluate(async (value) => {
      const select = document.querySelector('select[aria-label="Action item priority"]');
      // The ids of the first rows: they differ between the two filters.
      const rows = () =>
        [...document.querySelectorAll(".item-row")].slice(0, 5).map((row) => row.dataset.itemId).join();
      const before = rows();
      const t0 = performance.now();
      select.value = value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
      await new Promise((resolve) => {
        const check = () => (rows() !== before ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(check));
        check();
      });
      return performance.now() - t0;
    }, value);
  const filters = [];
  for (let i = 0; i < samples; i++) {
    filters.push(await filter("low"));
    filters.push(await filter("all"));
  }
  console.log(`action rows drawn of ${ACTIONS}: ${await page.locator(".item-row").count()} (more as the list scrolls)`);
  report("re-filter the action list", filters, 50);
  await context.close();
} finally {
  await browser.close();
  await host.stop();
}
