#pragma once
// The fixed pauses of the installer's steps. The setting QV_INSTALL_PAUSE_PERCENT
// (an environment variable, 0 to 100, default 100) shortens every pause to
// that share of its length; tests use it, installations leave it unset.

// Sleeps `ms` milliseconds times the pause share.
void installerPause(int ms);
// The pause `ms` as it is slept.
int installerPauseLength(int ms);
// How many pauses this process has begun, whatever their length.
long installerPausesTaken();
