#include "platform/linux/gtk/window_fit.h"

#include <algorithm>

namespace quorla::platform::gtk {

namespace {

int fitted(int wanted, int minimum, int available, int allowance) {
    if (available <= 0 || wanted + allowance <= available) return wanted;
    return std::max(minimum, available - allowance);
}

}  // namespace

WindowSize fitted_window_size(WindowSize wanted, WindowSize minimum, WindowSize work_area) {
    return {fitted(wanted.width, minimum.width, work_area.width, kFrameAllowance.width),
            fitted(wanted.height, minimum.height, work_area.height, kFrameAllowance.height)};
}

}  // namespace quorla::platform::gtk
