/* Preloaded (LD_PRELOAD) into a WebKitGTK program by main_road_bench, which leaves the program
 * itself as it ships. When the program loads its page, the shim adds to the view:
 * - the script QUORLA_PROBE_SCRIPT (a file), run in the page's main frame before its own scripts;
 * - the message handler `quorlaProbe`: each message the page posts with
 *   `window.webkit.messageHandlers.quorlaProbe.postMessage(text)` is appended as one line to the
 *   file QUORLA_PROBE_REPORTS;
 * - a reader of the named pipe QUORLA_PROBE_COMMANDS: each line written there is run as a script
 *   in the page.
 * Without QUORLA_PROBE_SCRIPT the shim does nothing. It is not linked to GTK or WebKit: its calls
 * bind to the program's own at their first use, so a process of the program that never loads
 * WebKit (the process entry, before it becomes the desktop executable) does not load it for the
 * shim either. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static FILE* reports;

static void on_report(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)data;
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (reports && text) {
        fprintf(reports, "%s\n", text);
        fflush(reports);
    }
    g_free(text);
}

static gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer view) {
    (void)condition;
    gchar* line = NULL;
    gsize length = 0;
    while (g_io_channel_read_line(channel, &line, &length, NULL, NULL) == G_IO_STATUS_NORMAL) {
        if (line && length > 0)
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), line, -1, NULL, NULL, NULL, NULL, NULL);
        g_free(line);
        line = NULL;
    }
    return TRUE;
}

static void attach_probe(WebKitWebView* view) {
    const char* script_path = getenv("QUORLA_PROBE_SCRIPT");
    if (!script_path) return;
    gchar* source = NULL;
    if (!g_file_get_contents(script_path, &source, NULL, NULL)) return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(source);

    const char* reports_path = getenv("QUORLA_PROBE_REPORTS");
    if (reports_path && !reports) reports = fopen(reports_path, "a");
    g_signal_connect(content, "script-message-received::quorlaProbe", G_CALLBACK(on_report), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "quorlaProbe");

    const char* commands_path = getenv("QUORLA_PROBE_COMMANDS");
    if (!commands_path) return;
    /* Read and write, so the pipe never reads as ended while the bench has no writer open. */
    int fd = open(commands_path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    GIOChannel* channel = g_io_channel_unix_new(fd);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, NULL);
    g_io_add_watch(channel, G_IO_IN, on_command, g_object_ref(view));
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
    static void (*load)(WebKitWebView*, const gchar*);
    if (!load) load = (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
    attach_probe(view);
    load(view, uri);
}
