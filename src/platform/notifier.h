#pragma once
// Desktop notifications as the core sees them: a title and a body of plain text, shown with
// the facility's defaults. Implementations make the text safe for whatever their facility
// reads (libnotify bodies are markup), so callers never escape.
//
// Thread contract: `show` may be called from any thread, one call at a time per notifier.

#include <string>

#include "core/result.h"

namespace quorla::platform {

struct Notification {
    std::string title;
    std::string body;
};

class Notifier {
public:
    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    virtual ~Notifier() = default;

    // Shows the notification; the error is the facility's own text.
    virtual Status show(const Notification& notification) = 0;
};

}  // namespace quorla::platform
