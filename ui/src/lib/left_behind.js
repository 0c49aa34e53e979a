// A view of thousands of rows costs the browser a long pause to take off the page at once: every
// row's layout boxes are dropped in that one turn, and the next screen waits for it. Such a view,
// when left, is hidden in place at once (its own height, out of the keyboard's reach and of what
// assistive technology reads) and taken apart a few parts a turn a moment later; the screen it
// leaves for draws unhindered. One such view is held at a time.
import { nextTurn, SLICE_BUDGET_MS } from "./row_slices.js";

// How long a left view waits hidden before it is taken apart: past the next screen's first
// frames and the moment it takes to settle.
export const TAKE_APART_AFTER_MS = 1500;
// The longest a left view is kept in any case (a turn held back far longer than ever seen).
const LONGEST_KEPT_MS = 60_000;

// The views hidden now, left behind.
const hidden = new WeakSet();

// The view held now and how to let it go at once: a second view left lets the first go, so that
// leaving one long meeting after another never keeps more than one of them.
let held = null;

// What waits for a view left behind to be shown again, by view.
const waiting = new WeakMap();

// When `node` is in a view left behind, where work for it (laying out its rows ahead) is of no
// use and would hold up the next screen: runs `task` once that view is shown again (never if it
// goes) and returns a function that cancels it. Otherwise returns null.
export function onceShownAgain(node, task) {
  let view = node;
  while (view && !hidden.has(view)) view = view.parentElement;
  if (!view) return null;
  let tasks = waiting.get(view);
  if (!tasks) waiting.set(view, (tasks = new Set()));
  tasks.add(task);
  return () => tasks.delete(task);
}

// What Tab can reach in a view: controls, links and elements given a place in the order.
const REACHABLE =
  "a[href], area[href], button, input, select, textarea, iframe, summary, [contenteditable]:not([contenteditable='false']), [tabindex]:not([tabindex^='-'])";

// What Tab reaches in `view`, whose parts (its elements of the class `parts`) are searched only
// where their first element has such a control: parts get their controls as a whole
// (passage_rows.js), and the rows far from view, thousands of them, have none.
function reachableIn(view, parts) {
  const found = [];
  const visit = (node) => {
    for (let child = node.firstElementChild; child; child = child.nextElementSibling) {
      if (child.classList.contains(parts)) {
        const first = child.firstElementChild;
        if (first && (first.matches(REACHABLE) || first.querySelector(REACHABLE))) found.push(...child.querySelectorAll(REACHABLE));
        continue;
      }
      if (child.matches(REACHABLE)) found.push(child);
      visit(child);
    }
  };
  visit(view);
  return found;
}

// Hides `view`; returns how to show it again (`show`) and how to forget it once gone (`forget`).
// `inert` or `content-visibility: hidden` would keep it from Tab too, but both restyle or re-lay
// every row of it, which costs as much as dropping the rows: each element Tab reaches is taken
// out of the order instead, and the whole is hidden from assistive technology.
const hide = (view, parts) => {
  hidden.add(view);
  view.style.height = "0px";
  view.style.overflow = "hidden";
  // Nothing inside it is laid out or painted with the page again.
  view.style.contain = "layout paint";
  view.setAttribute("aria-hidden", "true");
  const reachable = reachableIn(view, parts).map((node) => [node, node.getAttribute("tabindex")]);
  for (const [node] of reachable) node.setAttribute("tabindex", "-1");
  const forget = () => waiting.delete(view);
  const show = () => {
    const tasks = waiting.get(view);
    forget();
    hidden.delete(view);
    view.style.removeProperty("height");
    view.style.removeProperty("overflow");
    view.style.removeProperty("contain");
    view.removeAttribute("aria-hidden");
    for (const [node, tabindex] of reachable) {
      if (tabindex === null) node.removeAttribute("tabindex");
      else node.setAttribute("tabindex", tabindex);
    }
    for (const task of tasks ?? []) task();
  };
  return { show, forget };
};

