/*
 * Finds the text of a prompt template and writes the editable starting set to disk. Resolution
 * copies the list of runtime roots, tries the files under each, then falls back to built-in
 * model-specific text and last to the caller's default. Seeding copies selected built-in trees
 * into a directory that has no templates path yet. The root list is the only state that changes,
 * and a mutex guards it; files are read anew on each resolution.
 */
#include "llm/template_resolver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "error_stack/intake.hpp"
#include "file/write_text_file.hpp"
#include "foreign/io_error.hpp"
#include "llm/built_in_templates.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TEXT_ONLY = "{{ text }}";

// The built-in trees that seeding copies into DIR/templates, in the order they are written.
constexpr std::array<std::string_view, 3> SEEDED_TREES{"summary/", "rag/", "model_specific/"};

// `paths` may be read or changed only while `mutex` is held.
struct RuntimeRoots {
    std::mutex mutex;
    std::vector<fs::path> paths;
};

// Never destroyed, so a resolution on a late thread still finds it while the process exits.
RuntimeRoots& runtime_roots() {
    static RuntimeRoots* const roots = new RuntimeRoots;
    return *roots;
}

// Where the built-in default of each template name comes from: a built-in file, that file
// without its final line feed, or a fixed text.
struct DefaultSource {
    std::string_view name;
    std::string_view file;
    std::string_view text = {};
    bool strip_final_line_feed = false;
};

// An entry with neither file nor text, such as the proofreading assistant prefix, has the empty
// text as its default, which differs from a name that is not listed. Files under "defaults/" lie
// outside the seeded trees, so they are not copied to disk.
constexpr std::array<DefaultSource, 12> DEFAULTS{{
    {"summary/transcript_default_system.txt", "summary/transcript_default_system.txt"},
    {"summary/transcript_default_user.txt", {}, TEXT_ONLY},
    {"summary/transcript_default_assistant_prefix.txt",
     "summary/transcript_default_assistant_prefix.txt",
     {},
     true},
    {"summary/multiple_default_system.txt", "summary/multiple_default_system.txt"},
    {"summary/multiple_default_user.txt", {}, TEXT_ONLY},
    {"summary/multiple_default_assistant_prefix.txt",
     "summary/multiple_default_assistant_prefix.txt",
     {},
     true},
    {"proofread/transcript_default_system.txt", "defaults/proofread/transcript_default_system.txt"},
    {"proofread/transcript_default_user.txt", "defaults/proofread/transcript_default_user.txt"},
    {"proofread/transcript_default_assistant_prefix.txt", {}, {}},
    {"select_best_match_term/default_system.txt",
     "defaults/select_best_match_term/default_system.txt"},
    {"select_best_match_term/default_user.txt", "defaults/select_best_match_term/default_user.txt"},
    {"rag/chat_answer_user.txt", "rag/chat_answer_user.txt"},
}};

Result<std::string> read_utf8_file(const fs::path& path, Location where) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    std::string text;
    std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A signal can interrupt the read before any data arrives; that is no failure, so the read
        // is repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // The error is captured before close, which may overwrite errno.
            const IoError error = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(to_error_stack(error, where));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    // Read-only: a failing close loses nothing.
    ::close(fd);
    // Checked on the whole text, because a character of several bytes can straddle two 8192-byte
    // reads.
    if (!utf8::is_valid(text)) {
        return std::unexpected(
            to_error_stack(IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                                   "stream did not contain valid UTF-8"),
                           where));
    }
    return text;
}

bool is_file(const fs::path& path) {
    std::error_code ignored;
    // A status error counts as "no file", so resolution moves on to the next candidate instead of
    // failing.
    return fs::is_regular_file(path, ignored);
}

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so a torn write
// never leaves a template that looks complete.
Result<void> write_file_replacing(const fs::path& path, std::string_view bytes, Location where) {
    fs::path temporary = path;
    // The suffix is appended to the file name, so "a.txt" becomes "a.txt.tmp" in the same
    // directory. That keeps both names on one file system, which a rename requires.
    temporary += ".tmp";
    if (auto written = write_all_utf8_bom_with_os_default_sync(temporary, bytes, where); !written) {
        std::error_code ignored;
        // The result of the removal is ignored so that the write error is the one returned.
        fs::remove(temporary, ignored);
        return written;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return std::unexpected(to_error_stack(error, where));
    }
    return {};
}

