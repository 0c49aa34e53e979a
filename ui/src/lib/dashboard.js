// The dashboard's behaviour apart from its markup: the newest-request-wins activity load, the
// metric texts and the chart of recorded minutes.
import * as client from "./client.js";
import { formatChange, formatMinutes } from "./format.js";
import { errorText } from "./prompt_text.js";

export const PERIODS = [7, 30, 90];
const MIN_SCALE = 30;

// Loads `get_activity` for a period; only the newest request applies its record, its failure
// and the end of loading, so a quick change of period never leaves older numbers on screen.
export class ActivityLoader {
  activity = null;
  loading = true;
  error = "";
  #counter = 0;
  #onChange;

  constructor({ onChange = () => {} } = {}) {
    this.#onChange = onChange;
  }

  // `asked`: the answer to a question already asked for `days` (the start's), instead of asking.
  async load(days, asked = null) {
    const mine = ++this.#counter;
    this.loading = true;
    this.error = "";
    this.#onChange(this);
    try {
      const answer = await (asked ?? client.getActivity(days));
      if (mine === this.#counter) this.activity = answer;
    } catch (error) {
      if (mine === this.#counter) this.error = errorText(error);
    }
    if (mine === this.#counter) {
      this.loading = false;
      this.#onChange(this);
    }
  }

  // A failure of the screen's own actions, shown in the same banner.
  fail(text) {
    this.error = text;
    this.#onChange(this);
  }

  clearError() {
    this.error = "";
    this.#onChange(this);
  }
}

// The current time as the core stores a completion: ISO 8601 in UTC with milliseconds.
export const completionTime = (now = new Date()) => now.toISOString();

export const doneItem = (item, now = new Date()) => ({ ...item, status: "Done", completed_at: completionTime(now) });

// The four metric cards: label, value, an optional note after the value, and the help text.
// A running recording is counted once it has ended; meanwhile the meetings card says it is there.
export function metricCards(activity, days, { recording = false } = {}) {
  const a = activity;
  return [
    {
      key: "meetings",
      label: "Meetings",
      value: String(a.meetings),
      note: recording ? "+ 1 recording now" : "",
      noteClass: "metric-of",
      help: `Recordings started in the last ${days} days. ${a.previous_meetings} in the previous ${days} days.${
        recording ? " The recording in progress counts once it ends." : ""
      }`,
    },
    {
      key: "minutes",
      label: "Recorded time",
      value: formatMinutes(a.minutes),
      help: `Based on saved recording start and end times in the last ${days} days. ${formatChange(a.minutes, a.previous_minutes)}.`,
    },
    {
      key: "open",
      label: "Open actions",
      value: String(a.open_actions),
      note: a.overdue_actions !== 0 ? `${a.overdue_actions} overdue` : "",
      noteClass: "metric-overdue",
      help: `Across all meetings, including outside this period. ${a.overdue_actions} overdue; ${a.unassigned_actions} unassigned.`,
    },
    {
      key: "completed",
      label: "Actions completed",
      value: String(a.actions_completed),
      note: `/ ${a.actions_created}`,
      noteClass: "metric-of",
      help: `Completed actions out of ${a.actions_created} actions created in the last ${days} days. This is not a measure of individual productivity or attendance.`,
    },
  ];
}

export const shownInsights = (insights) => (Array.isArray(insights) ? insights.filter((i) => i.kind !== "clear").slice(0, 3) : []);

// Halves away from zero for the positive values drawn here.
const roundHalfUp = (n) => Math.floor(n + 0.5);

// The chart: a scale of at least 30 minutes, a bar per day (at least 3 % when the day has
// minutes, 1 % in the border colour when it has none) and the three axis labels.
export function minutesChart(daily) {
  const days = Array.isArray(daily) ? daily : [];
  const scale = Math.max(MIN_SCALE, ...days.map((d) => Number(d.minutes) || 0));
  const bars = days.map((d) => {
    const minutes = Number(d.minutes) || 0;
    return {
      date: d.date,
      empty: !(minutes > 0),
      height: minutes > 0 ? Math.max(3, (minutes / scale) * 100) : 1,
      tooltip: `${d.date}: ${formatMinutes(minutes)}, ${d.meetings} meetings`,
    };
  });
  return { scale, bars, axis: [`${Math.ceil(scale)}m`, `${roundHalfUp(scale / 2)}m`, "0"] };
}

// A calendar date of the daily list, read at local noon.
export const dayDate = (date) => `${date}T12:00:00`;

export const statusLabel = (status) => (status === "ready" ? "Ready" : String(status ?? "").replaceAll("_", " "));
