#pragma once
// The capture code's name for the core's descriptor owner.

#include "core/unique_fd.h"

namespace quorla::capture {

using quorla::errno_text;
using quorla::UniqueFd;

}  // namespace quorla::capture
