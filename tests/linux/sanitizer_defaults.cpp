// What the sanitizers should not report in the Linux tests: memory that
// libraries keep for the whole process, and checks that misfire inside
// libraries built without the sanitizers.
extern "C" const char* __lsan_default_suppressions() {
    return
        // libx265 keeps a few filter buffers until the process ends.
        "leak:libx265.so\n"
        // The window tests: fontconfig's and JavaScriptCore's process-wide
        // caches.
        "leak:libfontconfig.so\n"
        "leak:libjavascriptcoregtk-4.1.so\n";
}

// JavaScriptCore releases its shared pointers through the test binary's
// instrumented copy of libstdc++'s reference counting, whose dynamic type
// check cannot see the library's type information.
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:suppressions=" GLINTORA_SOURCE_DIR "/tests/linux/ubsan.supp";
}
