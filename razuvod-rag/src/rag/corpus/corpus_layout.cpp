/*
 * Keeps track of whether a corpus folder on disk has the current layout. A version file inside the
 * folder is compared with the version the program expects, and marking the folder writes that
 * version, so marking belongs after the content has been brought up to date. Both marking and
 * checking first refuse a folder path that is a symbolic link or a plain file. Callers pass their
 * source location along for the error reports.
 */
#include "rag/corpus/corpus_layout.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "json/read_text.hpp"
#include "rag/corpus/json_file.hpp"

namespace razuvod::rag::corpus {

namespace fs = std::filesystem;

fs::path corpus_folder(const fs::path& root) {
    return root / CORPUS_FOLDER;
}

Result<void> create_folders(const fs::path& folder, Location where) {
    std::error_code code;
    // A folder that already exists is not an error.
    fs::create_directories(folder, code);
    if (code) {
        return std::unexpected(to_error_stack(IoError(code), where));
    }
    return {};
}

Result<void> require_real_folder(const fs::path& folder, Location where) {
    struct stat info {};
    // lstat does not follow a final symbolic link, so a link to a folder fails the S_ISDIR test
    // below; stat would let it through.
    if (::lstat(folder.c_str(), &info) != 0) {
        // Absence is accepted: there is nothing in the way yet.
        if (errno == ENOENT) {
            return {};
        }
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(to_error_stack(
            IoError(std::make_error_code(std::errc::not_a_directory),
                    "not a real folder: " + folder.string()),
            where));
    }
    return {};
}

Result<std::optional<CorpusLayoutVersion>> read_layout_version(const fs::path& path,
                                                               Location where) {
    const std::optional<std::string> text = RZ_TRY_AT(where, read_text_if_exists(path));
    // A missing file gives none, as an unparsable one does, while a failed read is passed on as an
    // error.
    if (!text) {
        return std::nullopt;
    }
    // An unparsable file is an outdated corpus, not a failure: it is rebuilt.
    json::ReadResult<CorpusLayoutVersion> version = json::read_text<CorpusLayoutVersion>(*text);
    if (!version) {
        return std::nullopt;
    }
    return *version;
}

Result<void> write_layout_version(const fs::path& path, Location where) {
    RZ_TRY_AT(where, write_json_file_if_changed(path, CURRENT_LAYOUT_VERSION));
    return {};
}

Result<void> mark_corpus_layout_current(const fs::path& root, Location where) {
    RZ_TRY_AT(where, require_real_folder(corpus_folder(root)));
    RZ_TRY_AT(where, write_layout_version(corpus_folder(root) / LAYOUT_VERSION_FILE));
    return {};
}

Result<bool> corpus_needs_reindex(const fs::path& root, Location where) {
    const fs::path folder = corpus_folder(root);
    RZ_TRY_AT(where, require_real_folder(folder));
    std::error_code code;
    // Without a folder there is no old content to rebuild.
    if (!fs::exists(folder, code)) {
        return false;
    }
    const std::optional<CorpusLayoutVersion> version =
        RZ_TRY_AT(where, read_layout_version(folder / LAYOUT_VERSION_FILE));
    // None differs from every version, so a missing or unreadable version asks for a reindex, as
    // does a newer one.
    return version != CURRENT_LAYOUT_VERSION;
}

}  // namespace razuvod::rag::corpus
