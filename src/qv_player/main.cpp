/*
 * Passes the command line to runPlayer and exits with its result.
 */
#include "qv_player/app/VlcQvPlayerStartup.h"

int main(int argc, char** argv) { return runPlayer(argc, argv); }
