// The window's renderer choice: only a machine without a DRM render node loses the DMA-BUF
// renderer.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/gtk/software_rendering.h"
#include "support/temp_dir.h"

namespace quorla::platform::gtk {
namespace {

// Entries are plain files in a temporary folder, so the answer must come from their names and
// needs no GPU on the test machine.
TEST(SoftwareRenderingTest, OnlyARenderNodeCountsAsAGpu) {
    struct Case {
        const char* name;
        std::vector<const char*> entries;
        bool render_node;
    };
    // The renderD129 case keeps the check from being tied to renderD128 alone.
    const Case cases[] = {
        {"no dri folder", {}, false},
        {"display card only", {"card0", "by-path"}, false},
        {"render node", {"card0", "renderD128"}, true},
        {"second render node only", {"renderD129"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quorla::testing::TempDir temp;
        const auto dri = temp / "dri";
        // An empty list leaves the folder uncreated, so that case passes a path that does not
        // exist.
        if (!c.entries.empty()) std::filesystem::create_directories(dri);
        for (const char* entry : c.entries) std::ofstream(dri / entry).put('\n');
        EXPECT_EQ(has_drm_render_node(dri), c.render_node);
    }
}

}  // namespace
}  // namespace quorla::platform::gtk
