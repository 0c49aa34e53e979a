#pragma once
// WebKit draws through its DMA-BUF renderer, which needs a GPU's DRM render node. Without one
// (a virtual machine, a remote X session, Xvfb) it falls back to software GL and compiles its
// shaders anew at every start, which keeps the window blank for seconds; WebKit's plain
// software path draws the same page at once.

#include <filesystem>

namespace quorla::platform::gtk {

// Whether `dri_dir` holds a DRM render node (renderD*).
bool has_drm_render_node(const std::filesystem::path& dri_dir);

// Turns the DMA-BUF renderer off for this process when the machine has no render node, unless
// the user already set WEBKIT_DISABLE_DMABUF_RENDERER. Call before the first web view is made
// and before other threads read the environment. Desktops with a GPU are left as they are.
void use_software_rendering_without_gpu();

}  // namespace quorla::platform::gtk
