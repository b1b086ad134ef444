#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>

namespace qv::atomicfile {

// The step at which replacing a file failed.
enum class Step { Create, Write, Replace };

// Makes `target` hold exactly `size` bytes: they are written to a fresh file
// beside it, which is closed and then renamed over it, so that `target` is
// either left as it was or is the complete new file. Where the file system
// allows it the fresh file has no name until it is complete (O_TMPFILE), so a
// writer that is killed leaves nothing behind; elsewhere it is the hidden
// ".<name>.XXXXXX", which removeStaleTemporaries() clears away later. The
// entry `target` itself is what is replaced: a symbolic link there is
// replaced by the new file, never followed. The new file keeps the permission
// bits of a regular file it replaces, never its setuid, setgid or sticky bit;
// otherwise it gets 0666 less the umask, as a file created in place would.
// The data is not forced to disk (no fsync): a caller that must know it is
// there syncs the file system. Returns 0, or a Windows error number with
// `failed` set; after a failure no temporary file remains.
int replaceFile(const std::filesystem::path& target, const void* data, size_t size, Step& failed);

// Appends one block to the new file: 0 or a Windows error number.
using WriteBlock = std::function<int(const void* data, size_t size)>;
// The same with content that `produce` hands to the writer block by block,
// so that it is never held whole. `produce` returns 0 to keep the file, or a
// non-zero code to abandon it: that code is returned with `failed` Write and
// `target` stays as it was. `produce` is not called when the new file cannot
// be created (Step::Create).
int replaceFile(const std::filesystem::path& target, const std::function<int(const WriteBlock&)>& produce,
                Step& failed);
// The same for a name that must not be taken: the complete file gets the
// name only while nothing is there (no link either), else it is dropped and
// ERROR_ALREADY_EXISTS comes back with `failed` Replace; what appeared there
// meanwhile stays as it is.
int createFile(const std::filesystem::path& target, const std::function<int(const WriteBlock&)>& produce,
               Step& failed);

// Removes the hidden temporary files that writers of replaceFile() which
// ended early (killed, power lost) left in `directory`: regular files of this
// user named ".<name>.XXXXXX" that no running writer holds. Returns how many
// were removed.
int removeStaleTemporaries(const std::filesystem::path& directory);

}  // namespace qv::atomicfile
