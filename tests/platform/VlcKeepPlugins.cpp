// Linked into the test programs that play through libvlc.
//
// libvlc unloads its plug-ins when its last instance goes; memory that a
// plug-in still referenced then looks leaked and cannot be traced to a
// module. Keeping modules mapped lets the leak checker name libvlc's
// modules (suppressed in tests/lsan.supp) instead of anonymous leaks.
extern "C" int dlclose(void*) { return 0; }

// Reports that arise inside libvlc's plug-ins (see tests/asan.supp); options
// given in ASAN_OPTIONS still take precedence.
extern "C" const char* __asan_default_options() { return "suppressions=" QV_VLC_ASAN_SUPP; }
