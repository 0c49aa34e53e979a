// Text from outside (a calendar's event titles, a provider's model names) shown among the
// interface's own words. Its explicit bidirectional controls (embeddings, overrides and
// isolates) are dropped, so an override cannot make a name read backwards or reorder the
// words after it; the marks (LRM, RLM, ALM) stay, they only settle neutral characters.
const EXPLICIT_BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;
// A character of a right-to-left script: Hebrew, Arabic and their neighbours, and their
// presentation forms.
const RIGHT_TO_LEFT = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFC]|[\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

export function withoutBidiControls(text) {
  return String(text ?? "").replace(EXPLICIT_BIDI_CONTROLS, "");
}

// For a plain-text place (an option of a list, a button's label) where no element can isolate
// it: the text without its controls, and, when it holds right-to-left letters, between a
// first-strong isolate and its closing one, so it keeps its own direction and leaves the words
// around it in theirs.
export function isolatedText(text) {
  const clean = withoutBidiControls(text);
  return RIGHT_TO_LEFT.test(clean) ? `\u2068${clean}\u2069` : clean;
}
