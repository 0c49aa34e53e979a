#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <string>

#include "core/shared_library.h"

namespace quorla::platform {

namespace {

// The functions of libnotify this notifier calls. The library is opened when the notifier is made
// instead of being linked, so that the program starts without loading it.
struct Libnotify {
    decltype(&notify_is_initted) is_initted = nullptr;
    decltype(&notify_init) init = nullptr;
    decltype(&notify_notification_new) notification_new = nullptr;
    decltype(&notify_notification_show) notification_show = nullptr;
};

Result<Libnotify> load_libnotify() {
    TRY_ASSIGN(const auto library, SharedLibrary::open("libnotify.so.4"));
    Libnotify notify;
    TRY(library.resolve("notify_is_initted", notify.is_initted));
    TRY(library.resolve("notify_init", notify.init));
    TRY(library.resolve("notify_notification_new", notify.notification_new));
    TRY(library.resolve("notify_notification_show", notify.notification_show));
    return notify;
}

// libnotify, loaded by the first caller; every later caller gets the same outcome.
const Result<Libnotify>& libnotify_library() { return load_once<load_libnotify>(); }

struct GObjectUnref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};

class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(const Libnotify& notify) : m_notify(notify) {}

    Status show(const Notification& notification) override {
        // Servers read the body as markup; item titles and names come from AI output, so a
        // stray '<' or '&' must stay text. The summary is plain text by the protocol.
        std::unique_ptr<gchar, GFree> body(g_markup_escape_text(notification.body.c_str(), -1));
        std::unique_ptr<NotifyNotification, GObjectUnref> handle(
            m_notify.notification_new(notification.title.c_str(), body.get(), nullptr));
        if (!handle) return fail("could not create the notification");
        GError* raw_error = nullptr;
        bool shown = m_notify.notification_show(handle.get(), &raw_error);
        std::unique_ptr<GError, GErrorFree> error(raw_error);
        if (!shown) return fail(error ? std::string(error->message) : std::string("the notification service refused"));
        return {};
    }

private:
    const Libnotify& m_notify;
};

}  // namespace

Result<std::unique_ptr<Notifier>> make_libnotify_notifier(std::string_view app_name) {
    const auto& loaded = libnotify_library();
    if (!loaded) return fail(loaded.error());
    const Libnotify& notify = *loaded;
    if (!notify.is_initted() && !notify.init(std::string(app_name).c_str()))
        return fail("could not register with the notification service");
    return std::unique_ptr<Notifier>(std::make_unique<LibnotifyNotifier>(notify));
}

}  // namespace quorla::platform
