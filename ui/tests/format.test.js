import { describe, expect, test } from "vitest";
import { formatChange, formatElapsed, formatMinutes, formatShortDate, todayDate } from "../src/lib/format.js";
import { modelFileName } from "../src/lib/models.js";
import { isolatedText } from "../src/lib/bidi.js";
import { audioStatus, deviceLine, promptMessage, promptParts, sourceLabel } from "../src/lib/prompt_text.js";

describe("formatters", () => {
  test.each([
    [95, "1h 35m"],
    [59.6, "1h 0m"],
    [-5, "0m"],
    [0, "0m"],
    [0.33, "<1m"],
    [59.4, "59m"],
    [120, "2h 0m"],
  ])("formatMinutes(%s) is %s", (minutes, want) => expect(formatMinutes(minutes)).toBe(want));

  test.each([
    [3, 2, "50% more than the previous period"],
    [1, 4, "75% less than the previous period"],
    [2, 2, "0% more than the previous period"],
    [5, 0, "No earlier activity to compare"],
    [5, -1, "No earlier activity to compare"],
  ])("formatChange(%s, %s)", (current, previous, want) => expect(formatChange(current, previous)).toBe(want));

  test("formatShortDate says so when the date does not parse", () => {
    expect(formatShortDate("not a date")).toBe("Date unavailable");
    expect(formatShortDate("")).toBe("Date unavailable");
    expect(formatShortDate("2026-03-04T10:00:00Z")).not.toBe("Date unavailable");
  });

  test("todayDate pads month and day", () => {
    expect(todayDate(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05");
  });

  test.each([
    [7, "0:07"],
    [4503, "75:03"],
    [59.9, "0:59"],
    [Number.NaN, "0:00"],
  ])("the recording chip shows %s s as %s", (seconds, want) => expect(formatElapsed(seconds)).toBe(want));

  test("modelFileName lower-cases the display name", () => {
    expect(modelFileName("Base")).toBe("ggml-base.bin");
  });
});

describe("meeting prompt and audio status texts", () => {
  test.each([
    [{ variant: "end", appName: "Zoom" }, "Zoom meeting ended - Stop recording?"],
    [{ variant: "start", appName: "Teams" }, "Teams is running - Start recording?"],
    [{ variant: "scheduled", meetingTitle: "Standup", startsInSecs: 30 }, "Standup starts in 1 min - Start recording?"],
    [{ variant: "scheduled", meetingTitle: "Standup", startsInSecs: 600 }, "Standup starts in 10 min - Start recording?"],
    [{ variant: "scheduled", meetingTitle: "", startsInSecs: 0 }, "Your meeting has started - Start recording?"],
    [{ variant: "scheduled", meetingTitle: "Review", startsInSecs: -20 }, "Review has started - Start recording?"],
  ])("%o", (prompt, want) => expect(promptMessage(prompt)).toBe(want));

  // A calendar title or model name from outside cannot reverse itself or the words after it:
  // its explicit bidirectional controls go, right-to-left text is isolated where no element can.
  test.each([
    ["invoice\u202Efdp.exe", "invoicefdp.exe"],
    ["\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069gpt-4o", "gpt-4o"],
    ["\u05DE\u05D5\u05D3\u05DC 2", "\u2068\u05DE\u05D5\u05D3\u05DC 2\u2069"],
    ["\u0645\u0648\u062F\u064A\u0644\u202E", "\u2068\u0645\u0648\u062F\u064A\u0644\u2069"],
    ["claude\u200Fx", "claude\u200Fx"],
    ["", ""],
  ])("isolatedText(%j)", (text, want) => expect(isolatedText(text)).toBe(want));

  test("a prompt's name comes apart from its words, without bidirectional controls", () => {
    expect(promptParts({ variant: "scheduled", meetingTitle: "\u202EweivR", startsInSecs: 0 })).toEqual({
      name: "weivR",
      rest: " has started - Start recording?",
    });
    expect(promptParts({ variant: "scheduled", meetingTitle: "\u202E", startsInSecs: 0 }).name).toBe("Your meeting");
    expect(promptMessage({ variant: "end", appName: "Zoom\u2066" })).toBe("Zoom meeting ended - Stop recording?");
  });

  test.each([
    ["", "Automatic · microphone + system audio"],
    ["both", "Microphone + system audio"],
    ["Microphone", "Microphone only"],
    ["system_audio", "System audio only · microphone excluded"],
    ["SystemAudio", "System audio only · microphone excluded"],
    ["other", "Automatic · microphone + system audio"],
  ])("sourceLabel(%j)", (value, want) => expect(sourceLabel(value)).toBe(want));

  // The device name repeats what the mode says about system audio; only the microphone is new.
  test.each([
    ["automatic", "Microphone + System Audio", "Automatic · microphone + system audio · Microphone"],
    ["both", "USB Mic + System Audio", "Microphone + system audio · USB Mic"],
    ["both", "Microphone unavailable + System Audio", "Microphone + system audio · Microphone unavailable"],
    ["microphone", "USB Mic + System Audio Bridge", "Microphone only · USB Mic + System Audio Bridge"],
    ["system_audio", "System Audio (microphone excluded)", "System audio only · microphone excluded"],
  ])("deviceLine(%j, %j)", (mode, name, want) => expect(deviceLine(mode, name)).toBe(want));

  test("audio status prefers the running recording, then warns about a missing microphone", () => {
    expect(audioStatus({ source: "Microphone", defaultDevice: "None" }, null)).toEqual({
      label: "Microphone only",
      detail: "Input: None",
      warning: "No microphone selected on this computer",
    });
    expect(audioStatus({ source: "SystemAudio", defaultDevice: "None" }, null)).toEqual({
      label: "System audio only · microphone excluded",
      detail: "Your microphone is excluded",
      warning: "",
    });
    // No sound server: it is named, not the microphone it cannot offer.
    expect(audioStatus({ source: "Microphone", defaultDevice: "None", soundServer: false }, null).warning).toBe(
      "No sound server answers on this computer",
    );
    expect(audioStatus({ source: "SystemAudio", defaultDevice: "None", soundServer: false }, null).warning).toBe(
      "No sound server answers on this computer",
    );
    const active = { mode: "both", deviceName: "USB Mic", warning: "Level is low" };
    expect(audioStatus({ source: "Microphone", defaultDevice: "None" }, active)).toEqual({
      label: "Microphone + system audio",
      detail: "USB Mic",
      warning: "Level is low",
    });
  });
});
