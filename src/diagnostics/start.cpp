// Bringing diagnostics to life once per run, and the hang observer's subscription.
#include "core/guarded.h"
#include "core/version.h"
#include "diagnostics/crash_files.h"
#include "diagnostics/crash_writer.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/native_entry.h"

namespace quorla::diagnostics {

void Diagnostics::start(std::shared_ptr<DiagnosticsExecutor> executor) {
    if (m_db) {
        std::lock_guard lock(m_mutex);
        // A launch is remembered only while diagnostics are on: a crash of a run the user did
        // not consent to is never reported.
        if (enabled_since_locked()) (void)remember_launch();
    }
    const bool enabled = consent().enabled;
    crash_writer::set_consent(enabled);
    std::shared_ptr<Diagnostics> self = shared_from_this();
    publish_native_diagnostics(self);
    (void)start_uploader();
    // With consent off at start-up there is no crash intake in this run, even if the user
    // turns diagnostics on later.
    if (enabled) {
        crash_files::recover_on_launch(std::move(executor), self, m_options.crash_folder,
                                       std::string(kBundleIdentifier), m_options.crash_scan_waits);
    }
}

void Diagnostics::sync_metric_observer(DiagnosticsExecutor& executor) {
    // A failure to post is logged and otherwise ignored: the next consent change tries again.
    run_guarded("Posting the hang observer", [&] {
        executor.run_on_main([] {
            run_guarded("Hang observer", [] {
                auto handle = native_diagnostics();
                quorla_set_metric_observer(handle && handle->consent().enabled);
            });
        });
    });
}

}  // namespace quorla::diagnostics
