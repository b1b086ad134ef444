// Stand-in of the recorder: holds the two stop events and reports on its
// output when each is set.
//   stand_in_recorder first|second|never
// "first" exits once the first event is set, "second" once the second is,
// "never" keeps running until it is killed. Prints "ready" when both events
// are held, then "event1" / "event2" as they are seen.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "install_helper/InstallHelperConstants.h"
#include "platform/sys/NamedObjects.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "never";
    qv::sys::NamedEvent first;
    qv::sys::NamedEvent second;
    if (!first.createOrOpen(install_helper::FIRST_STOP_EVENT_NAME) ||
        !second.createOrOpen(install_helper::SECOND_STOP_EVENT_NAME)) {
        std::printf("no events\n");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    bool seenFirst = false;
    bool seenSecond = false;
    for (;;) {
        if (!seenFirst && first.isSet()) {
            seenFirst = true;
            std::printf("event1\n");
            std::fflush(stdout);
            if (mode == "first") return 0;
        }
        if (!seenSecond && second.isSet()) {
            seenSecond = true;
            std::printf("event2\n");
            std::fflush(stdout);
            if (mode == "second") return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
