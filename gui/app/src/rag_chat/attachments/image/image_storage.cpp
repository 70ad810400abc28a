/*
 * Stores copies of chat images below the images folder, checks them and deletes them again.
 * Storing validates the whole list, then copies file by file and returns records naming the
 * copies; a later check confirms that such records still point into the pending folder. Both that
 * check and the deletion make paths canonical and compare them with lies_in before accepting them.
 * The last four functions run these steps on the blocking pool, so they take their arguments by
 * value and move them into the task. Nothing is remembered between calls except the files
 * themselves.
 */
#include "rag_chat/attachments/image/image_storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "env/data_dir.hpp"
#include "error/error.hpp"
#include "foreign/io_error.hpp"
#include "initialize/debug_path.hpp"
#include "log/log.hpp"
#include "shell/asset_scope.hpp"
#include "utf8/utf8.hpp"
#include "util/id/random_uuid.hpp"

namespace razuvod::app::rag_chat::attachments::image {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view IMAGE_STORAGE_LOG_TARGET = "razuvod_lib::rag_chat::attachments::image";
constexpr std::size_t MAX_ID_BYTES = 128;
constexpr std::array<std::string_view, 4> ACCEPTED_EXTENSIONS = {"png", "jpg", "gif", "jpeg"};

// The ranges are spelled out in ASCII, so the result does not depend on the locale, and a byte of
// a multi-byte character is refused.
bool is_valid_id(std::string_view id) {
    return !id.empty() && id.size() <= MAX_ID_BYTES &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}

// The lower-cased extension when it is one of the accepted ones.
std::optional<std::string> accepted_extension(const fs::path& path) {
    // The extension comes with its dot: "a.PNG" gives ".PNG" and ends as "png". A name without an
    // extension gives an empty string and "a." gives just ".", so the size test below refuses both
    // before the dot is cut off.
    const std::string dotted = path.extension().string();
    if (dotted.size() < 2 || !utf8::is_valid(dotted)) {
        return std::nullopt;
    }
    std::string extension = dotted.substr(1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (std::find(ACCEPTED_EXTENSIONS.begin(), ACCEPTED_EXTENSIONS.end(), extension) ==
        ACCEPTED_EXTENSIONS.end()) {
        return std::nullopt;
    }
    return extension;
}

// Returning the bare unexpected lets functions with different Result types use the same refusal.
std::unexpected<ErrorStack> refuse(std::string message, Location where) {
    return fail(Error::display_to_user(std::move(message)), where);
}

ErrorStack io_failure(std::error_code code, std::string what, Location where) {
    return to_error_stack(IoError(code, std::move(what)), where);
}

// Has to be called before another system call can overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// A descriptor closed when it goes.
struct FileDescriptor {
    // A negative value means that open failed, and the destructor then has nothing to close.
    int fd = -1;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Streams `source` into the new file `destination`; the destination is never one that
// existed before (O_EXCL) nor a link (O_NOFOLLOW). A failure after the destination was
// created removes it again.
Result<void> copy_file_to_new(const fs::path& source, const fs::path& destination, Location where) {
    const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        return std::unexpected(
            io_failure(last_error(), "cannot open " + debug_path(source), where));
    }
    // The mode 0666 is narrowed by the process umask. If the name already exists, open fails here,
    // before the cleanup lambda is defined, so a file this call did not create is not removed.
    const FileDescriptor out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.fd < 0) {
        return std::unexpected(
            io_failure(last_error(), "cannot create " + debug_path(destination), where));
    }
    // Used once the destination exists. The error code is saved first because fs::remove makes
    // system calls of its own, and its result is ignored so that the original failure is the one
    // reported. The file can be unlinked while `out` is still open.
    const auto failed = [&](std::string what) -> std::unexpected<ErrorStack> {
        const std::error_code code = last_error();
        std::error_code ignored;
        fs::remove(destination, ignored);
        return std::unexpected(io_failure(code, std::move(what), where));
    };
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        const ssize_t read = ::read(in.fd, buffer.data(), buffer.size());
        if (read < 0) {
            // A signal interrupted the call before any data arrived, so the read is simply
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            return failed("cannot read " + debug_path(source));
        }
        // Zero bytes mean the end of the file; an empty source therefore leaves an empty copy and
        // succeeds.
        if (read == 0) {
            break;
        }
        // One write may accept fewer bytes than offered. With 65536 bytes read and 40000 accepted,
        // the next round starts at offset 40000 and offers the remaining 25536.
        for (ssize_t written = 0; written < read;) {
            const ssize_t n =
                ::write(out.fd, buffer.data() + written, static_cast<std::size_t>(read - written));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return failed("cannot write " + debug_path(destination));
            }
            written += n;
        }
    }
    return {};
}

// One image that passed validation, with the extension its copy gets.
struct CheckedImage {
    // Points into the vector given to validate, which must stay alive and unchanged while the
    // checked images are in use.
    const RagImageAttachment* record;
    std::string extension;
};

