#pragma once
// Named mutexes and manual-reset events shared between processes of one
// user. Each name is one file in that user's objects directory
// ($QV_KOBJ_DIR, else "qv_plugin-kobj" in the user's runtime directory
// $XDG_RUNTIME_DIR, /run/user/<uid>, which the system keeps private to the
// user) holding the object's kind and state; every open handle holds a shared
// open-file-description lock on it, so the object lives while a handle of any
// process is open and a name whose holders have all ended counts as free. The
// mutex is owned through a lock of its own, which the system releases when
// the owner ends. A process running as root (an installer) addresses the
// objects of the user it acts for: the invoking user (PKEXEC_UID, SUDO_UID),
// else the owner of the active graphical session, else root itself; what it
// creates there it gives to that user. Directory and files are opened without
// following links and used only when they belong to that user and are not
// writable by others. A name holds one kind of object: creating an object of
// the other kind under it fails.
#include <sys/types.h>

#include <string>

namespace qv::sys {

// The user whose objects this process addresses.
uid_t namedObjectsUser();
// That user's objects directory.
std::string namedObjectsDirectory();

// One open handle of a named object.
class NamedObjectHandle {
public:
    NamedObjectHandle() = default;
    ~NamedObjectHandle();
    NamedObjectHandle(const NamedObjectHandle&) = delete;
    NamedObjectHandle& operator=(const NamedObjectHandle&) = delete;

    bool isOpen() const { return fd >= 0; }

protected:
    // Creates the object or opens an existing one of the same kind.
    bool open(const std::string& name, char kind, char initialState);
    void close();
    bool writeState(char state);
    char readState() const;

    int fd = -1;

private:
    int dirFd = -1;
    std::string fileName;
};

class NamedMutex : public NamedObjectHandle {
public:
    NamedMutex() = default;
    ~NamedMutex();

    // Creates the mutex (not owned) or opens an existing one.
    bool create(const std::string& name);
    // Tries for at most timeoutMs (at least once) to own the mutex.
    bool lock(int timeoutMs);
    void unlock();
    bool isLocked() const { return locked; }

private:
    bool locked = false;
};

class NamedEvent : public NamedObjectHandle {
public:
    // Creates the manual-reset event, not signalled, or opens an existing one.
    bool createOrOpen(const std::string& name);
    bool set();
    bool reset();
    bool isSet() const;
    // Waits at most timeoutMs for the event to be signalled.
    bool wait(int timeoutMs) const;
};

}  // namespace qv::sys