// Lets go of an animation the outro made. WebKit keeps an animation that has a timeline, finished
// or cancelled, for as long as the page lives, and with it its finish handler and all that holds:
// the outro, the mark and the whole view left.
const release = (animation) => {
  animation.onfinish = null;
  animation.cancel();
  animation.effect = null;
  try {
    animation.timeline = null;
  } catch {
    // An engine without a settable timeline keeps the bare animation only.
  }
};

// An outro transition (`out:takenApartLater|global={{ parts, least }}`) for a mark inside the view
// (the mark's parent): the view stays on the page, hidden, until its parts (its elements of the
// class `parts`) are removed a few a turn, and then goes as usual. A view of fewer than `least`
// parts goes at once. When the view is shown again before it goes (the same screen comes back),
// the parts taken off are put back and the view shown.
export function takenApartLater(mark, { parts, least }) {
  // What the view left behind is doing: its parts taken off so far, the step to come, and the
  // outro's animations. Held here, by the mark's outro alone: held by the page (a map of views,
  // say), the parts taken off would hold the view they came from, and with it every view left.
  let state = null;
  // Every animation the outro makes on the mark, so that each is let go of (see `release`); one
  // made once the view is taken apart ends at once, as the outro is then over.
  const made = [];
  mark.animate = (...args) => {
    const animation = Element.prototype.animate.apply(mark, args);
    made.push(animation);
    if (state?.done) animation.finish();
    return animation;
  };
  const releaseAll = () => {
    for (const animation of made.splice(0)) release(animation);
  };
  // Ends the outro: Svelte then takes the view off the page.
  const finish = () => {
    state.done = true;
    for (const animation of made) if (animation.playState !== "finished" && animation.playState !== "idle") animation.finish();
  };
  // Called at each outro: a view left, shown again and left again is hidden again.
  return () => {
    const view = mark.parentElement;
    // Found by class, and counted only as far as `least`: a count or a selector's query walks
    // every row of the view.
    const found = view?.getElementsByClassName(parts);
    if (!found?.[least - 1]) return { duration: 0 };
    if (!state) {
      state = { removed: [], cancel: null, left: null, done: false, shown: null };
      // The outro marks the mark inert and a return clears it: the view is then shown again.
      const returns = new MutationObserver(() => {
        if (mark.inert) return;
        state.cancel?.();
        state.cancel = null;
        state.done = false;
        for (const { part, parent, before } of state.removed.reverse()) parent.insertBefore(part, before);
        state.removed = [];
        state.left = null;
        if (held?.view === view) held = null;
        state.shown?.show();
        state.shown = null;
        // The outro was abandoned: its animations are done with.
        releaseAll();
      });
      returns.observe(mark, { attributes: true, attributeFilter: ["inert"] });
      mark.addEventListener(
        "outroend",
        () => {
          returns.disconnect();
          state.cancel?.();
          state.cancel = null;
          state.removed = [];
          state.left = null;
          state.shown?.forget();
          state.shown = null;
          hidden.delete(view);
          if (held?.view === view) held = null;
          releaseAll();
          delete mark.animate;
        },
        { once: true },
      );
    }
    // Left again while still hidden: another meeting was opened from this screen in between and
    // this one, never shown, keeps the turn it had.
    if (hidden.has(view)) return { duration: LONGEST_KEPT_MS };
    if (held && held.view !== view) held.drop();
    held = {
      view,
      drop: () => {
        state.cancel?.();
        state.cancel = null;
        finish();
      },
    };
    state.left = found;
    state.shown = hide(view, parts);
    const takeApart = () => {
      const began = performance.now();
      const { left } = state;
      let i = left.length - 1;
      // The last parts first, so the ones still shown stay in their order for a return.
      for (; i >= 0 && performance.now() - began < SLICE_BUDGET_MS; i -= 1) {
        const part = left[i];
        state.removed.push({ part, parent: part.parentNode, before: part.nextSibling });
        part.remove();
      }
      if (i >= 0) state.cancel = nextTurn(takeApart);
      else finish();
    };
    const timer = setTimeout(takeApart, TAKE_APART_AFTER_MS);
    state.cancel = () => clearTimeout(timer);
    return { duration: LONGEST_KEPT_MS };
  };
}
