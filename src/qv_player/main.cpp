#include "qv_player/VlcQvPlayerStartup.h"

int main(int argc, char** argv) { return runPlayer(argc, argv); }
