// A view of thousands of rows costs the browser a long pause to take off the page at once: every
// row's layout boxes are dropped in that one turn, and the next screen waits for it. Such a view,
// when left, is hidden in place at once (its own height, nothing inside it restyled) and taken
// apart a few parts a turn a moment later; the screen it leaves for draws unhindered.
import { nextTurn, SLICE_BUDGET_MS } from "./row_slices.js";

// How long a left view waits hidden before it is taken apart: past the next screen's first
// frames and the moment it takes to settle.
export const TAKE_APART_AFTER_MS = 1500;
// The longest a left view is kept in any case (a turn held back far longer than ever seen).
const LONGEST_KEPT_MS = 60_000;

// The views hidden now, left behind.
const hidden = new WeakSet();

// Whether `node` is in a view left behind: work for it (laying out its rows ahead) is of no use.
export function leftBehind(node) {
  for (let at = node; at; at = at.parentElement) if (hidden.has(at)) return true;
  return false;
}

const hide = (view) => {
  hidden.add(view);
  view.style.height = "0px";
  view.style.overflow = "hidden";
  // Nothing inside it is laid out or painted with the page again.
  view.style.contain = "layout paint";
  view.setAttribute("aria-hidden", "true");
};

const show = (view) => {
  hidden.delete(view);
  view.style.removeProperty("height");
  view.style.removeProperty("overflow");
  view.style.removeProperty("contain");
  view.removeAttribute("aria-hidden");
};

// An outro transition (`out:takenApartLater|global={{ parts }}`) for a mark inside the view (the
// mark's parent): the view stays on the page, hidden, until its parts (its elements of the class
// `parts`) are removed a few a turn, and then goes as usual. A view of fewer than `least` parts goes at
// once. When the view is shown again before it goes (the same screen comes back), the parts taken
// off are put back and the view shown.
export function takenApartLater(mark, { parts, least }) {
  // What the view left behind is doing: its parts taken off so far and the step to come. Held
  // here, by the mark's outro alone: held by the page (a map of views, say), the parts taken off
  // would hold the view they came from, and with it every view ever left.
  let state = null;
  // Called at each outro, so that a view left, shown again and left again is hidden again.
  return () => {
    const view = mark.parentElement;
    // Found by class, and counted only as far as `least`: a count or a selector's query walks
    // every row of the view.
    const found = view?.getElementsByClassName(parts);
    if (!found?.[least - 1]) return { duration: 0 };
    if (!state) {
      state = { removed: [], cancel: null };
      // The outro marks the mark inert and a return clears it: the view is then shown again.
      const returns = new MutationObserver(() => {
        if (mark.inert) return;
        state.cancel?.();
        state.cancel = null;
        for (const { part, parent, before } of state.removed.reverse()) parent.insertBefore(part, before);
        state.removed = [];
        show(view);
      });
      returns.observe(mark, { attributes: true, attributeFilter: ["inert"] });
      // An animation that ran to its end stays with its element, and with it the whole view.
      mark.addEventListener(
        "outroend",
        () => {
          returns.disconnect();
          state.removed = [];
          state.left = null;
          hidden.delete(view);
          for (const animation of mark.getAnimations()) {
            animation.cancel();
            animation.effect = null;
          }
        },
        { once: true },
      );
    }
    state.cancel?.();
    state.left = found;
    hide(view);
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
      else for (const animation of mark.getAnimations()) animation.finish();
    };
    const timer = setTimeout(takeApart, TAKE_APART_AFTER_MS);
    state.cancel = () => clearTimeout(timer);
    return { duration: LONGEST_KEPT_MS };
  };
}
