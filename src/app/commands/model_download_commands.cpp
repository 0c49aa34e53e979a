// Downloads of the speech and speaker models.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/commands/register_commands.h"
#include "models/model_downloads.h"
#include "models/model_files.h"

namespace quorla::app {

namespace {

// The downloads in progress, by the file (or folder) they install. A second request for the
// same destination joins the first one's transfer and gets its answer, instead of starting
// a second transfer into a second temporary file whose rename would win.
class DownloadsInProgress {
public:
    Status run(const std::string& key, const std::function<Status()>& download) {
        std::shared_ptr<Flight> flight;
        bool first = false;
        {
            std::lock_guard lock(m_mutex);
            auto& slot = m_flights[key];
            if (!slot) {
                slot = std::make_shared<Flight>();
                first = true;
            }
            flight = slot;
        }
        if (!first) return flight->wait();

        Status outcome = fail("The download stopped unexpectedly");
        try {
            outcome = download();
        } catch (...) {
            // The waiters are told the download stopped; the throw goes on to the boundary.
            finish(key, *flight, outcome);
            throw;
        }
        finish(key, *flight, outcome);
        return outcome;
    }

private:
    struct Flight {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Status> outcome;

        Status wait() {
            std::unique_lock lock(mutex);
            done.wait(lock, [this] { return outcome.has_value(); });
            return *outcome;
        }
    };

    void finish(const std::string& key, Flight& flight, const Status& outcome) {
        {
            std::lock_guard lock(m_mutex);
            m_flights.erase(key);
        }
        {
            std::lock_guard lock(flight.mutex);
            flight.outcome = outcome;
        }
        flight.done.notify_all();
    }

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Flight>> m_flights;  // guarded by m_mutex
};

}  // namespace

void register_model_download_commands(CommandRegistry& registry) {
    // One table per command table, which the application builds once. Each body runs on a
    // thread of its own for the whole transfer and holds no application lock; progress goes
    // to every window through the App.
    auto in_progress = std::make_shared<DownloadsInProgress>();
    registry.add(
        {"download_model", RunOn::Dedicated, Needs::AppState, {{"modelName", ArgType::Text}}},
        [in_progress](CommandContext& context) -> Result<Json> {
            const AppState& state = *context.state;
            const std::string name(context.args.text("modelName"));
            const auto model = models::parse_model(name);
            // No download would cure a name that is not a model's.
            if (!model) return fail(ErrorKind::BadDownload, model.error());
            const auto key = (models::models_dir(state.data_dir) / models::speech_model(*model).file_name).string();
            TRY(in_progress->run(
                key, [&] { return models::download_model(state.data_dir, name, context.app, state.model_sources); }));
            return nullptr;
        });
    registry.add({"download_speaker_models", RunOn::Dedicated, Needs::AppState, {}},
                 [in_progress](CommandContext& context) -> Result<Json> {
                     const AppState& state = *context.state;
                     TRY(in_progress->run(models::speaker_models_dir(state.data_dir).string(), [&] {
                         return models::download_speaker_models(state.data_dir, context.app, state.model_sources);
                     }));
                     return nullptr;
                 });
}

}  // namespace quorla::app
