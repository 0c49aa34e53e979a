#include "platform/linux/gtk/window_icons.h"

#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/log.h"
#include "platform/linux/gtk/gobject_ptr.h"

namespace quorla::platform::gtk {

namespace {

// The decoded image, or null when the bytes are no image GdkPixbuf reads.
GdkPixbuf* decode(const std::string& bytes) {
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* raw = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size(), &raw) != FALSE;
    GErrorPtr error(raw);
    raw = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr) != FALSE;
    GErrorPtr close_error(raw);
    if (!written || !closed) return nullptr;
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return image ? GDK_PIXBUF(g_object_ref(image)) : nullptr;
}

}  // namespace

void set_window_icons(GtkWindow* window, const AppContext& context) {
    GList* images = nullptr;
    for (std::string_view path : context.window.icons) {
        auto asset = serve_asset(context, path);
        // The lookup falls back to the entry page: only the named file itself counts.
        GdkPixbuf* image = asset && asset->mime_type == "image/png" ? decode(asset->body) : nullptr;
        if (!image) {
            log::warn("A window icon is missing", {{"path", std::string(path)}});
            continue;
        }
        images = g_list_append(images, image);
    }
    if (images) gtk_window_set_icon_list(window, images);  // the window keeps its own references
    g_list_free_full(images, g_object_unref);
}

}  // namespace quorla::platform::gtk
