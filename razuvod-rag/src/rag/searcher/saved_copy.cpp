/*
 * Reads the identity, size and modification time of a file, which SavedCopy compares to tell
 * whether a value it kept still matches the file.
 */
#include "rag/searcher/saved_copy.hpp"

#include <sys/stat.h>

namespace razuvod::rag::searcher {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows symbolic links, so the stamp describes the target file.
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp{.device = static_cast<std::uint64_t>(info.st_dev),
                     .inode = static_cast<std::uint64_t>(info.st_ino),
                     .size = static_cast<std::int64_t>(info.st_size),
                     .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
                     .modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace razuvod::rag::searcher
