/*
 * Extracts one folder of a zip archive to a local path so that the target appears complete or not
 * at all. Members are filtered by name, written into a sibling ".unpacking" folder and given their
 * permissions; a final rename puts that folder in place. A guard deletes the working folder on any
 * earlier return. Member names pass through member_path before they touch the file system, and
 * progress is sent for each member, skipped ones included.
 */
#include "model/unpack_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "file/file_descriptor.hpp"
#include "file/zip_error.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "model/download_progress.hpp"
#include "model/log_target.hpp"

namespace razuvod::app::model {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t COPY_BUFFER_SIZE = 1024 * 1024;

// Removes the folder on every way out unless released.
class FolderGuard {
  public:
    explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        // An empty path means released. Errors are dropped because a destructor has no way to
        // report them.
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }
    void release() { folder_.clear(); }

  private:
    fs::path folder_;
};

// The member's permission bits when the archive was made on a Unix system.
std::optional<mode_t> unix_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX) {
        return std::nullopt;
    }
    // Unix archives keep the whole st_mode in the upper 16 bits, file type included: 0x81A40000
    // gives 0100644, a regular file with mode 0644. The type bits are what lets the caller
    // recognise symbolic links.
    return static_cast<mode_t>(attributes >> 16);
}

Result<void> copy_member(zip_t* archive, zip_uint64_t index, const fs::path& output,
                         Location where) {
    ZipFile member(zip_fopen_index(archive, index, 0));
    if (!member) {
        // An open failure is recorded on the archive, while a read failure below is recorded on
        // the member, hence the two different error sources.
        return std::unexpected(zip_failure("zip_fopen_index", zip_get_error(archive), where));
    }
    // O_TRUNC lets a later member with the same path replace an earlier one. O_NOFOLLOW makes the
    // open fail if the last component is a symbolic link.
    const FileDescriptor file(
        ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.is_open()) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    std::vector<char> buffer(COPY_BUFFER_SIZE);
    while (true) {
        const zip_int64_t count = zip_fread(member.get(), buffer.data(), buffer.size());
        if (count < 0) {
            return std::unexpected(
                zip_failure("zip_fread", zip_file_get_error(member.get()), where));
        }
        if (count == 0) {
            break;
        }
        RZ_TRY_AT(where, write_all(file, std::string_view(buffer.data(),
                                                          static_cast<std::size_t>(count))));
    }
    return {};
}

// Compares whole components, so the head "model" matches "model/a.bin" but not "model-old/a.bin".
// An empty head matches everything.
bool starts_with_parts(const std::vector<std::string>& path, const std::vector<std::string>& head) {
    return path.size() >= head.size() && std::equal(head.begin(), head.end(), path.begin());
}

}  // namespace

