// The page's side of main_road_bench, run in the page before its own scripts by
// page_probe_shim.c. Every time is the page's own clock (performance.now()).
//
// A wait is settled at the end of the first frame after which, for QUIET_MS, nothing in the page
// changed: no element, attribute or text (MutationObserver), no size of the page's body or of the
// transcript (ResizeObserver, which reports after layout) and no scroll position. The rows a wait
// expects must be there by then. The interface draws long lists in slices a few milliseconds
// apart, so a slice still pending would change the page within the quiet time: a settled page
// has none left.
//
// A wait given `keep` (a selector) also counts the moves of drawn content: after each painted
// frame, every element of `keep` that is drawn (it has a size and is visible) is compared with
// where it was drawn before; one that now sits elsewhere on the screen moved. Where the page has
// the layout-shift entries of the Layout Instability API, those are counted as well.
(() => {
  const QUIET_MS = 500;
  const post = (report) => window.webkit.messageHandlers.quorlaProbe.postMessage(JSON.stringify(report));
  // A returning user: the guide is over.
  try {
    localStorage.setItem("onboarding_complete", "true");
  } catch {}

  // Watches the page from `origin` until it settles with at least `count` elements of `rows`;
  // reports the first painted frame holding an element of `first`, the settled frame, how many
  // frames changed on the way and how many `rows` the page then holds. A frame is painted when
  // a message posted from its animation-frame callback arrives: after its layout and paint.
  function watch({ name, origin, rows, count, first, keep, also = {} }) {
    let firstAt = null;
    const moves = keep ? watchMoves(keep) : null;
    let changedAt = performance.now();
    let changedFrames = 0;
    let framePending = false;
    let settledAt = null;
    let done = false;
    // A ResizeObserver reports each element once as it starts to observe it: that report is no
    // change (an element that came or left is one of the page's mutations).
    const sized = new WeakSet();
    const resizes = new ResizeObserver((entries) => {
      let resized = false;
      for (const entry of entries) {
        if (sized.has(entry.target)) resized = true;
        sized.add(entry.target);
      }
      if (resized) changed();
    });
    const observed = new Set();
    const observeSizes = () => {
      for (const element of [document.body, ...document.querySelectorAll(".transcript-view")])
        if (element && !observed.has(element)) {
          observed.add(element);
          resizes.observe(element);
        }
    };
    const mutations = new MutationObserver(() => changed());
    mutations.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener("scroll", changed, true);
    let dirty = false;
    function changed() {
      changedAt = performance.now();
      settledAt = null;
      dirty = true;
      if (framePending) return;
      framePending = true;
      frame();
    }
    // A change made after a frame began shows in the next one, which is then waited for too.
    function frame() {
      requestAnimationFrame(() => {
        dirty = false;
        const channel = new MessageChannel();
        // Closed once used: an open port with a handler lives as long as the page, and with it
        // everything this wait holds.
        channel.port1.onmessage = () => {
          channel.port1.close();
          const painted = performance.now();
          changedFrames += 1;
          observeSizes();
          moves?.frame();
          if (firstAt === null && first && document.querySelector(first)) firstAt = painted - origin;
          if (dirty) return frame();
          framePending = false;
          if (document.querySelectorAll(rows).length >= count) settledAt = painted;
        };
        channel.port2.postMessage(0);
      });
    }
    const check = () => {
      if (done) return;
      if (settledAt !== null && performance.now() - settledAt >= QUIET_MS && changedAt <= settledAt) {
        done = true;
        mutations.disconnect();
        resizes.disconnect();
        observed.clear();
        document.removeEventListener("scroll", changed, true);
        post({ kind: "result", name, first: firstAt, settled: settledAt - origin, frames: changedFrames,
               rows: document.querySelectorAll(rows).length, ...(moves ? moves.end() : {}), ...also });
        return;
      }
      setTimeout(check, 50);
    };
    changed();
    check();
  }

  // The moves of drawn elements of `keep`, checked after each painted frame.
  function watchMoves(keep) {
    const drawnAt = new Map();
    const moved = [];
    const describe = (element) =>
      `${element.tagName.toLowerCase()}${element.className ? "." + String(element.className).trim().split(/\s+/).join(".") : ""}`;
    const drawn = (element, box) =>
      box.width > 0 && box.height > 0 &&
      (!element.checkVisibility || element.checkVisibility({ visibilityProperty: true, opacityProperty: true }));
    let shifts = null;
    let shiftScore = 0;
    let observer = null;
    if (globalThis.PerformanceObserver?.supportedEntryTypes?.includes("layout-shift")) {
      shifts = 0;
      observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (entry.hadRecentInput) continue;
          shifts += 1;
          shiftScore += entry.value;
        }
      });
      observer.observe({ type: "layout-shift" });
    }
    return {
      frame() {
        for (const element of document.querySelectorAll(keep)) {
          const box = element.getBoundingClientRect();
          if (!drawn(element, box)) continue;
          const before = drawnAt.get(element);
          drawnAt.set(element, box);
          if (before && (Math.abs(before.top - box.top) > 0.5 || Math.abs(before.left - box.left) > 0.5))
            moved.push({ element: describe(element), dy: Math.round(box.top - before.top), dx: Math.round(box.left - before.left) });
        }
      },
      end() {
        observer?.disconnect();
        return { moves: moved.length, moved: moved.slice(0, 8), layout_shifts: shifts, layout_shift_score: shiftScore };
      },
    };
  }

  const find = (selector, text) =>
    [...document.querySelectorAll(selector)].find((element) => !text || element.textContent.includes(text));

  // The bench clicks the target with the pointer; the wait starts at that click.
  function arm({ name, target, text, rows, count, first, keep }) {
    const element = find(target, text);
    if (!element) return post({ kind: "error", name, message: `no ${target} ${text ?? ""}` });
    element.scrollIntoView({ block: "nearest" });
    const box = element.getBoundingClientRect();
    const onClick = (event) => {
      if (!element.contains(event.target)) return;
      window.removeEventListener("click", onClick, true);
      watch({ name, origin: Math.min(performance.now(), event.timeStamp || Infinity), rows, count, first, keep });
    };
    window.addEventListener("click", onClick, true);
    post({ kind: "armed", name, x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) });
  }

  // Clicks `target` in the page and reports once `ready` is there and the page has settled.
  function go({ name, target, text, ready }) {
    const element = find(target, text);
    if (!element) return post({ kind: "error", name, message: `no ${target} ${text ?? ""}` });
    const origin = performance.now();
    element.click();
    watch({ name, origin, rows: ready, count: 1 });
  }

  // Types `query` into the search field as one input and watches until its results settle;
  // `first` is the first painted frame holding an element of `rows`.
  function search({ name, field, query, rows }) {
    const input = document.querySelector(field);
    if (!input) return post({ kind: "error", name, message: `no ${field}` });
    const origin = performance.now();
    input.value = query;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    watch({ name, origin, rows, count: 1, first: rows });
  }

  // Scrolls `target` from its top to its end, three of its heights a frame, and watches from
  // there until the page settles; reports how many frames the scroll took (`scroll_frames`) and
  // how many of them came more than 50 ms after the one before (`frames_over_50ms`).
  function scroll({ name, target }) {
    const element = document.querySelector(target);
    if (!element) return post({ kind: "error", name, message: `no ${target}` });
    element.scrollTop = 0;
    let frames = 0;
    let over = 0;
    let last = null;
    const step = (now) => {
      if (last !== null) {
        frames += 1;
        if (now - last > 50) over += 1;
      }
      last = now;
      const end = element.scrollHeight - element.clientHeight;
      if (element.scrollTop >= end - 1)
        return watch({ name, origin: performance.now(), rows: target, count: 1,
                       also: { scroll_frames: frames, frames_over_50ms: over } });
      element.scrollTop = Math.min(end, element.scrollTop + element.clientHeight * 3);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }

  // The page's own find of `text` from the page's start, as the window's find bar asks it: how
  // long the find took (`find`), until the frame showing the match was painted (`settled`), and
  // whether it found the text.
  function findText({ name, text }) {
    getSelection().removeAllRanges();
    const origin = performance.now();
    const found = window.find(text, true, false, false);
    const foundAt = performance.now() - origin;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        post({ kind: "result", name, found, find: foundAt, settled: performance.now() - origin });
      };
      channel.port2.postMessage(0);
    });
  }

  // Elements of views the page should let go of once they are left, held by weak references.
  const tracked = [];
  function track({ name, target }) {
    const element = document.querySelector(target);
    if (element) tracked.push(new WeakRef(element));
    post({ kind: "result", name, tracked: tracked.length });
  }

  // How many tracked elements are still alive and out of the document after enough garbage
  // (six rounds of about 80 MB) that the page's collector runs.
  async function retained({ name }) {
    for (let round = 0; round < 6; round++) {
      let garbage = [];
      for (let i = 0; i < 200; i++) garbage.push(new Array(50000).fill(i));
      garbage = null;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const alive = tracked.map((ref) => ref.deref()).filter((element) => element && !element.isConnected);
    post({ kind: "result", name, alive: alive.length, tracked: tracked.length });
  }

  // One command's round trip as the page makes it: sent, answered and its answer parsed; the mean
  // of `repeat` in a row, as the page's clock counts whole milliseconds.
  async function invoke({ name, command, args, repeat = 10 }) {
    const origin = performance.now();
    const request = JSON.stringify({ command, args });
    for (let i = 0; i < repeat; i++) JSON.parse(await window.quorlaShell.postMessage(request));
    post({ kind: "result", name, settled: (performance.now() - origin) / repeat });
  }

  // One command sent as the page sends it; reports its answer ({"value": ...} or {"error": ...}).
  async function answer({ name, command, args }) {
    const reply = JSON.parse(await window.quorlaShell.postMessage(JSON.stringify({ command, args })));
    post({ kind: "result", name, answer: reply });
  }

  // Which screen the page shows: the section the main navigation marks as current, "guide" while
  // the set-up guide is on, "none" before either; and whether the diagnostics question is up.
  function screen({ name }) {
    const current = document.querySelector('nav[aria-label="Main navigation"] [aria-current="page"]');
    const guide = document.querySelector(".onboarding");
    post({ kind: "result", name, screen: current ? current.textContent.trim() : guide ? "guide" : "none",
           question: !!document.querySelector(".diagnostics-prompt") });
  }

  window.quorlaProbe = Object.freeze({ arm, go, search, scroll, invoke, answer, track, retained, findText, screen });

  // A bare page (a local file whose body says how many rows it holds) is watched from the start
  // of its navigation until its rows settle.
  if (location.protocol === "file:")
    document.addEventListener("DOMContentLoaded", () => {
      const count = Number(document.body.dataset.rows);
      if (count) watch({ name: "bare", origin: 0, rows: "p", count, first: "p" });
    });
})();
