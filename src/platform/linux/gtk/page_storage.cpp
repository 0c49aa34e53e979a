#include "platform/linux/gtk/page_storage.h"

#include <initializer_list>
#include <system_error>

#include "core/log.h"
#include "core/result.h"

namespace quorla::platform::gtk {

namespace {

// Creates each folder that is missing and sets every one to mode 0700.
Status make_private_folders(std::initializer_list<std::filesystem::path> folders) {
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::create_directory(folder, error);
        if (error) return fail(folder.string() + ": " + error.message());
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     error);
        if (error) return fail(folder.string() + ": " + error.message());
    }
    return {};
}

GRef<WebKitWebsiteDataManager> data_manager(const std::filesystem::path& dir) {
    // The application could not name its folder (its start fails): nothing is kept.
    if (dir.empty()) return GRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    if (auto made = make_private_folders({dir, dir / "data", dir / "cache"}); !made) {
        // Better forgotten at exit than kept where another data folder would see it.
        log::warn("The page's storage is kept in memory only", {{"error", made.error()}});
        return GRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    }
    return GRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
        "base-data-directory", (dir / "data").c_str(), "base-cache-directory", (dir / "cache").c_str(), nullptr));
}

}  // namespace

GRef<WebKitWebContext> new_page_context(const std::function<std::filesystem::path()>& storage_dir) {
    if (!storage_dir) return GRef<WebKitWebContext>(webkit_web_context_new());
    GRef<WebKitWebsiteDataManager> manager = data_manager(storage_dir());
    return GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace quorla::platform::gtk
