#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <string>

namespace quorla::platform {

namespace {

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
    Status show(const Notification& notification) override {
        // Servers read the body as markup; item titles and names come from AI output, so a
        // stray '<' or '&' must stay text. The summary is plain text by the protocol.
        std::unique_ptr<gchar, GFree> body(g_markup_escape_text(notification.body.c_str(), -1));
        std::unique_ptr<NotifyNotification, GObjectUnref> handle(
            notify_notification_new(notification.title.c_str(), body.get(), nullptr));
        if (!handle) return fail("could not create the notification");
        GError* raw_error = nullptr;
        bool shown = notify_notification_show(handle.get(), &raw_error);
        std::unique_ptr<GError, GErrorFree> error(raw_error);
        if (!shown) return fail(error ? std::string(error->message) : std::string("the notification service refused"));
        return {};
    }
};

}  // namespace

Result<std::unique_ptr<Notifier>> make_libnotify_notifier(std::string_view app_name) {
    if (!notify_is_initted() && !notify_init(std::string(app_name).c_str()))
        return fail("could not register with the notification service");
    return std::unique_ptr<Notifier>(std::make_unique<LibnotifyNotifier>());
}

}  // namespace quorla::platform
