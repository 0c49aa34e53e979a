#pragma once
// The tray's icon, embedded in the program.

#include <cstdint>
#include <span>

namespace quorla::app {

// A 32 x 32 RGBA PNG image, black shapes on a transparent background.
std::span<const std::uint8_t> tray_icon_png();

}  // namespace quorla::app
