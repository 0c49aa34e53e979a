// Long lists drawn a slice at a time: the first rows at once, then one slice per turn of the
// event loop, each sized to take about ten milliseconds, so that input and frames get their turn
// in between, until every row is drawn.
export const FIRST_ROWS = 120;
export const SLICE_BUDGET_MS = 10;
const MIN_SLICE = 20;
const MAX_SLICE = 2000;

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
