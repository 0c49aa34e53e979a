/* The floor of main_road_bench's window figures: the least a WebKitGTK program does to show one
 * local page, in a window of the program's size, titled as the bench asks (argv[1]), showing the
 * page file argv[2] (the start-up page, or a meeting's passages as plain text). Like the
 * program, it turns WebKit's DMA-BUF renderer off on a machine without a GPU render node. */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static int has_render_node(void) {
    DIR* dir = opendir("/dev/dri");
    if (!dir) return 0;
    int found = 0;
    for (struct dirent* entry; !found && (entry = readdir(dir));)
        found = strncmp(entry->d_name, "renderD", 7) == 0;
    closedir(dir);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && !has_render_node())
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 780);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gchar* uri = g_filename_to_uri(argv[2], NULL, NULL);
    if (!uri) return 2;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
