/*
 * Routes GLib's structured log records into the application's log. forward_glib_log installs
 * write_record, which picks the message text out of a record's fields and chooses the log function
 * by level.
 */
#include "platform/linux/gtk/glib_log.h"

#include <mutex>
#include <string_view>

#include <glib.h>

#include "core/log.h"

namespace quorla::platform::gtk {

namespace {

// A negative field length marks a nul-terminated value; otherwise exactly that many bytes are
// taken. A record without a MESSAGE field is logged as empty text.
GLogWriterOutput write_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value)
            message = fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                           : std::string_view(static_cast<const char*>(fields[i].value),
                                                              static_cast<std::size_t>(fields[i].length));
    }
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) log::error(message);
    else if (level & G_LOG_LEVEL_WARNING) log::warn(message);
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) log::info(message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_glib_log() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace quorla::platform::gtk
