// The update check and opening its download.
#include <memory>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/commands/register_commands.h"
#include "app/updates.h"

namespace quorla::app {

void register_update_commands(CommandRegistry& registry, std::string manifest_url) {
    // One download slot per command table, which the application builds once: the address a
    // check accepted is the only one the opener will take.
    auto download = std::make_shared<updates::UpdateDownload>();
    updates::UpdateCheckConfig config;
    config.manifest_url = std::move(manifest_url);
    registry.add({"check_for_updates", RunOn::Blocking, Needs::Nothing, {}},
                 [download, config](CommandContext&) { return updates::check_for_updates(*download, config); });
    registry.add({"open_update_download", RunOn::MainThread, Needs::Nothing, {{"url", ArgType::Text}}},
                 [download](CommandContext& context) -> Result<Json> {
                     platform::Shell& shell = context.app.shell();
                     TRY(updates::open_update_download(*download, context.args.text("url"),
                                                       [&shell](std::string_view url) { return shell.open_url(url); }));
                     return nullptr;
                 });
}

}  // namespace quorla::app
