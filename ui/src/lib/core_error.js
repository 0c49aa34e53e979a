// A command's failure of a kind the interface branches on. It reads as its text wherever text
// is wanted (shown, joined, searched); `kind` is what the core named it.
export const KINDS = Object.freeze({
  storeBusy: "store-busy",
  storeFull: "store-full",
  canceled: "canceled",
  meetingGone: "meeting-gone",
  microphoneRefused: "microphone-refused",
  systemAudioRefused: "system-audio-refused",
  noMicrophone: "no-microphone",
  alreadyStopped: "already-stopped",
  badDownload: "bad-download",
});

export class CoreError extends String {
  constructor(text, kind) {
    super(text);
    this.kind = kind;
  }
}

// The kind of a failure, or null for one the core gave no kind.
export const errorKind = (error) => (error instanceof CoreError ? error.kind : null);

// A command's error as the page's answer carries it: the text alone, or the text with its kind.
export const answerError = (answer) => (answer.kind ? new CoreError(answer.error, answer.kind) : answer.error);
