#pragma once
// Registry keys and values, and the per-user overrides read from
// HKEY_CURRENT_USER\Software\AppDataLow\qv_plugin.
#include "platform/RegistryStore.h"

#include <memory>
#include <string>
#include <vector>

typedef qv::reg::Root HKEY;
constexpr HKEY HKEY_CLASSES_ROOT = qv::reg::Root::ClassesRoot;
constexpr HKEY HKEY_CURRENT_USER = qv::reg::Root::CurrentUser;
constexpr HKEY HKEY_LOCAL_MACHINE = qv::reg::Root::LocalMachine;
constexpr HKEY HKEY_USERS = qv::reg::Root::Users;

// A key given by root and path; opened lazily, closed by the destructor.
class RegKey {
public:
    RegKey(HKEY root, std::string path);
    virtual ~RegKey();
    RegKey(RegKey&&) = default;
    RegKey& operator=(RegKey&&) = default;

    // Opens the key, creating it when absent. Throws "RegCreateKeyA failed, error is %d".
    void create();
    // Closes and deletes the key (not one with subkeys).
    void remove();
    // Whether the key opens; the key stays open.
    bool isExist();

    HKEY root;
    std::string path;
    std::unique_ptr<qv::reg::Key> handle;
};

// One named value of a key with its type and contents. Throws
// std::runtime_error with the registry's error texts.
class RegValue {
public:
    RegValue(HKEY root, const std::string& keyPath, std::string name);

    bool isExist();
    void read();
    unsigned long num() const;
    std::string str() const;
    std::vector<unsigned char> bin() const;
    void setStr(const std::string& value);
    void setNum(unsigned long value);
    void write();

    RegKey key;
    std::string name;
    uint32_t type = 0;
    uint32_t number = 0;
    std::string string;
    std::vector<unsigned char> data;
};

// The REG_SZ override `name`, or `defaultValue` when there is none.
std::string serviceGetUrlRedefinition(const std::string& name, const std::string& defaultValue);
// The local command port override ("PLUGIN_COMMAND_PORT", default "9822").
std::string getCommandPortString();
int getCommandPort();
// The executable or library registered for a COM class identifier.
std::string comServerPathFromClsid(const std::string& clsid);
