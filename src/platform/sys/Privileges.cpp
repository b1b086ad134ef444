/*
 * Reports what this process may do and where it runs. It asks libcap for its capability sets and
 * systemd's login library for its session and units. Both functions look only at the calling
 * process (PID 0) and free every buffer the libraries hand back.
 */
#include "platform/sys/Privileges.h"

#include <sys/capability.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>

namespace qv::sys {

bool enableKillCapability() {
    cap_t caps = cap_get_proc();
    if (!caps) return false;
    bool effective = false;
    cap_flag_value_t permitted = CAP_CLEAR;
    // Only a capability that is already permitted can be raised. Without it the set is left as it
    // is and false is returned.
    if (cap_get_flag(caps, CAP_KILL, CAP_PERMITTED, &permitted) == 0 && permitted == CAP_SET) {
        cap_value_t wanted[] = {CAP_KILL};
        effective = cap_set_flag(caps, CAP_EFFECTIVE, 1, wanted, CAP_SET) == 0 && cap_set_proc(caps) == 0;
    }
    cap_free(caps);
    return effective;
}

bool runsAsSystemService() {
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) >= 0) {
        std::free(session);
        return false;
    }
    // A unit of a user's own service manager lies inside that manager's
    // "user@UID.service", which the system unit query gives.
    char* userUnit = nullptr;
    if (sd_pid_get_user_unit(0, &userUnit) >= 0) {
        std::free(userUnit);
        return false;
    }
    char* unit = nullptr;
    if (sd_pid_get_unit(0, &unit) < 0 || !unit) return false;
    const std::size_t length = std::strlen(unit);
    const bool service = length > 8 && std::strcmp(unit + length - 8, ".service") == 0;
    std::free(unit);
    return service;
}

}  // namespace qv::sys
