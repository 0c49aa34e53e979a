// Long lists drawn a slice at a time: the first rows at once, then one slice per turn of the
// event loop, each sized to take about ten milliseconds, so that input and frames get their turn
// in between, until every row is drawn.
export const FIRST_ROWS = 120;
export const SLICE_BUDGET_MS = 10;
const MIN_SLICE = 20;
// Slices are sized by their script time, but styling the new rows in the frame that follows
// costs several times that: the cap keeps that frame short too.
const MAX_SLICE = 1000;

// The size of the next slice after one of `rows` rows took `elapsedMs` to draw.
export function nextSlice(rows, elapsedMs, budgetMs = SLICE_BUDGET_MS) {
  if (!(elapsedMs > 0)) return Math.min(MAX_SLICE, rows * 2);
  return Math.max(MIN_SLICE, Math.min(MAX_SLICE, Math.floor((rows * budgetMs) / elapsedMs)));
}

// Rows drawn past a needed one, so that it can be scrolled to the middle of its list.
export const ROWS_AFTER_NEEDED = 60;

// How many of `total` rows to draw: what the slices reached, and always far enough past the
// row at `neededIndex` (-1 for none), which a citation is about to scroll to.
export function rowsToDraw(drawn, total, neededIndex) {
  return Math.min(total, Math.max(drawn, neededIndex < 0 ? 0 : neededIndex + 1 + ROWS_AFTER_NEEDED));
}

// Runs `task` in a turn of its own after whatever is queued now (a message to itself: timers
// are held back by the browser when they nest). Returns a function that cancels it.
export function nextTurn(task) {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    task();
  };
  channel.port2.postMessage(null);
  return () => channel.port1.close();
}

// Runs `task` once the frame being prepared now is painted, so that what is drawn before then
// shows first, unhindered by the work of `task`. The turn queued from the frame's callbacks waits
// for one more, so whatever else the frame queued (input among it) goes first. Returns a function
// that cancels it.
export function afterNextPaint(task) {
  let cancelTurn = null;
  const frame = requestAnimationFrame(() => {
    cancelTurn = nextTurn(() => (cancelTurn = nextTurn(task)));
  });
  return () => {
    cancelAnimationFrame(frame);
    cancelTurn?.();
  };
}

// Drawn rows are grouped in blocks of BLOCK_ROWS; the browser lays out and paints a block only
// near the visible part of its list, and counts one it has not laid out yet as
// ROW_HEIGHT_ESTIMATE_PX per row (a passage of one line, with the gap after it).
export const BLOCK_ROWS = 100;
export const ROW_HEIGHT_ESTIMATE_PX = 60;

export const blockOf = (index) => Math.floor(index / BLOCK_ROWS);

// The nearest ancestor of `node` that scrolls its content, or null.
export function scrollingAncestor(node) {
  for (let at = node.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === "auto" || overflowY === "scroll") return at;
  }
  return null;
}

// Lays out the blocks of `list` (its children) from the one at the top of the visible part to
// block `target`, and one more on each side, and keeps them laid out: a scroll to a row of
// `target` then ends where it began to aim, as no block it passes changes its height meanwhile.
export function layOutBlocksTowards(list, target) {
  const blocks = list.children;
  if (blocks.length === 0) return;
  const scroller = scrollingAncestor(list);
  const top = scroller ? scroller.getBoundingClientRect().top : 0;
  let shown = 0;
  while (shown < blocks.length - 1 && blocks[shown].getBoundingClientRect().bottom <= top) shown += 1;
  const last = Math.min(blocks.length - 1, Math.max(shown, target) + 1);
  for (let i = Math.max(0, Math.min(shown, target) - 1); i <= last; i += 1) blocks[i].classList.add("laid-out");
}

// Lays out the rows of every block of `list` in the background once the frame being prepared is
// painted: a few blocks per turn of the event loop, each turn about `budgetMs`. A block away from
// the visible part stays as it is (neither painted nor counted at more than its estimated
// height), so nothing drawn moves, but its rows are laid out by then: a find of a word far down
// the list, which needs the layout of every row before it, does not lay them all out at once.
// It waits while `suspend(resume)` says so (it returns a function that cancels the wait, and
// calls `resume` when the wait is over). Returns a function that stops it.
export function layOutRowsInBackground(list, { budgetMs = SLICE_BUDGET_MS, suspend = () => null } = {}) {
  let next = 0;
  let cancel = null;
  const step = () => {
    const waiting = suspend(() => (cancel = afterNextPaint(step)));
    if (waiting) return (cancel = waiting);
    const began = performance.now();
    let took = 0;
    const blocks = list.children;
    // The position of a block's last row is only known once the block's rows are laid out.
    while (next < blocks.length && performance.now() - began + took <= budgetMs) {
      const at = performance.now();
      blocks[next].lastElementChild?.getBoundingClientRect();
      took = performance.now() - at;
      next += 1;
    }
    cancel = next < blocks.length ? nextTurn(step) : null;
  };
  cancel = afterNextPaint(step);
  return () => cancel?.();
}
