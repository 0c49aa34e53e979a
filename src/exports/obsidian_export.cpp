#include "exports/obsidian_export.h"

#include "core/confined_file.h"
#include "core/utf8.h"
#include "data/repository.h"
#include "exports/citation_sources.h"
#include "exports/export_text.h"
#include "exports/markdown.h"
#include "exports/obsidian.h"

namespace quorla::exports {

namespace fs = std::filesystem;

Result<ObsidianExportOutcome> export_obsidian_for_session(data::Repository& store, std::string_view session_id) {
    auto settings = store.get_settings();
    if (!settings) return fail("Failed to get settings: " + settings.error());
    const std::string_view vault_text =
        settings->obsidian_vault_path ? utf8::trim(*settings->obsidian_vault_path) : std::string_view();
    if (vault_text.empty()) return fail("Obsidian vault path is not configured in Settings.");
    const fs::path vault{std::string(vault_text)};
    std::error_code error;
    const auto status = fs::status(vault, error);
    if (error || !fs::exists(status)) return fail("Configured Obsidian vault path does not exist.");
    if (!fs::is_directory(status)) return fail("Configured Obsidian vault path is not a directory.");

    auto meeting = store.get_session(session_id);
    if (!meeting) return fail("Failed to get session: " + meeting.error());
    if (!*meeting) return fail("Session not found");
    auto summary = store.get_summary(session_id);
    if (!summary) return fail("Failed to get summary: " + summary.error());
    auto items = store.get_action_items(session_id, std::nullopt);
    if (!items) return fail("Failed to get action items: " + items.error());

    // Every piece of the folder is cleaned as a note title, so it stays inside the vault.
    const std::string folder = normalize_folder_path(settings->obsidian_notes_folder, "Meetings");
    const fs::path target = folder.empty() ? vault : vault / folder;

    const ObsidianFolders folders{settings->obsidian_notes_folder, settings->obsidian_people_folder,
                                  settings->obsidian_projects_folder};
    ObsidianNote note = render_obsidian_markdown(**meeting, *summary, *items, folders);
    TRY_ASSIGN(const auto segments, store.get_segments(session_id));
    // The transcript's own layout has no doubled bracket, so every one in it came from a passage.
    std::string transcript;
    append_transcript_markdown(transcript, segments);
    if (*summary) TRY(append_missing_citation_sources(store, session_id, (*summary)->content, segments, transcript));
    note.text += shown_in_note(transcript);
    // The rest (the front matter's other values, the links) cleaned as every text export is:
    // bytes that are not UTF-8 read as U+FFFD, so the front matter stays readable.
    note.text = export_text(note.text);

    // Others may write into a vault (a synchronised or shared folder): the note goes through
    // folder handles, so a link planted at its folder or its name, even while it is written,
    // cannot carry the note, its temporary copy or a new folder outside the vault.
    const std::string name = build_note_filename(**meeting, std::chrono::system_clock::now());
    if (auto written = write_file_below(vault, folder, name, note.text); !written) {
        switch (written.error().step) {
            case ConfinedWriteError::Step::Folder:
                return fail("Failed to create notes folder in vault: " + written.error().text);
            case ConfinedWriteError::Step::Outside:
                return fail(
                    "Failed to write Obsidian note: a link in the vault leads outside it, so the note was "
                    "not written.");
            case ConfinedWriteError::Step::Moved:
                return fail(
                    "Failed to write Obsidian note: a folder of the vault was moved while the note was "
                    "written, so the note was not written.");
            case ConfinedWriteError::Step::Link:
            case ConfinedWriteError::Step::Write: return fail("Failed to write Obsidian note: " + written.error().text);
        }
    }
    const fs::path path = target / name;
    return ObsidianExportOutcome{path, std::move(note.people_links), std::move(note.project_links)};
}

}  // namespace quorla::exports
