// The meetings list's search: waits for 200 ms of quiet, numbers every run and lets only the
// newest answer through, so a slow answer to an older query never replaces a newer one.
import { errorText } from "./prompt_text.js";

export const SEARCH_DELAY_MS = 200;

// `search(q)` asks the core; `update({results, searching})` and `fail(text)` report back.
export function createMeetingSearch({ search, update, fail, delayMs = SEARCH_DELAY_MS }) {
  let newest = 0;
  let timer = null;

  function cancelTimer() {
    if (timer) clearTimeout(timer);
    timer = null;
  }

  async function ask(request, q) {
    let answer;
    try {
      answer = await search(q);
    } catch (error) {
      if (request === newest) {
        fail(errorText(error));
        update({ searching: false });
      }
      return;
    }
    if (request === newest) update({ results: Array.isArray(answer) ? answer : [], searching: false });
  }

  return {
    // Runs again for a changed query, list or refresh.
    run(query) {
      const q = String(query ?? "").trim();
      newest += 1;
      const request = newest;
      cancelTimer();
      if (!q) {
        update({ results: [], searching: false });
        return;
      }
      update({ searching: true });
      timer = setTimeout(() => {
        timer = null;
        ask(request, q);
      }, delayMs);
    },
    stop() {
      cancelTimer();
      newest += 1;
    },
  };
}