Result<void> create_directories(const fs::path& path, Location where) {
    std::error_code error;
    // A directory that already exists is no error, so seeding can call this for the same parent
    // again and again.
    fs::create_directories(path, error);
    if (error) {
        return std::unexpected(to_error_stack(error, where));
    }
    return {};
}

}  // namespace

void set_runtime_template_root(fs::path path) {
    RuntimeRoots& roots = runtime_roots();
    std::lock_guard lock(roots.mutex);
    // Clearing and adding happen under one lock, so another thread never sees the list empty in
    // between.
    roots.paths.clear();
    roots.paths.push_back(std::move(path));
}

std::vector<fs::path> runtime_template_roots() {
    RuntimeRoots& roots = runtime_roots();
    std::lock_guard lock(roots.mutex);
    // The copy is made under the lock, and callers then read files without holding it.
    return roots.paths;
}

Result<void> seed_templates_if_absent(const fs::path& directory, Location where) {
    const fs::path templates = directory / "templates";
    std::error_code unknown;
    if (fs::exists(templates, unknown)) {
        return {};
    }
    for (const std::string_view tree : SEEDED_TREES) {
        // The first call also creates the templates directory itself, which makes every later
        // seeding return early. A tree gets its directory even when no built-in file belongs to
        // it.
        RZ_TRY_AT(where, create_directories(templates / tree, where));
        for (const BuiltInTemplateFile& file : built_in_template_files()) {
            // The tree names end in a slash, so "rag/" matches "rag/chat_answer_user.txt" but not
            // a path such as "rag_other/x.txt".
            if (!file.path.starts_with(tree)) {
                continue;
            }
            const fs::path target = templates / file.path;
            RZ_TRY_AT(where, create_directories(target.parent_path(), where));
            RZ_TRY_AT(where, write_file_replacing(target, file.bytes, where));
        }
    }
    return {};
}

std::optional<std::string> embedded_model_specific_template(std::string_view model,
                                                            std::string_view name) {
    std::string path = "model_specific/";
    path.append(model).append("/").append(name);
    const auto bytes = built_in_template_file(path);
    // Built-in bytes that are not valid UTF-8 count as absent, so resolution goes on to the
    // default text.
    if (!bytes || !utf8::is_valid(*bytes)) {
        return std::nullopt;
    }
    return std::string(*bytes);
}

std::optional<std::string> built_in_default_template(std::string_view name) {
    for (const DefaultSource& source : DEFAULTS) {
        if (source.name != name) {
            continue;
        }
        if (source.file.empty()) {
            return std::string(source.text);
        }
        // A listed file that is not among the built-in ones gives the empty text, not "no
        // default".
        std::string_view bytes = built_in_template_file(source.file).value_or("");
        // Removes one line feed at most: "Answer:\n\n" keeps its first.
        if (source.strip_final_line_feed && bytes.ends_with('\n')) {
            bytes.remove_suffix(1);
        }
        return std::string(bytes);
    }
    return std::nullopt;
}

Result<std::string> resolve_template_or_default(std::string_view model, std::string_view name,
                                                std::string_view default_text, Location where) {
    for (const fs::path& root : runtime_template_roots()) {
        // Roots form the outer loop, so a shared file in an earlier root wins over a
        // model-specific one in a later root. A shared file also wins over built-in model-specific
        // text.
        for (const fs::path& candidate : {root / "model_specific" / model / name, root / name}) {
            if (is_file(candidate)) {
                // The first regular file settles the result, even when it is empty: its empty text
                // is returned and `default_text` is not used.
                return read_utf8_file(candidate, where);
            }
        }
    }
    if (auto built_in = embedded_model_specific_template(model, name)) {
        return std::move(*built_in);
    }
    return std::string(default_text);
}

}  // namespace razuvod::engine::llm
