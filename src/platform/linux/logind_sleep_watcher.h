#pragma once
// The sleep watcher of Linux: logind's PrepareForSleep signal on the system bus (true before
// sleep, false after wake).

#include <memory>

#include "platform/sleep_watcher.h"

namespace quorla::platform {

std::unique_ptr<SleepWatcher> make_logind_sleep_watcher();

}  // namespace quorla::platform
