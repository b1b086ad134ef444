/*
 * Installs the crash handler first, then hands control and the exit code to runSignlogViewer.
 */
#include "UtilsGui/CrashHandler.h"
#include "signlog_viewer/SignLogViewer.h"

int main(int argc, char** argv) {
    InitUnhandledExceptionFilter();
    return runSignlogViewer(argc, argv);
}
