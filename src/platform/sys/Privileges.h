#pragma once
// What this process may do to others and where it runs.

namespace qv::sys {

// Raises the capability to signal other users' processes (CAP_KILL) into the
// effective set when the process holds it in its permitted set. True when it
// is effective afterwards.
bool enableKillCapability();

// True when this process runs in a system service (systemd gives it a
// ".service" unit of the system manager) and not in a login session; false
// when neither can be told.
bool runsAsSystemService();

}  // namespace qv::sys
