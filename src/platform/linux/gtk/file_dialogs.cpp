/*
 * Shows a native file chooser without blocking and hands the user's answer to a callback.
 * run_file_dialog sets the chooser up, connects on_dialog_response with a heap-allocated
 * PendingDialog and returns; the handler takes that object back, reads the paths through
 * chosen_files and passes them on. Both share last_save_folder, which a finished save writes and
 * the next save dialog reads to pick its starting folder.
 */
#include "platform/linux/gtk/file_dialogs.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "platform/linux/gtk/gobject_ptr.h"
#include "platform/linux/gtk/save_dialog_folder.h"

namespace quorla::platform::gtk {

namespace {

// A native file dialog waiting for the user; owns the dialog until it answers.
struct PendingDialog {
    // GTK's native dialogs belong to no window, so without this reference the chooser would be
    // gone before the user answers.
    GRef<GtkFileChooserNative> dialog;
    std::function<void(DialogAnswer)> done;
    bool save = false;
};

// The folder of the file last saved through a dialog in this run (main thread only): where the
// next save dialog given a bare name starts.
std::optional<std::filesystem::path>& last_save_folder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

// GTK hands over both the list and the strings in it, so each path is copied before all of them
// are freed.
std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
    g_slist_free_full(files, g_free);
    return paths;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Taken back before anything else, so the dialog and the callback are released on every way
    // out of this handler.
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    run_guarded("Answering a file dialog", [&] {
        DialogAnswer answer;
        // Any other response, such as cancel, leaves the answer without a value, and `done` is
        // still called with it.
        if (response == GTK_RESPONSE_ACCEPT) answer = chosen_files(GTK_FILE_CHOOSER(dialog));
        if (pending->save && answer && answer->size() == 1)
            last_save_folder() = std::filesystem::path(answer->front()).parent_path();
        pending->done(std::move(answer));
    });
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& wanted : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        // Extensions come without their dot: "pdf" becomes the pattern "*.pdf".
        for (const std::string& extension : wanted.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

}  // namespace

void run_file_dialog(GtkWindow* parent, const DialogRequest& request, std::function<void(DialogAnswer)> done) {
    bool save = request.kind == DialogRequest::Kind::Save;
    GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = request.title.empty() ? (save ? "Save" : "Open") : request.title;
    auto pending = std::make_unique<PendingDialog>();
    pending->dialog.reset(
        gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel"));
    pending->done = std::move(done);
    pending->save = save;
    auto* chooser = GTK_FILE_CHOOSER(pending->dialog.get());
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // A default path of "/home/a/notes.txt" suggests the name "notes.txt"; one ending in a
        // slash has no filename part, so no name is suggested.
        std::filesystem::path start(request.default_path);
        const std::filesystem::path folder =
            save_dialog_folder(request.default_path, last_save_folder(), documents_folder(), g_get_home_dir());
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        if (start.has_filename()) gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
    } else {
        gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    }
    add_filters(chooser, request.filters);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), pending.get());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    pending.release();  // on_dialog_response takes it back
}

}  // namespace quorla::platform::gtk
