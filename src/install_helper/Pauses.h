#pragma once
// The fixed pauses of the installer's steps.
#include <functional>

// Sleeps `ms` milliseconds (times the tests' share, below).
void installerPause(int ms);
// The pause `ms` as it is slept.
int installerPauseLength(int ms);
// How many pauses this process has begun, whatever their length.
long installerPausesTaken();

// For tests in the process: every later pause lasts `percent` (0 to 100) of
// its length. An installation never calls it: its pauses keep their length.
void setInstallerPausePercent(int percent);

// For tests in the process: every later pause, once slept, returns only when
// `hold` does, so that a test can hold a pause until what it watches for has
// happened in it. An empty function removes it; an installation sets none.
void setInstallerPauseHold(std::function<void()> hold);
