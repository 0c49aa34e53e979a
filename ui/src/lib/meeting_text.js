// Texts of the meetings list, the transcript view and the meeting detail.

const dateTime = new Intl.DateTimeFormat("en-US", {
  month: "short",
  day: "numeric",
  year: "numeric",
  hour: "numeric",
  minute: "2-digit",
});

// "Jan 5, 2025, 3:07 PM" in local time; the stored text when it is not a readable time.
export function formatMeetingTime(text) {
  const date = new Date(text);
  if (typeof text !== "string" || Number.isNaN(date.getTime())) return String(text ?? "");
  return dateTime.format(date);
}

// The words of a search as the core splits them: at white space, at most 24.
export function searchWords(query) {
  return String(query ?? "")
    .split(/\s+/u)
    .filter(Boolean)
    .slice(0, 24);
}

const WORD_CHAR = /[\p{L}\p{M}\p{N}]/u;
const NON_WORD = /[^\p{L}\p{M}\p{N}]+/u;

// One character as the search index compares it: lower case, accents dropped. A character
// that does not fold to a single one is compared as it is. Each character is folded once: a list
// of search hits folds the same few characters thousands of times.
const folds = new Map();
const FOLDS_KEPT = 4096;
function fold(char) {
  let folded = folds.get(char);
  if (folded !== undefined) return folded;
  folded = char.normalize("NFD").replace(/\p{M}/gu, "").toLocaleLowerCase();
  if ([...folded].length !== 1) folded = char;
  if (folds.size < FOLDS_KEPT) folds.set(char, folded);
  return folded;
}
// Whether a character is a letter, mark or digit, remembered like its fold.
const wordChars = new Map();
function isWordChar(char) {
  let word = wordChars.get(char);
  if (word === undefined) {
    word = WORD_CHAR.test(char);
    if (wordChars.size < FOLDS_KEPT) wordChars.set(char, word);
  }
  return word;
}

