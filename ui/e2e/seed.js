// Writes meetings and transcript passages straight into a running host's meeting database.
// The database's own triggers keep the search index in step, so seeded text is searchable.
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { join } from "node:path";

const SCRIPT = `
import json, sqlite3, sys
data = json.load(sys.stdin)
db = sqlite3.connect(sys.argv[1], timeout=10)
with db:
    for m in data["meetings"]:
        db.execute(
            "INSERT INTO sessions (id, title, started_at, ended_at, source, status, last_error, notes) "
            "VALUES (?, ?, ?, ?, 'manual', ?, ?, ?)",
            (m["id"], m["title"], m["started_at"], m.get("ended_at") or m["started_at"], m["status"], m.get("last_error"),
             m["notes"]))
        if m.get("summary"):
            db.execute("INSERT INTO ai_summaries (id, session_id, summary, model_used, created_at) VALUES (?, ?, ?, 'seed', ?)",
                       (m["id"] + "-summary", m["id"], m["summary"], m["started_at"]))
    for s in data["segments"]:
        db.execute(
            "INSERT INTO transcript_segments (id, session_id, start_ms, end_ms, text, is_final, speaker_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            (s["id"], s["session_id"], s["start_ms"], s["start_ms"] + 4000, s["text"], 1 if s["is_final"] else 0, s.get("speaker_id")))
    for a in data["actions"]:
        db.execute(
            "INSERT INTO action_items (id, session_id, title, description, assigned_to, due_date, priority, status, "
            "created_at, completed_at, archived) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (a["id"], a["session_id"], a["title"], a.get("description"), a.get("assigned_to"), a.get("due_date"),
             a.get("priority", "medium"), a.get("status", "pending"), a["created_at"], a.get("completed_at"),
             1 if a.get("archived") else 0))
    for g in data.get("gaps", []):
        db.execute("INSERT INTO recording_gaps (session_id, source, start_ms, end_ms, cause) VALUES (?, ?, ?, ?, ?)",
                   (g["session_id"], g.get("source", "all"), g["start_ms"], g["end_ms"], g["cause"]))
    for v in data["versions"]:
        db.execute("INSERT INTO transcript_versions (session_id, created_at, segments_json) VALUES (?, ?, ?)",
                   (v["session_id"], v["created_at"], json.dumps(v["segments"])))
db.close()
`;

// meetings: [{title, started_at, ended_at?, status?, notes?, summary? (its text),
//             segments?: [{start_ms, text, speaker_id?, is_final?}],
//             versions?: [{created_at, texts: [passage text]}],
//             actions?: [{title, created_at, description?, assigned_to?, due_date?, priority?, status?, archived?}],
//             gaps?: [{start_ms, end_ms, cause, source?}] (stretches the recording did not record;
//             source "microphone" or "system_audio", else every source's)}]
// (priority and status as stored: "high", "in_progress"...). Resolves the same meetings with
// their new ids, and the segments, version segments and actions with theirs.
export function seedMeetings(host, meetings) {
  const rows = meetings.map((m) => ({
    id: randomUUID(),
    status: "ready",
    notes: "",
    ...m,
    segments: (m.segments ?? []).map((s) => ({ id: randomUUID(), is_final: true, ...s })),
    actions: (m.actions ?? []).map((a) => ({ id: randomUUID(), ...a })),
  }));
  const actions = rows.flatMap((m) => m.actions.map((a) => ({ ...a, session_id: m.id })));
  const segments = rows.flatMap((m) => m.segments.map((s) => ({ ...s, session_id: m.id })));
  for (const m of rows)
    m.versions = (m.versions ?? []).map((v) => ({
      session_id: m.id,
      created_at: v.created_at,
      segments: v.texts.map((text, i) => ({
        id: randomUUID(),
        session_id: m.id,
        start_ms: i * 5000,
        end_ms: i * 5000 + 4000,
        text,
        is_final: true,
        speaker_id: null,
        speaker_name: null,
        revision: 0,
      })),
    }));
  const versions = rows.flatMap((m) => m.versions);
  const gaps = rows.flatMap((m) => (m.gaps ?? []).map((g) => ({ ...g, session_id: m.id })));
  execFileSync("python3", ["-c", SCRIPT, join(host.dataDir, "velmo_quint.db")], {
    input: JSON.stringify({
      meetings: rows.map(({ segments: _, versions: __, actions: ___, gaps: ____, ...m }) => m),
      segments,
      versions,
      actions,
      gaps,
    }),
  });
  return rows;
}

// "2026-03-01T09:00:00Z" minus n minutes: distinct start times, newest first for rising n.
export const minutesBefore = (n) => new Date(Date.UTC(2026, 2, 1, 9, 0) - n * 60_000).toISOString().replace(".000", "");

const pad = (n) => String(n).padStart(2, "0");

// The local calendar date `offset` days from today, as "YYYY-MM-DD".
export function localDate(offset = 0) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Local noon of the day `offset` days from today, plus `seconds`, as UTC RFC 3339 text.
export function localNoon(offset = 0, seconds = 0) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() + offset);
  return new Date(d.getTime() + seconds * 1000).toISOString().replace(".000", "");
}
