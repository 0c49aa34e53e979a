// The first screen's questions, asked when this module is evaluated: main.js imports it first, so
// the answers are on their way while the rest of the code is evaluated and the interface built.
import { checkModelExists, getActivity, getDiagnosticsConsent, getKeptEdits, getSessions, getSettings, getStoreNotice } from "./client.js";
import { defaultSpeechModel, modelFileName } from "./models.js";
import { loadDashboard, loadDiagnosticsPrompt, loadOnboarding } from "./screens.js";
import { listenToAll } from "./shell.js";
import { askRecordingState } from "./stores/recording.js";
import { PAGE_SIZE } from "./stores/sessions.js";

function guideUnfinished() {
  try {
    return localStorage.getItem("onboarding_complete") === null;
  } catch {
    return false;
  }
}

// Asks the start-up questions and loads the first screen's code. Failures stay in the answers
// for their taker.
function ask() {
  const settings = getSettings();
  // The model a new user's settings name is checked together with the settings, so that the
  // guide does not wait for one more answer; another model is checked once the settings name it.
  const defaultFile = modelFileName(defaultSpeechModel);
  const defaultModelExists = checkModelExists(defaultFile);
  const answers = {
    consent: getDiagnosticsConsent(),
    sessions: getSessions(PAGE_SIZE + 1),
    settings,
    modelExists: settings.then((answer) => {
      const file = modelFileName(answer.model);
      return file === defaultFile ? defaultModelExists : checkModelExists(file);
    }),
    // The core tells its notice once: asked here and never again.
    storeNotice: getStoreNotice(),
  };
  // The recording state with the tray's answer, and the kept edits, asked now rather than once
  // the page's own subscriptions stand. An event of the core after these questions may have
  // changed them while nothing listened yet: their taker then asks again.
  let heard = false;
  const stopHearing = listenToAll(() => (heard = true));
  const recording = askRecordingState();
  recording.state.catch(() => {});
  const keptEdits = getKeptEdits();
  answers.afterListening = () => {
    stopHearing.then((stop) => stop());
    return heard ? { recording: askRecordingState(), keptEdits: getKeptEdits() } : { recording, keptEdits };
  };
  // The first screen's code loads with the answers: the guide, or else the dashboard with the
  // diagnostics question it may hold, and the dashboard's figures are asked now too, so that it is
  // drawn with them rather than filled in a moment later.
  const guide = guideUnfinished();
  for (const load of guide ? [loadOnboarding] : [loadDashboard, loadDiagnosticsPrompt]) load().catch(() => {});
  startActivity = guide ? null : { days: START_DAYS, answer: getActivity(START_DAYS), stale: () => heard };
  startActivity?.answer.catch(() => {});
  // A taker that never comes must not leave an unhandled rejection behind.
  for (const answer of [answers.consent, answers.sessions, settings, answers.modelExists, defaultModelExists, answers.storeNotice, keptEdits])
    answer.catch(() => {});
  return answers;
}

// The dashboard's period at a start, and its figures asked with the start-up questions.
export const START_DAYS = 30;
let startActivity = null;

let early = ask();

// The start-up answers: the first start takes those asked for as the page's code began; a later
// start asks again.
export function startAnswers() {
  const answers = early ?? ask();
  early = null;
  return answers;
}

// The figures asked with the start-up questions, for the dashboard's first load of `days`: taken
// once, and only while no event of the core has come since they were asked (one may have changed
// them: a recording's end, say); null otherwise, and the dashboard asks itself.
export function takeStartActivity(days) {
  const taken = startActivity;
  startActivity = null;
  return taken && taken.days === days && !taken.stale() ? taken.answer : null;
}