// Splits a snippet into plain and matched runs for display. The index splits text into words
// at every character that is not a letter, mark or digit, ignores case and accents, and matches
// each searched word as the start of a word; the same runs are marked here. The parts are text
// only: the screen renders them as text nodes, so meeting text can never become markup.
// A search snippet as readable text: a summary's Markdown without its syntax. Headings, list
// and task markers, quotes, emphasis and code marks go; a link keeps its words and loses its
// target, also when the snippet cut the link short ("[00:00](#segment-2cea…").
export function plainSnippet(snippet) {
  return String(snippet ?? "")
    .replace(/!?\[([^\]]*)\]\([^)\s]*\)?/g, "$1")
    .replace(/\(#segment-[^)\s]*\)?/g, "")
    .replace(/(^|\s)#{1,6}(?=\s)/g, "$1")
    .replace(/(^|\s)[-*+]\s+\[[ xX]\](?=\s)/g, "$1")
    .replace(/(^|\n)\s*(?:[-*+]|\d+[.)])\s+/g, "$1")
    .replace(/(^|\n)\s*>\s?/g, "$1")
    .replace(/\*\*|__|`/g, "")
    .replace(/(^|[^\p{L}\p{N}])[*_](?=\S)/gu, "$1")
    .replace(/(?<=\S)[*_](?=[^\p{L}\p{N}]|$)/gu, "")
    .replace(/\s+/g, " ")
    .trim();
}

export function highlightParts(snippet, query) {
  const chars = [...String(snippet ?? "")];
  if (chars.length === 0) return [];
  const tokens = searchWords(query).flatMap((word) => word.split(NON_WORD)).filter(Boolean);
  const needles = [...new Map(tokens.map((t) => [...t].map(fold)).map((n) => [n.join(""), n])).values()].sort(
    (a, b) => b.length - a.length,
  );
  const folded = chars.map(fold);
  const startsWith = (needle, at) => needle.every((c, k) => folded[at + k] === c);
  const parts = [];
  let plainStart = 0;
  let i = 0;
  while (i < chars.length) {
    const atWordStart = isWordChar(chars[i]) && (i === 0 || !isWordChar(chars[i - 1]));
    const needle = atWordStart ? needles.find((n) => startsWith(n, i)) : undefined;
    if (!needle) {
      i += 1;
      continue;
    }
    if (i > plainStart) parts.push({ text: chars.slice(plainStart, i).join(""), hit: false });
    parts.push({ text: chars.slice(i, i + needle.length).join(""), hit: true });
    i += needle.length;
    plainStart = i;
  }
  if (plainStart < chars.length) parts.push({ text: chars.slice(plainStart).join(""), hit: false });
  return parts;
}

// Transcript start times: minutes are not wrapped into hours ("75:03").
export function formatStartTime(startMs) {
  const seconds = Math.max(0, Math.floor((Number(startMs) || 0) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function speakerLabel(segment) {
  if (segment?.speaker_name) return segment.speaker_name;
  const id = segment?.speaker_id;
  if (id === "microphone") return "Microphone";
  if (id === "meeting-audio") return "Meeting audio";
  if (id) return id.replace("speaker-", "Speaker ");
  return "Speaker unclear";
}

export const passages = (count) => `${count} ${count === 1 ? "passage" : "passages"}`;

// Why a source delivered nothing, by source: "all" for a stretch that both sources lost (or
// one stored before gaps were kept per source).
const GAP_CAUSES = {
  sound_server: { all: "the sound server was not running" },
  starting: {
    all: "the audio sources were still starting",
    microphone: "the microphone was still starting",
    system_audio: "the meeting audio was still starting",
  },
  lost: {
    all: "no audio source could be recorded",
    microphone: "the microphone was unavailable",
    system_audio: "no audio output could be recorded",
  },
  interrupted: {
    all: "the audio stopped arriving",
    microphone: "the microphone's audio stopped arriving",
    system_audio: "the meeting audio stopped arriving",
  },
  sources: { all: "no audio source could be recorded" },
};

const GAP_SOURCES = { all: "audio", microphone: "microphone audio", system_audio: "meeting audio" };

function gapCause(cause, source) {
  const texts = GAP_CAUSES[cause] ?? GAP_CAUSES.sources;
  return texts[source] ?? texts.all;
}

// A gap's whole seconds, rounded outward so that the stretch named holds all of it and never
// reads "from 0:00 to 0:00".
function gapSeconds(gap) {
  const start = Math.max(0, Math.floor((Number(gap?.startMs) || 0) / 1000));
  const end = Math.max(start + 1, Math.ceil((Number(gap?.endMs) || 0) / 1000));
  return [start, end];
}

// One sentence per stretch of the recording in which a source delivered nothing, the source
// named: "No microphone audio was recorded from 0:12 to 1:19: the microphone was unavailable."
// Both sources losing the same stretch for the same reason is one sentence:
// "No audio was recorded from 0:12 to 1:19: the sound server was not running."
export function recordingGapTexts(gaps) {
  if (!Array.isArray(gaps)) return [];
  const listed = gaps.map((gap) => {
    const [start, end] = gapSeconds(gap);
    const source = GAP_SOURCES[gap?.source] ? gap.source : "all";
    return { start, end, source, cause: GAP_CAUSES[gap?.cause] ? gap.cause : "sources" };
  });
  const texts = [];
  const merged = new Set();
  listed.forEach((gap, i) => {
    if (merged.has(i)) return;
    let source = gap.source;
    if (source !== "all") {
      const other = source === "microphone" ? "system_audio" : "microphone";
      const j = listed.findIndex(
        (o, k) => k > i && !merged.has(k) && o.source === other && o.start === gap.start && o.end === gap.end && o.cause === gap.cause,
      );
      if (j >= 0) {
        merged.add(j);
        source = "all";
      }
    }
    const from = formatStartTime(gap.start * 1000);
    const to = formatStartTime(gap.end * 1000);
    texts.push(`No ${GAP_SOURCES[source]} was recorded from ${from} to ${to}: ${gapCause(gap.cause, source)}.`);
  });
  return texts;
}