// Reads file metadata but writes nothing. The first image that breaks a rule ends the check, and
// the result keeps the input order.
Result<std::vector<CheckedImage>> validate(const std::vector<RagImageAttachment>& attachments,
                                           Location where) {
    if (attachments.size() > MAX_IMAGES) {
        return refuse(fmt::format("画像は最大{}枚まで添付できます。", MAX_IMAGES), where);
    }
    std::vector<CheckedImage> checked;
    std::uint64_t total = 0;
    for (const RagImageAttachment& attachment : attachments) {
        if (!is_valid_id(attachment.id)) {
            return refuse("画像添付IDが不正です。画像を添付し直してください。", where);
        }
        const fs::path source(attachment.storage_path);
        std::error_code code;
        // The error code is not looked at here: a missing path, an unreadable one and a directory
        // all give false and the same message. A symbolic link is followed, so a link to a regular
        // file passes.
        if (!fs::is_regular_file(source, code)) {
            return refuse(fmt::format("添付画像が見つかりません: {}", attachment.name), where);
        }
        std::optional<std::string> extension = accepted_extension(source);
        if (!extension) {
            return refuse(fmt::format("対応していない画像形式です。PNG / JPEG / GIF "
                                      "を使用してください: {}",
                                      attachment.name),
                          where);
        }
        const std::uintmax_t size = fs::file_size(source, code);
        // On failure file_size returns the largest possible value, so the code must be tested
        // before the size is compared, or an I/O error would be reported as an image that is too
        // large.
        if (code) {
            return std::unexpected(
                io_failure(code, "cannot read the size of " + debug_path(source), where));
        }
        if (size > MAX_IMAGE_BYTES) {
            return refuse(fmt::format("画像ファイルは1枚あたり{}MB以下にしてください: {}",
                                      MAX_IMAGE_BYTES / (1024 * 1024), attachment.name),
                          where);
        }
        // Each size added is at most 10 MiB and there are at most 4, so the sum cannot overflow.
        // Images of 9, 9 and 3 MiB pass one by one, but the third brings the total to 21 MiB and
        // is refused; exactly 20 MiB is accepted.
        total += size;
        if (total > MAX_TOTAL_IMAGE_BYTES) {
            return refuse(fmt::format("添付画像の合計サイズは{}MB以下にしてください。",
                                      MAX_TOTAL_IMAGE_BYTES / (1024 * 1024)),
                          where);
        }
        checked.push_back({&attachment, std::move(*extension)});
    }
    return checked;
}

// Whether `path` lies below `folder`, compared by whole components; the folder itself is not
// one of its files.
bool lies_in(const fs::path& path, const fs::path& folder) {
    // The walk stops at the first differing component. For folder "/d/pending", the path
    // "/d/pending/a.png" uses up the folder and leaves "a.png", so it lies inside;
    // "/d/pending2/a.png" differs at "pending2" and does not, although the text starts alike. The
    // comparison does not resolve ".." or links, so both paths must be canonical already.
    auto [folder_end, path_end] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end() && path_end != path.end();
}

}  // namespace

// Builds the path without creating the folder. A failed lookup of the data folder is passed on as
// it is, while a lookup that succeeds without finding one gets its own error.
Result<fs::path> image_storage_dir(Location where) {
    const std::optional<fs::path> data = RZ_TRY_AT(where, env::branch_data_dir());
    if (!data) {
        return fail(Error::app_data_directory_not_found(), where);
    }
    return shell::chat_images_folder(*data);
}

std::string chat_image_folder_name(std::int64_t chat_id) {
    return fmt::format("chat-{}", chat_id);
}

Result<std::vector<RagImageAttachment>> store_image_attachments(
    std::string_view folder, const std::vector<RagImageAttachment>& attachments, Location where) {
    if (attachments.empty()) {
        return std::vector<RagImageAttachment>{};
    }
    // The whole list is validated before the folder is created, so a refusal of the last image
    // leaves no trace of the earlier ones.
    const std::vector<CheckedImage> checked = RZ_TRY_AT(where, validate(attachments, where));

    const fs::path target = RZ_TRY_AT(where, image_storage_dir()) / folder;
    std::error_code code;
    // A folder that already exists is not an error, so the call can be repeated for each batch.
    fs::create_directories(target, code);
    if (code) {
        return std::unexpected(io_failure(code, "cannot create " + debug_path(target), where));
    }
    std::vector<RagImageAttachment> stored;
    for (const CheckedImage& image : checked) {
        // The name is built from a random UUID and the checked extension, so neither the user's
        // file name nor the id reaches the path, and two images with the same name do not collide.
        const fs::path destination =
            target / fmt::format("{}.{}", engine::random_uuid_text(), image.extension);
        auto copied = copy_file_to_new(image.record->storage_path, destination, where);
        if (!copied) {
            // Collects the copies finished before the failure. The failed one is not in `stored`,
            // since copy_file_to_new has already removed whatever it had created.
            std::vector<std::string> written;
            for (const RagImageAttachment& done : stored) {
                written.push_back(done.storage_path);
            }
            remove_image_paths_under_dir(target, written, "partial copy");
            return std::unexpected(std::move(copied).error());
        }
        stored.push_back({.id = image.record->id,
                          .name = image.record->name,
                          .mime_type = image.record->mime_type,
                          .storage_path = utf8::repaired(destination.native(),
                                                         utf8::IllFormed::MaximalSubpart)});
    }
    return stored;
}

