#pragma once
// Start-up and shutdown of the player program: the order in which it brings
// up logging, workers, the server configuration and the controller, runs
// the toolkit's loop and takes everything down again.

// Set by the command-line option "/log": file logging instead of none.
extern bool useLog;

// Command-line callback for the toolkit's parser: consumes "/log" (exactly
// that text) and sets useLog; 0 for anything else.
int arg_callback(int argc, char** argv, int& i);

// The dialogs' set-up on the thread that later runs the main loop.
void initFltk();

// The whole program; always 0.
int runPlayer(int argc, char** argv);
