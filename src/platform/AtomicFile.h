#pragma once
#include <cstddef>
#include <filesystem>

namespace qv::atomicfile {

// The step at which replacing a file failed.
enum class Step { Create, Write, Replace };

// Makes `target` hold exactly `size` bytes: they are written to a fresh file
// beside it, which is closed and then renamed over it, so that `target` is
// either left as it was or is the complete new file. The new file keeps the
// mode of the one it replaces, else gets 0666 less the umask, as a file
// created in place would. The data is not forced to disk (no fsync). Returns
// 0, or a Windows error number with `failed` set; after a failure no
// temporary file remains.
int replaceFile(const std::filesystem::path& target, const void* data, size_t size, Step& failed);

}  // namespace qv::atomicfile
