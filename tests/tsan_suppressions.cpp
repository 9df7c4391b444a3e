// Under ThreadSanitizer the media libraries are not instrumented: they hand
// frames and buffers between their own threads with atomics the sanitizer
// cannot see, so the memory they allocate and free inside is left out. Our
// own accesses, and the locks and threads of the libraries, stay checked.
// Without ThreadSanitizer this function is never called.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libavutil.so.57\n"
           "called_from_lib:libavcodec.so.59\n"
           "called_from_lib:libavformat.so.59\n"
           "called_from_lib:libavfilter.so.8\n"
           "called_from_lib:libswscale.so.6\n"
           "called_from_lib:libswresample.so.4\n";
}
