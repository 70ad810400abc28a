#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// A new version of a file, written beside it and put in its place only when complete, so a
// failed write leaves the old file as it was. The temporary file is a hidden sibling
// ".{name}.{random}.tmp" in the target's folder (created exclusively, 0666 as reduced by the
// umask); commit() flushes it to the disk and renames it over the target, and a replacement
// dropped without commit removes it. The target's folder must exist.
class ReplacementFile {
  public:
    static Result<ReplacementFile> create(const std::filesystem::path& target,
                                          Location where = std::source_location::current());

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // The temporary file, empty at first, for writers that take a path.
    const std::filesystem::path& path() const { return temporary_; }

    Result<void> commit(Location where = std::source_location::current());

  private:
    ReplacementFile(std::filesystem::path target, std::filesystem::path temporary)
        : target_(std::move(target)), temporary_(std::move(temporary)) {}

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool pending_ = true;
};

// Replaces the file at `target` with `bytes` through a ReplacementFile.
Result<void> replace_file_contents(const std::filesystem::path& target, std::string_view bytes,
                                   Location where = std::source_location::current());

// Rewrites a file the user keeps (settings, feature records) through a ReplacementFile, so a
// failure at any point leaves the old contents whole. Beyond replace_file_contents: a symbolic
// link is followed and its final target replaced, not the link; an existing file that cannot
// be opened for writing is refused with that I/O error and left as it is; the new file keeps
// the old one's permission bits; a first file gets `new_file_mode`, or without one 0666 as
// reduced by the umask.
Result<void> rewrite_file_contents(const std::filesystem::path& target, std::string_view bytes,
                                   std::optional<mode_t> new_file_mode = std::nullopt,
                                   Location where = std::source_location::current());

}  // namespace razuvod::engine
