// The waits of the main road in the real core behind the test host, driven in headless Chromium,
// each beside its floor in the same run:
// - the meetings list, from pressing "Meetings" to its rows drawn, beside the get_sessions round
//   trip the list waits for;
// - opening a meeting of 50 and one of 5,000 passages, from the click on its row until the page
//   settles (every passage drawn, then two frames without a change), and until its first passages
//   are shown, beside the same passages as plain text in a bare page of the same browser, from
//   navigation to drawn. Targets for 5,000: settled within 2 times the bare page and under 1 s,
//   first passages within 300 ms;
// - searching 10,000 meetings, from typing a word to the results drawn (the field waits 200 ms
//   for the typing to end), beside the search_sessions round trip.
// The store holds 10,000 meetings besides the two long ones. Start to drawn, with an empty store
// and with 10,000 meetings, is app_bench's BM_StartToDrawnVsBareWebKit in the real window.
//
// usage: cmake --build build --target quorla_test_host &&
//        QUORLA_TEST_HOST=build/tests/quorla_test_host QUORLA_TINY_FIXTURE=tests/fixtures/ggml-fixture-tiny.bin \
//        node bench/ui/main_road_bench.mjs [samples]
// env: QUORLA_CHROMIUM (default /usr/bin/chromium)
import { localNoon, seedMeetings } from "../../ui/e2e/seed.js";
import { launchBrowser, openWorkspace, startHost } from "../../ui/e2e/support.js";

const samples = Number(process.argv[2] ?? 10);
const MEETINGS = 10_000;

const passageText = (i) => `Passage ${i + 1}: we went through the budget, the hiring plan and the release dates.`;
const passagesOf = (count) =>
  Array.from({ length: count }, (_, i) => ({ start_ms: i * 3000, text: passageText(i), speaker_id: `speaker-${1 + (i % 3)}` }));

