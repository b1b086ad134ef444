#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

// Named streams of a file, kept as extended attributes "user.<stream>".
// Every call returns 0 or a Windows error number (2: file or stream missing).
namespace qv::xattr {

// An open file whose streams are read or written; closed by the destructor.
class StreamFile {
public:
    StreamFile() = default;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // Opens an existing file for reading its streams.
    int openExisting(const std::string& path);
    // Reads the streams of a file already open (through a duplicate of `fd`).
    int openDescriptor(int fd);
    // Opens the file, creating it when missing, for writing its streams.
    int openForWrite(const std::string& path);

    // Size of the stream; 2 when it does not exist.
    int size(const std::string& stream, size_t& out) const;
    // Reads up to `capacity` bytes of the stream; `got` is what arrived.
    int read(const std::string& stream, uint8_t* buf, size_t capacity, size_t& got) const;
    // Creates or replaces the stream with the given bytes.
    int write(const std::string& stream, const uint8_t* data, size_t size) const;

private:
    UniqueFd fd_;
};

}  // namespace qv::xattr
