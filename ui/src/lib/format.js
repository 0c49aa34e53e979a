// Text formatters shared by the screens.

export function formatMinutes(minutes) {
  const m = Math.max(0, Math.round(minutes));
  // A 20-second meeting is recorded time, not none.
  if (m === 0 && minutes > 0) return "<1m";
  return m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${m}m`;
}

export function formatChange(current, previous) {
  if (!(previous > 0)) return "No earlier activity to compare";
  const n = Math.round(((current - previous) / previous) * 100);
  return `${Math.abs(n)}% ${n >= 0 ? "more" : "less"} than the previous period`;
}

export function formatShortDate(text) {
  const date = new Date(text);
  if (typeof text !== "string" || !text || Number.isNaN(date.getTime())) return "Date unavailable";
  return date.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

// One formatter for every row: building one per call costs a millisecond each.
let dueDateFormat = null;

// "Mar 4, 2026" for "2026-03-04", read as local midnight; the stored text when unreadable.
export function formatDueDate(text) {
  try {
    const [y, m, d] = String(text).split("-").map(Number);
    const date = new Date(y, m - 1, d);
    if (Number.isNaN(date.getTime())) return String(text);
    dueDateFormat ??= new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" });
    return dueDateFormat.format(date);
  } catch {
    return String(text);
  }
}

const pad = (n) => String(n).padStart(2, "0");

export function todayDate(now = new Date()) {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// The sidebar's recording clock: minutes are not capped at 60 ("75:03").
export function formatElapsed(seconds) {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  return `${Math.floor(s / 60)}:${pad(Math.floor(s % 60))}`;
}

// Numbers are grouped the way the interface's language writes them ("6,000"), whatever the
// locale of the process showing the page: a desktop started under the C locale groups nothing.
export const interfaceLocale = () => globalThis.document?.documentElement?.lang || "en";

export function formatCount(value, options = {}) {
  return new Intl.NumberFormat(interfaceLocale(), options).format(Number(value) || 0);
}
