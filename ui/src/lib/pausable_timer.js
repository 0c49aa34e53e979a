// A timer that counts only the time it runs: held while its owner cannot be used (a prompt
// under a modal dialog), it goes on from where it was once let run again.
export class PausableTimer {
  #left;
  #since = 0;
  #timer = null;
  #onEnd;

  constructor(ms, onEnd) {
    this.#left = ms;
    this.#onEnd = onEnd;
  }

  run() {
    if (this.#timer !== null) return;
    this.#since = Date.now();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#onEnd();
    }, this.#left);
  }

  hold() {
    if (this.#timer === null) return;
    clearTimeout(this.#timer);
    this.#timer = null;
    this.#left = Math.max(0, this.#left - (Date.now() - this.#since));
  }

  stop() {
    clearTimeout(this.#timer);
    this.#timer = null;
  }
}
