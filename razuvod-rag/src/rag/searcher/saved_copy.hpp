#pragma once

// What a searcher last wrote to one of its corpus's JSON files, kept while the file is still
// that one: an ingestion in slices reads each file once instead of once a slice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace razuvod::rag::searcher {

// Which file a path names and the contents it had: replacing a file (a new inode) or writing
// it again (a new size or modification time) changes its stamp.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`; none when it cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// A value and the stamp of the file it came from or went to.
template <class T>
class SavedCopy {
  public:
    // Keeps `value` as the contents of `path`, stamped as it is now; nothing when the file
    // cannot be looked at.
    void keep(const std::filesystem::path& path, T value) {
        value_.reset();
        if (std::optional<FileStamp> stamp = file_stamp(path)) {
            value_.emplace(Kept{path, *stamp, std::move(value)});
        }
    }

    // The kept value while `path` is the file it was kept for, unchanged since; otherwise
    // none. The copy is handed over either way.
    std::optional<T> take(const std::filesystem::path& path) {
        std::optional<Kept> kept = std::exchange(value_, std::nullopt);
        if (!kept || kept->path != path || file_stamp(path) != kept->stamp) {
            return std::nullopt;
        }
        return std::move(kept->value);
    }

  private:
    struct Kept {
        std::filesystem::path path;
        FileStamp stamp;
        T value;
    };
    std::optional<Kept> value_;
};

}  // namespace razuvod::rag::searcher
