#pragma once
// The registry of the suite: a file-backed store, one file per value under
// <root dir>/<ROOT>/<key path>/<value name>.<type> (types sz, expand_sz,
// binary, dword), raw bytes as the registry holds them. Key and value names
// match case-insensitively. The root dir is $QV_REGISTRY_DIR when set, else
// $XDG_CONFIG_HOME/VELMORE/registry; HKEY_LOCAL_MACHINE is read from
// /etc/VELMORE/registry unless $QV_REGISTRY_DIR is set.
// Every call returns 0 or a Windows error number (2: not found).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::reg {

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users };

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

// Registry views of a 32-bit process; the store has one view.
enum class View { Default, Wow64_64, Wow64_32 };

// An open key: the directory that holds its values.
class Key {
public:
    explicit Key(std::filesystem::path dir) : dir_(std::move(dir)) {}
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

std::filesystem::path rootDirectory(Root root);

// `path` uses backslashes between key names.
int openKey(Root root, const std::string& path, View view, std::unique_ptr<Key>& out);
int createKey(Root root, const std::string& path, std::unique_ptr<Key>& out);
// Deletes a key that has no subkeys (its values go with it).
int deleteKey(Root root, const std::string& path);

// Type and size of a value; with `data` also its bytes (ERROR_MORE_DATA when
// `size` is too small). String values always end with a zero byte.
int queryValue(const Key& key, const std::string& name, uint32_t* type, uint8_t* data, uint32_t* size);
int setValue(const Key& key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t size);

}  // namespace qv::reg