Result<void> require_pending_images(const std::vector<RagImageAttachment>& images, Location where) {
    if (images.empty()) {
        return {};
    }
    std::error_code code;
    // If the pending folder cannot be resolved, `code` stays set and the loop below refuses the
    // first image without resolving it. Otherwise `code` is clear here, and each successful
    // canonical call leaves it clear for the next image.
    const fs::path pending =
        fs::canonical(RZ_TRY_AT(where, image_storage_dir()) / PENDING_FOLDER, code);
    for (const RagImageAttachment& image : images) {
        const fs::path canonical = code ? fs::path() : fs::canonical(image.storage_path, code);
        if (code || !lies_in(canonical, pending)) {
            return refuse(fmt::format("添付画像が見つかりません: {}", image.name), where);
        }
    }
    return {};
}

void remove_image_paths_under_dir(const fs::path& folder, const std::vector<std::string>& paths,
                                  std::string_view label) {
    std::error_code code;
    // Without a resolvable folder no path can lie inside it, so there is nothing to remove.
    const fs::path root = fs::canonical(folder, code);
    if (code) {
        return;
    }
    for (const std::string& path : paths) {
        // Resolving links first means that a link inside the folder is judged by where it leads,
        // not by where it stands.
        const fs::path canonical = fs::canonical(path, code);
        if (code) {
            // A file already gone is the wanted outcome and stays silent. The same holds for a
            // path listed twice, whose second turn finds nothing.
            if (code != std::errc::no_such_file_or_directory) {
                RZ_WARN(IMAGE_STORAGE_LOG_TARGET,
                        log::Fields{{"path", path}, {"error", code.message()}},
                        "Failed to canonicalize RAG chat image path");
            }
            continue;
        }
        if (!lies_in(canonical, root)) {
            continue;
        }
        // remove returns false without an error when the file vanished after it was resolved, so a
        // warning needs a real error code as well.
        if (!fs::remove(canonical, code) && code && code != std::errc::no_such_file_or_directory) {
            RZ_WARN(IMAGE_STORAGE_LOG_TARGET,
                    log::Fields{{"path", canonical.string()},
                                {"label", std::string(label)},
                                {"error", code.message()}},
                    "Failed to remove RAG chat image");
        }
    }
}

// A failure to find the images folder is dropped, because this cleanup has no result to report it
// through.
void remove_pending_image_paths(const std::vector<std::string>& paths) {
    auto images = image_storage_dir();
    if (images) {
        remove_image_paths_under_dir(*images / PENDING_FOLDER, paths, "pending cache");
    }
}

void remove_chat_image_dir_if_empty(std::int64_t chat_id) {
    auto images = image_storage_dir();
    if (!images) {
        return;
    }
    const fs::path folder = *images / chat_image_folder_name(chat_id);
    // rmdir deletes nothing but an empty directory, so testing for emptiness and removing are one
    // step and a file added meanwhile keeps the folder. POSIX allows either ENOTEMPTY or EEXIST
    // for a folder with content; both count as normal, as does a folder that never existed.
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) {
        return;
    }
    RZ_WARN(IMAGE_STORAGE_LOG_TARGET,
            log::Fields{{"path", folder.string()}, {"error", last_error().message()}},
            "Failed to remove empty RAG chat image directory");
}

Result<std::vector<RagImageAttachment>> copy_image_attachments(
    std::string folder, std::vector<RagImageAttachment> attachments) {
    return run_image_io("image copy",
                        [folder = std::move(folder), attachments = std::move(attachments)] {
                            return store_image_attachments(folder, attachments);
                        });
}

// Files that cannot be removed are logged, not returned, so an error here means that the task
// itself did not complete.
Result<void> cleanup_pending_images(std::vector<std::string> paths) {
    return run_image_io("pending image cleanup", [paths = std::move(paths)]() -> Result<void> {
        remove_pending_image_paths(paths);
        return {};
    });
}

Result<void> check_pending_images(std::vector<RagImageAttachment> images) {
    return run_image_io("pending image check",
                        [images = std::move(images)] { return require_pending_images(images); });
}

Result<void> cleanup_chat_images(std::vector<std::string> paths, std::int64_t chat_id) {
    return run_image_io("chat image cleanup",
                        [paths = std::move(paths), chat_id]() -> Result<void> {
                            if (auto images = image_storage_dir()) {
                                // The root is the whole images folder rather than one chat's
                                // folder, so listed copies are removed in whichever subfolder they
                                // lie.
                                remove_image_paths_under_dir(*images, paths, "cache");
                            }
                            // Has to follow the removal of the files, since the folder can go only
                            // once it is empty.
                            remove_chat_image_dir_if_empty(chat_id);
                            return {};
                        });
}

}  // namespace razuvod::app::rag_chat::attachments::image