function seed(host) {
  const meetings = Array.from({ length: MEETINGS }, (_, i) => ({
    title: `Meeting ${i + 1}`,
    started_at: localNoon(-(i % 365) - 1, -(i % 7) * 3600),
    notes: i % 97 === 0 ? "Talked about the quarterly zephyr plan." : "Agenda and decisions",
    summary: i % 3 === 0 ? "A summary." : undefined,
  }));
  seedMeetings(host, meetings);
  // The newest two, at the top of the list.
  seedMeetings(host, [
    { title: "Ordinary meeting", started_at: localNoon(0, -600), segments: passagesOf(50) },
    { title: "Four-hour meeting", started_at: localNoon(0, -300), segments: passagesOf(5000) },
  ]);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (name, values, floor, note = "") =>
  console.log(
    `${name}: p50 ${median(values).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms over ${values.length}` +
      (floor ? `; floor p50 ${median(floor).toFixed(1)} ms, ratio ${(median(values) / median(floor)).toFixed(2)}` : "") +
      note,
  );

// In the page: clicks `clickSelector` (the element whose text is `text`, when given) and resolves
// with the times from the click to the first element of `firstSelector` drawn and to the page
// settled: `count` elements of `rowSelector` present and two frames without a DOM change.
const clickAndSettle = (page, args) =>
  page.evaluate(
    ({ clickSelector, text, firstSelector, rowSelector, count }) =>
      new Promise((resolve) => {
        let changed = 0;
        const observer = new MutationObserver(() => (changed = performance.now()));
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        const target = [...document.querySelectorAll(clickSelector)].find((e) => !text || e.textContent.includes(text));
        const t0 = performance.now();
        target.click();
        let first = null;
        let quiet = 0;
        let previous = t0;
        let settledAt = 0;
        // At each frame: settled once every row is there and nothing changed since the frame
        // before; the time is that frame's, confirmed by two more without a change.
        const check = () => {
          const now = performance.now();
          if (first === null && document.querySelector(firstSelector)) first = now - t0;
          const done = document.querySelectorAll(rowSelector).length >= count;
          if (done && changed <= previous) {
            if (quiet === 0) settledAt = previous;
            quiet += 1;
          } else quiet = 0;
          previous = now;
          if (quiet >= 2) {
            observer.disconnect();
            resolve({ first, settled: settledAt - t0 });
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    args,
  );

const invokeTime = (page, command, args) =>
  page.evaluate(
    async ({ command, args }) => {
      const t0 = performance.now();
      const r = await fetch(`/__quorla/invoke/${command}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      await r.json();
      return performance.now() - t0;
    },
    { command, args },
  );

// A bare page of `count` passages as plain text: navigation start to the first frame after load.
async function barePage(context, count) {
  const page = await context.newPage();
  const body = passagesOf(count)
    .map((p, i) => `<p>${Math.floor(p.start_ms / 60000)}:${String(Math.floor(p.start_ms / 1000) % 60).padStart(2, "0")} Speaker ${1 + (i % 3)}<br>${p.text}</p>`)
    .join("");
  const html = `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0;font:13px sans-serif">${body}</body></html>`;
  const times = [];
  for (let i = 0; i < samples; i++) {
    await page.goto("about:blank");
    times.push(
      await page.evaluate(
        (html) =>
          new Promise((resolve) => {
            const t0 = performance.now();
            document.open();
            document.write(html);
            document.close();
            requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
          }),
        html,
      ),
    );
  }
  await page.close();
  return times;
}

const host = await startHost({ seedModel: true });
const browser = await launchBrowser();
try {
  seed(host);
  const { context, page } = await openWorkspace(browser, host);
  const nav = page.getByRole("navigation", { name: "Main navigation" });
  const toList = async () => {
    await nav.getByRole("button", { name: "Meetings" }).click();
    await page.locator(".meeting-row").first().waitFor({ timeout: 60_000 });
  };

  // The meetings list, entered from the dashboard.
  const list = [];
  const listFloor = [];
  for (let i = 0; i < samples; i++) {
    await nav.getByRole("button", { name: "Dashboard" }).click();
    await page.locator(".meetings-list").waitFor({ state: "detached" });
    const times = await clickAndSettle(page, {
      clickSelector: 'nav[aria-label="Main navigation"] button',
      text: "Meetings",
      firstSelector: ".meeting-row",
      rowSelector: ".meeting-row",
      count: 1,
    });
    list.push(times.settled);
    listFloor.push(await invokeTime(page, "get_sessions", { limit: 50 }));
  }
  line("meetings list drawn (floor: get_sessions round trip)", list, listFloor);

  // Opening the two meetings from the list.
  for (const [title, count] of [
    ["Ordinary meeting", 50],
    ["Four-hour meeting", 5000],
  ]) {
    const first = [];
    const settled = [];
    for (let i = 0; i < samples; i++) {
      await toList();
      const times = await clickAndSettle(page, {
        clickSelector: ".meeting-open",
        text: title,
        firstSelector: ".transcript-view .segment",
        rowSelector: ".transcript-view .segment",
        count,
      });
      first.push(times.first);
      settled.push(times.settled);
    }
    const floor = await barePage(context, count);
    line(`open ${count} passages, until settled (floor: bare page of the same text)`, settled, floor,
         count === 5000 ? " (targets: ratio at most 2, under 1000 ms)" : "");
    line(`open ${count} passages, first passages shown`, first, null, count === 5000 ? " (target under 300 ms)" : "");
  }

  // Search across the 10,000 meetings.
  await toList();
  const search = [];
  const searchFloor = [];
  const field = page.getByRole("searchbox", { name: "Search meetings" });
  for (let i = 0; i < samples; i++) {
    await field.fill("");
    await page.locator(".meeting-row").first().waitFor();
    const t0 = await page.evaluate(() => performance.now());
    await field.fill(i % 2 ? "zephyr" : "quarterly");
    await page.waitForFunction(() => document.querySelector(".meeting-snippet mark"));
    search.push((await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))))) - t0);
    searchFloor.push(await invokeTime(page, "search_sessions", { query: "zephyr" }));
  }
  line("search 10,000 meetings to results drawn, 200 ms typing pause included (floor: search_sessions round trip)",
       search, searchFloor);
  await context.close();
} finally {
  await browser.close();
  await host.stop();
}
