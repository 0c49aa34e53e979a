/*
 * Lists a directory for a render node and, when none turns up and the variable is not set, puts
 * WebKit's switch into the process environment.
 */
#include "platform/linux/gtk/software_rendering.h"

#include <cstdlib>
#include <system_error>

namespace quorla::platform::gtk {

bool has_drm_render_node(const std::filesystem::path& dri_dir) {
    std::error_code error;
    // A folder that is missing or cannot be read sets `error`, which ends the loop and counts as
    // no node.
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

void use_software_rendering_without_gpu() {
    // A value the user set wins.
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") || has_drm_render_node("/dev/dri")) return;
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace quorla::platform::gtk
