// Caption-to-screen latency of the recording screen with a four-hour caption history.
//
// Serves the built interface (ui/dist) from 127.0.0.1 and runs it in headless Chromium with a
// scripted core behind the page's in-app transport: a recording is running, its live captions
// hold one passage per 3 s for four hours (4,800 passages), and audio levels arrive at 20 per
// second as during a real recording. Each sample adds one passage to the core, sends
// `transcript-updated`, and times until the passage is in the document and a frame was drawn.
//
// usage: (cd ui && npm run build) && node bench/ui/captions_bench.mjs [samples]
// env: QUORLA_CHROMIUM (default /usr/bin/chromium)
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../../ui/e2e/support.js";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const dist = join(root, "ui", "dist");
const samples = Number(process.argv[2] ?? 60);
const HISTORY_HOURS = 4;
const PASSAGE_EVERY_MS = 3000;

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

function serveDist() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist)) return res.writeHead(403).end();
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
      res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs inside the page before its scripts: the scripted core and the timing hooks.
function installCore({ count, everyMs }) {
  const sessionId = "bench-meeting";
  const passage = (n) => ({
    id: `live-${n}`,
    session_id: sessionId,
    start_ms: n * everyMs,
    end_ms: n * everyMs + everyMs - 200,
    text: `Passage ${n}: we went through the quarterly numbers and agreed on the next steps for the launch.`,
    speaker_id: n % 2 ? "microphone" : "meeting-audio",
    is_final: false,
    revision: 0,
  });
  const history = Array.from({ length: count }, (_, n) => passage(n));
  // When the screen asked for its first page, and the frame in which the newest passage was drawn.
  const timing = { firstFetch: null, historyShown: null };
  const lastId = `segment-${passage(count - 1).id}`;
  const watchHistory = () => {
    if (document.getElementById(lastId)) timing.historyShown = performance.now();
    else requestAnimationFrame(watchHistory);
  };
  const answers = {
    get_settings: () => ({ model: "Tiny", audio_source: "Automatic", live_transcription: true, ai: { summary_method: "none" } }),
    check_model_exists: () => true,
    get_recording_state: () => ({ isRecording: true, sessionId, maxRecordingSeconds: 14400 }),
    get_audio_device_info: () => ({
      defaultDevice: "Desk Mic",
      source: "Automatic",
      active: { sessionId, deviceName: "Desk Mic + System Audio", mode: "automatic", warning: null },
    }),
    get_live_captions: ({ after }) => {
      if (after === 0 && timing.firstFetch === null) {
        timing.firstFetch = performance.now();
        requestAnimationFrame(watchHistory);
      }
      const segments = history.slice(after, after + 200);
      return { segments, cursor: after + segments.length, has_more: after + segments.length < history.length };
    },
    get_sessions: () => [],
    get_session: () => ({ id: sessionId, title: "Bench meeting", status: "recording", notes: "", notes_revision: 0 }),
  };
  const emit = (event, payload) => window.dispatchEvent(new CustomEvent("quorla:event", { detail: { event, payload } }));
  window.webkit = {
    messageHandlers: {
      quorla: {
        async postMessage(text) {
          const { command, args } = JSON.parse(text);
          const answer = answers[command];
          return JSON.stringify({ value: answer ? answer(args ?? {}) : null });
        },
      },
    },
  };
  localStorage.setItem("onboarding_complete", "true");
  let level = 0;
  setInterval(() => {
    level += 1;
    emit("audio-level", { sessionId, level: 0.05 + 0.04 * Math.sin(level / 3), microphoneLevel: 0.05, systemLevel: 0.04 });
  }, 50);

  window.__bench = {
    loaded: () => document.querySelectorAll(".live-passages .segment").length,
    historyLoad: () => timing.historyShown - timing.firstFetch,
    // Adds one passage, announces it, and resolves with the milliseconds until it is in the
    // document and the next frame has been drawn.
    addPassage() {
      const next = passage(history.length);
      history.push(next);
      const start = performance.now();
      return new Promise((resolve) => {
        const done = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
        const observer = new MutationObserver(() => {
          if (document.getElementById(`segment-${next.id}`)) {
            observer.disconnect();
            done();
          }
        });
        observer.observe(document.body, { childList: true, subtree: true });
        emit("transcript-updated", { sessionId, live: true });
      });
    },
  };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

const server = await serveDist();
const browser = await launchBrowser();
try {
  const count = (HISTORY_HOURS * 3600 * 1000) / PASSAGE_EVERY_MS;
  const context = await browser.newContext({ viewport: { width: 1120, height: 780 } });
  await context.addInitScript(installCore, { count, everyMs: PASSAGE_EVERY_MS });
  const page = await context.newPage();
  const opened = Date.now();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction((n) => document.getElementById(`segment-live-${n - 1}`) !== null, count, { timeout: 60000 });
  const firstScreen = Date.now() - opened;
  const rendered = await page.evaluate(() => window.__bench.loaded());
  const historyLoad = await page.evaluate(() => window.__bench.historyLoad());

  const times = [];
  for (let i = 0; i < samples; i++) {
    times.push(await page.evaluate(() => window.__bench.addPassage()));
    await page.waitForTimeout(100);
  }
  const sorted = [...times].sort((a, b) => a - b);
  const domNodes = await page.evaluate(() => document.getElementsByTagName("*").length);
  console.log(`caption history: ${count} passages (${HISTORY_HOURS} h at one per ${PASSAGE_EVERY_MS / 1000} s)`);
  console.log(`page open to newest passage on screen: ${firstScreen} ms (first caption request to the frame showing the newest passage: ${historyLoad.toFixed(1)} ms)`);
  console.log(`passages rendered: ${rendered}; DOM elements: ${domNodes}`);
  console.log(
    `caption-to-screen over ${samples} samples: median ${percentile(sorted, 50).toFixed(1)} ms, ` +
      `p95 ${percentile(sorted, 95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`,
  );
  await context.close();
} finally {
  await browser.close();
  server.close();
}
