// Linked into the player in AddressSanitizer builds only.
//
// libvlc unloads its modules when its instance goes. Memory that a module
// still held then looks leaked at exit, with no module to name, and the leak
// checker ends the program with exit code 1 (after symbolising every frame it
// cannot place). With the modules kept mapped those leaks name their modules,
// which the project's suppression file suppresses by module; a leak in our
// own code is still reported and still fails the exit.
extern "C" int dlclose(void*) { return 0; }

// Options given in LSAN_OPTIONS still take precedence.
extern "C" const char* __lsan_default_options() { return "suppressions=" QV_LSAN_SUPP; }
