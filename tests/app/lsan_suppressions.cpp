// Leak checks of this suite skip what fontconfig and JavaScriptCore keep for the life of the
// process on purpose (caches and the JS heap); the web view tests would otherwise always fail.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n";
}
