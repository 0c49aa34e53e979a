#pragma once
// No service of the Linux desktop collects hang diagnostics of an application: the source
// accepts a subscriber and never delivers anything.

#include <memory>

#include "platform/hang_source.h"

namespace quorla::platform {

std::shared_ptr<HangSource> make_no_hang_source();

}  // namespace quorla::platform
