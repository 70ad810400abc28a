#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod {

// A new version of a file, written beside it and put in its place only when complete, so a
// failed write leaves the old file as it was. The temporary file is a hidden sibling
// ".{name}.{random}.tmp" in the target's folder (created exclusively, 0666 as reduced by the
// umask, or with the mode of the file it replaces); commit() flushes it to the disk and renames
// it over the target, and a replacement dropped without commit removes it. create() replaces a
// symbolic link's target, not the link; an existing file that cannot be opened for writing is
// refused with that error. The target's folder must exist.
class ReplacementFile {
  public:
    static Result<ReplacementFile> create(const std::filesystem::path& target,
                                          Location where = std::source_location::current());
    // As create(), for a file in a folder that may come from elsewhere: a symbolic link, FIFO or
    // device at `target` is replaced itself and never opened, so what it names stays untouched;
    // the new file gets 0666 as reduced by the umask unless it replaces a regular file.
    static Result<ReplacementFile> create_without_following(
        const std::filesystem::path& target, Location where = std::source_location::current());
    // As create(), the new file readable and writable by its owner only (0600) from its
    // creation whatever the old one's mode, for files that hold secrets.
    static Result<ReplacementFile> create_private(const std::filesystem::path& target,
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
    enum class AtLink { ReplaceTarget, ReplaceLink };
    static Result<ReplacementFile> create_with_mode(const std::filesystem::path& target,
                                                    mode_t mode, bool keep_existing_mode,
                                                    AtLink at_link, Location where);
    ReplacementFile(std::filesystem::path target, std::filesystem::path temporary)
        : target_(std::move(target)), temporary_(std::move(temporary)) {}

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool pending_ = true;
};

// Replaces the file at `target` with `bytes` through a ReplacementFile.
Result<void> replace_file_contents(const std::filesystem::path& target, std::string_view bytes,
                                   Location where = std::source_location::current());
// The same through ReplacementFile::create_without_following().
Result<void> replace_file_contents_without_following(
    const std::filesystem::path& target, std::string_view bytes,
    Location where = std::source_location::current());
// The same through ReplacementFile::create_private().
Result<void> replace_private_file_contents(const std::filesystem::path& target,
                                           std::string_view bytes,
                                           Location where = std::source_location::current());

}  // namespace razuvod
