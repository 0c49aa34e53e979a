// How a meeting event's payload names its meeting and what it says for the detail's lines.

// The lines an event carries: a bare meeting id says nothing; live status is a notice, which
// offers the speaker models' setting when the core says they are missing; any other event may
// carry a progress stage and an error.
export function eventStatus(event, payload) {
  if (typeof payload === "string" || !payload || typeof payload !== "object") return {};
  if (event === "live-status")
    return { notice: payload.message || payload.error || "", speakerHint: payload.speakerModelsMissing === true };
  return { stage: payload.stage || payload.message || "", error: payload.error || "" };
}
