import { afterEach, expect, test } from "vitest";
import { getActiveMeetings, getScheduledMeeting, updateSettings } from "../src/lib/client.js";
import { useTransport } from "../src/lib/shell.js";
import { scriptedCore } from "./support.js";

afterEach(() => useTransport(null));

test("a core without meeting detection has no meetings; any other failure still reaches the caller", async () => {
  const meeting = { id: "planning@1", title: "Planning", starts_in_secs: 40 };
  const cases = [
    [getActiveMeetings, "get_active_meetings", () => ["Zoom", "Teams"], ["Zoom", "Teams"]],
    [getActiveMeetings, "get_active_meetings", () => Promise.reject("get_active_meetings is not available yet"), []],
    [getScheduledMeeting, "get_scheduled_meeting", () => meeting, meeting],
    [getScheduledMeeting, "get_scheduled_meeting", () => null, null],
    [getScheduledMeeting, "get_scheduled_meeting", () => Promise.reject("get_scheduled_meeting is not available yet"), null],
  ];
  for (const [ask, command, answer, want] of cases) {
    scriptedCore({ [command]: answer });
    expect(await ask()).toEqual(want);
  }
  scriptedCore({ get_active_meetings: () => Promise.reject("Window list unavailable") });
  await expect(getActiveMeetings()).rejects.toBe("Window list unavailable");
  scriptedCore({ get_scheduled_meeting: () => Promise.reject("start_recording is not available yet") });
  await expect(getScheduledMeeting()).rejects.toBe("start_recording is not available yet");
});

test("settings saves run one at a time and a waiting save sends only the newest record", async () => {
  const pending = [];
  const { calls } = scriptedCore({
    update_settings: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
  });
  const first = updateSettings({ language: "en" });
  const second = updateSettings({ language: "de" });
  const third = updateSettings({ language: "fr" });
  await Promise.resolve();
  expect(calls.map(([, args]) => args.settings.language)).toEqual(["en"]);

  pending[0].resolve(null);
  await expect(first).resolves.toBeNull();
  await new Promise((tick) => setTimeout(tick, 0));
  expect(calls.map(([, args]) => args.settings.language)).toEqual(["en", "fr"]);

  pending[1].reject("Failed to update settings: disk I/O error");
  await expect(second).rejects.toBe("Failed to update settings: disk I/O error");
  await expect(third).rejects.toBe("Failed to update settings: disk I/O error");

  // A failed save does not block the next one.
  const fourth = updateSettings({ language: "auto" });
  await new Promise((tick) => setTimeout(tick, 0));
  pending[2].resolve(null);
  await expect(fourth).resolves.toBeNull();
  expect(calls.map(([, args]) => args.settings.language)).toEqual(["en", "fr", "auto"]);
});
