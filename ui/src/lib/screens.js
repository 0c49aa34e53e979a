// The first screens, each a chunk of its own so that the code every start needs stays small: the
// guide, the dashboard and the meetings list. A loader starts the load once; when it has ended,
// `loaded` holds the module, so a screen that is already loaded is drawn in the same frame as
// the workspace around it.
export function lazy(importer) {
  let pending = null;
  const load = () => {
    pending ??= importer().then(
      (module) => (load.loaded = module),
      (error) => {
        pending = null;
        throw error;
      },
    );
    return pending;
  };
  load.loaded = null;
  return load;
}

export const loadOnboarding = lazy(() => import("../screens/Onboarding.svelte"));
export const loadDashboard = lazy(() => import("../screens/Dashboard.svelte"));
export const loadMeetingsList = lazy(() => import("../screens/MeetingsList.svelte"));
// The diagnostics question, which a returning user's first screen may hold over the dashboard:
// loaded with it, so that both are drawn in one frame instead of the question a moment later.
export const loadDiagnosticsPrompt = lazy(() => import("../components/DiagnosticsPanel.svelte"));
