// Leak checks of this suite skip what fontconfig and JavaScriptCore keep for the life of the
// process on purpose (caches and the JS heap), and what shared libraries allocate in their load-
// time constructors (GLib's, and the GIO modules a file dialog loads); the web view tests would
// otherwise always fail. Those constructors are only recognisable on a full stack, so this suite
// unwinds slowly on allocation.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:_dl_init\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
