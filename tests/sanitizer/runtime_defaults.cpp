// Built into every executable of a sanitized tree; ASAN_OPTIONS from the
// environment still overrides each flag named here.
//
// intercept_tls_get_addr=0: the AddressSanitizer runtime of GCC 12 guesses
// the layout of a dynamic TLS block from its address. When glibc (2.25 and
// later, which takes such blocks from malloc) happens to get a block 16
// bytes past a page boundary, the runtime reads the allocator's chunk header
// in front of it as the block's start and length. At exit the leak check
// then scans that made-up range and its thread-stopping tracer dies with
// SIGSEGV, whether or not anything leaked. Which block lands there depends
// only on the order of earlier small allocations, so any unrelated change
// can start or stop it (the GStreamer media plugin's 16-byte TLS block in
// the console tests did). The interception only adds roots to the leak
// check, so leaving it out can hide no leak; and what a dynamic TLS block
// points to is still reached through glibc's own TLS bookkeeping, which the
// check scans, so nothing held there is reported as lost.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
