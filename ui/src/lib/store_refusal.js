// The core's two refusals that pass by themselves: another program holds the meeting
// database, or the disk is full. A save refused this way is tried again on its own, a few
// times with growing pauses; after the last try it waits for the user's next change.
import { errorKind, KINDS } from "./core_error.js";

export const STORE_RETRY_DELAYS_MS = [1_000, 2_000, 4_000, 8_000];

export function isStoreRefusal(error) {
  const kind = errorKind(error);
  return kind === KINDS.storeBusy || kind === KINDS.storeFull;
}

// Runs `retry` after each refusal it is told of, once per pause of `delays`; `reset` starts the
// pauses over (a save landed, or the user changed what is to be saved) and `cancel` drops a try
// that is waiting.
export class RefusalRetry {
  #retry;
  #delays;
  #tries = 0;
  #timer = null;

  constructor(retry, delays = STORE_RETRY_DELAYS_MS) {
    this.#retry = retry;
    this.#delays = delays;
  }

  // Schedules the next try when `error` is a refusal and tries are left; true when it did.
  refused(error) {
    if (!isStoreRefusal(error) || this.#tries >= this.#delays.length) return false;
    this.cancel();
    const delay = this.#delays[this.#tries++];
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#retry();
    }, delay);
    return true;
  }

  reset() {
    this.cancel();
    this.#tries = 0;
  }

  cancel() {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