// Splits a stored name into plain components, or returns null for an absolute name or one with
// ".." anywhere in it. Empty and "." components are dropped, so "a//./b/" gives {"a", "b"}.
// Joining the result to a folder therefore cannot climb out of it.
std::optional<std::vector<std::string>> member_path(std::string_view stored_name) {
    if (stored_name.starts_with('/')) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` admits one last round at the end of the text: for "a/" it sees an empty component at 2,
    // drops it, and ends with start at 3.
    while (start <= stored_name.size()) {
        std::size_t end = stored_name.find('/', start);
        if (end == std::string_view::npos) {
            end = stored_name.size();
        }
        const std::string_view part = stored_name.substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

Result<void> unpack_archive(const fs::path& archive_path, const models::HfHubFile& entry,
                            const fs::path& local_path, const AppHandle& app) {
    const Location where = std::source_location::current();
    int open_error = 0;
    ZipArchive archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &open_error));
    if (!archive) {
        // Without an archive object there is only the integer code, so a temporary zip_error_t
        // carries it. The failure is built before zip_error_fini releases that object.
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        ErrorStack failure = zip_failure("zip_open", &error, where);
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    send_download_progress(entry.local_name, "解凍中...", false, app, 0.0f);
    if (!entry.unzip_source_path) {
        return fail(Error::other(
            fmt::format("Missing unzip source path for model file: {}", entry.local_name)));
    }
    // A source path that member_path rejects, or one with no real components such as ".", becomes
    // an empty list, and then the whole archive is taken.
    const std::vector<std::string> source =
        member_path(*entry.unzip_source_path).value_or(std::vector<std::string>{});

    fs::path folder = local_path;
    // Appended to the name rather than joined as a child: "models/x" gives "models/x.unpacking".
    // Being siblings, both normally lie on one file system, which the closing rename needs.
    folder += ".unpacking";
    std::error_code error;
    // Clears what an interrupted run may have left, so old files cannot mix with the new ones.
    fs::remove_all(folder, error);
    // create_directory returns false without an error when the folder already exists, so that case
    // gets an error code of its own below. It does not create parents: the parent of local_path
    // must exist.
    if (error || !fs::create_directory(folder, error)) {
        return std::unexpected(
            to_error_stack(error ? error : std::make_error_code(std::errc::file_exists)));
    }
    // Armed only after the folder was created by this call.
    FolderGuard guard(folder);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Sent before the member is handled: with 4 members the fractions are 0.25, 0.5, 0.75 and
        // 1.
        send_download_progress(entry.local_name, fmt::format("解凍中 {} / {}", i + 1, count), false,
                               app, static_cast<float>(i + 1) / static_cast<float>(count));
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (raw_name == nullptr) {
            return std::unexpected(
                zip_failure("zip_get_name", zip_get_error(archive.get()), where));
        }
        const std::string_view stored_name = raw_name;
        const auto parts = member_path(stored_name);
        if (!parts || !starts_with_parts(*parts, source)) {
            RZ_DEBUG(LOG_TARGET, "Skipped archive member \"{}\"", stored_name);
            continue;
        }
        const std::optional<mode_t> mode = unix_mode(archive.get(), index);
        // No links are created, so a later member cannot be written through one to a place outside
        // the working folder.
        if (mode && S_ISLNK(*mode)) {
            RZ_WARN(LOG_TARGET, "Skipped symbolic link in archive \"{}\"", stored_name);
            continue;
        }
        fs::path output = folder;
        // Drops the source components: with source "pkg/model", the member "pkg/model/sub/a.bin"
        // lands at "sub/a.bin" in the working folder.
        for (auto part = parts->begin() + static_cast<std::ptrdiff_t>(source.size());
             part != parts->end(); ++part) {
            output /= *part;
        }
        // Tested on the stored name, because member_path has already dropped the trailing slash
        // that marks a folder.
        const bool is_folder = stored_name.ends_with('/');
        if (is_folder) {
            RZ_DEBUG(LOG_TARGET, "File extracted from \"{}\"", stored_name);
            fs::create_directories(output, error);
            if (error) {
                return std::unexpected(to_error_stack(error));
            }
        } else {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
                return std::unexpected(
                    zip_failure("zip_stat_index", zip_get_error(archive.get()), where));
            }
            RZ_DEBUG(LOG_TARGET, "File extracted from \"{}\" ({} bytes)", stored_name, stat.size);
            // An archive need not list a folder before its files, or at all.
            fs::create_directories(output.parent_path(), error);
            if (error) {
                return std::unexpected(to_error_stack(error));
            }
            RZ_TRY(copy_member(archive.get(), index, output, where));
        }
        if (mode) {
            // The owner always keeps access, so later members can still be written into a folder
            // and the tree can be removed: a folder stored as 0555 becomes 0755, a file stored as
            // 0444 becomes 0644. The 0777 mask drops the set-ID and sticky bits.
            const mode_t kept = is_folder ? S_IRWXU : (S_IRUSR | S_IWUSR);
            if (::chmod(output.c_str(), (*mode & 0777) | kept) != 0) {
                return std::unexpected(to_error_stack(IoError::last_os_error(), where));
            }
        }
    }
    // The target must be absent or an empty folder; rename fails on a folder with contents, and
    // the guard then removes the unpacked files.
    if (::rename(folder.c_str(), local_path.c_str()) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    guard.release();
    return {};
}

}  // namespace razuvod::app::model
