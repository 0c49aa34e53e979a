// The core's two refusals that pass by themselves: another program holds the meeting
// database, or the disk is full. A save refused this way is tried again on its own for as long
// as its text is unsaved: with growing pauses up to the last, which then repeats, and at once
// whenever another write reaches the store (the cause has passed).
export const STORE_RETRY_DELAYS_MS = [1_000, 2_000, 4_000, 8_000, 16_000, 30_000];

export function isStoreRefusal(error) {
  const text = String(error);
  return text.includes("Another program is using the meeting database") || text.includes("The disk is full");
}

// The retries whose next try is waiting.
const waiting = new Set();

// A write reached the store: every waiting retry tries now.
export function storeAccepted() {
  for (const retry of [...waiting]) retry.now();
}

// Runs `retry` after each refusal it is told of, after the next pause of `delays` (the last
// one repeats); `reset` starts the pauses over (the user changed what is to be saved),
// `saved` does too and wakes the other waiting retries, and `cancel` drops a try that is
// waiting.
export class RefusalRetry {
  #retry;
  #delays;
  #tries = 0;
  #timer = null;

  constructor(retry, delays = STORE_RETRY_DELAYS_MS) {
    this.#retry = retry;
    this.#delays = delays;
  }

  // Schedules the next try when `error` is a refusal; true when it did.
  refused(error) {
    if (!isStoreRefusal(error) || this.#delays.length === 0) return false;
    this.cancel();
    const delay = this.#delays[Math.min(this.#tries, this.#delays.length - 1)];
    this.#tries += 1;
    this.#timer = setTimeout(() => this.#fire(), delay);
    waiting.add(this);
    return true;
  }

  // Runs a waiting try at once; nothing when none waits.
  now() {
    if (this.#timer) this.#fire();
  }

  // The save this retry serves landed.
  saved() {
    this.reset();
    storeAccepted();
  }

  reset() {
    this.cancel();
    this.#tries = 0;
  }

  cancel() {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    waiting.delete(this);
  }

  #fire() {
    this.cancel();
    this.#retry();
  }
}
