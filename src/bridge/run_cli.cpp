#include "bridge/run_cli.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "bridge/line_io.h"
#include "bridge/message.h"
#include "bridge/protocol.h"
#include "data/database_file.h"
#include "data/repository.h"
#include "data/start_failure.h"

namespace quorla::bridge {

Status run_cli(const std::vector<std::string>& args) {
    auto flag = std::ranges::find(args, "--data-dir");
    if (flag == args.end() || flag + 1 == args.end()) return fail("Pass --mcp --data-dir <Quorla app data folder>");
    const auto database = std::filesystem::path(*(flag + 1)) / data::kDatabaseFileName;
    // A data folder the application's start refuses is said as it says it.
    if (auto refused = data::data_folder_refusal(database.parent_path())) return fail(*refused);
    // Opening would create a missing file; the bridge only ever serves the application's own.
    // A link to nothing is said as the application says it.
    if (auto place = data::store_place_failure(database)) return fail(*place);
    std::error_code error;
    const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(database, error));
    if (!link && !std::filesystem::is_regular_file(database, error))
        return fail(
            "Open Quorla first and use its Connections configuration; no meeting database exists at this location.");
    // The application's sentences for a store it cannot use, so both say the same of one file.
    auto repository = data::Repository::open(database);
    if (repository && (*repository)->read_only()) return fail(data::store_read_only(database));
    if (!repository) return fail(data::store_open_failure(database, repository.error()));
    return serve(**repository, STDIN_FILENO, STDOUT_FILENO);
}

Status serve(data::Repository& repository, int in_fd, int out_fd) {
    LineReader reader(in_fd);
    Protocol protocol;
    for (;;) {
        TRY_ASSIGN(auto line, reader.next());
        if (!line) {
            protocol.write_audits(repository);
            return {};
        }
        auto message = read_message(*line);
        if (!message) {
            TRY(write_line(out_fd, to_compact_json(invalid_json_reply())));
            continue;
        }
        // The id goes back as the client wrote it, digits and all.
        const auto id_text = written_id(*line, *message);
        if (auto reply = protocol.handle(repository, std::move(*message)))
            TRY(write_line(out_fd, reply_text(*reply, id_text)));
        protocol.write_audits(repository);
    }
}

}  // namespace quorla::bridge
