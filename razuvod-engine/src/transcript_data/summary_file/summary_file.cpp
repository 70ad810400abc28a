/*
 * Saves one summary as a Markdown file and a plain-text file below a base folder.
 * write_summary_files derives both base paths, converts the text, creates the folders, and then
 * resolves each path either to the newest existing variant or to a newly reserved name. Only when
 * both names are settled does it start the two writes, and it waits for both before reporting an
 * error.
 */
#include "transcript_data/summary_file/summary_file.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include "error_stack/intake.hpp"
#include "file/write_text_file.hpp"
#include "foreign/io_error.hpp"
#include "util/file/unique_file_path.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t MAX_VARIANT_STEPS = 5000;

// lstat does not follow links, so a dangling symbolic link still counts as a taken name. Every
// lstat failure, not just a missing entry, reads as absent.
bool entry_exists(const fs::path& path) {
    struct stat metadata {};
    return ::lstat(path.c_str(), &metadata) == 0;
}

std::string whole_minutes(double seconds) {
    // Rounds down to the minute: 119.9 seconds gives "1".
    return std::to_string(static_cast<std::int64_t>(std::floor(seconds / 60.0)));
}

Result<void> create_folder_of(const fs::path& file) {
    std::error_code error;
    // A folder that already exists is not an error, so repeated saves pass through here.
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error)));
    }
    return {};
}

// The two branches differ on disk: the overwrite branch only looks names up, while the other one
// reserves its name by creating an empty file.
Result<fs::path> resolve(const fs::path& path, bool overwrite_latest) {
    if (overwrite_latest) {
        return latest_existing_variant(path);
    }
    return create_unique_file(path);
}

}  // namespace

std::pair<fs::path, fs::path> summary_file_paths(const fs::path& base,
                                                 const TranscriptSummaryV1& summary) {
    const fs::path folder = base / "summary";
    if (summary.is_final) {
        return {folder / "summary.md", folder / "summary.txt"};
    }
    // A section from 600 to 1230 seconds gets the stem "summary_10min-20min". Sections that round
    // to the same minutes share a stem and so belong to the same chain.
    const std::string stem = "summary_" + whole_minutes(summary.global_start) + "min-" +
                             whole_minutes(summary.global_end) + "min";
    return {folder / "markdown" / (stem + ".md"), folder / "text" / (stem + ".txt")};
}

fs::path latest_existing_variant(const fs::path& path) {
    if (!path.has_extension() || !entry_exists(path)) {
        return path;
    }
    fs::path current = path;
    // Each candidate is built from the previous name, not from the base: summary.md, summary_1.md,
    // summary_1_2.md. The first missing link ends the walk, so variants beyond a gap are not
    // found.
    for (std::uint32_t number = 1; number <= MAX_VARIANT_STEPS; ++number) {
        if (current.stem().empty()) {
            break;
        }
        fs::path candidate = numbered_variant(current, number);
        if (!entry_exists(candidate)) {
            break;
        }
        current = std::move(candidate);
    }
    return current;
}

Result<void> write_summary_files(const fs::path& base, const TranscriptSummaryV1& summary,
                                 bool overwrite_latest, Location where) {
    const auto [markdown_base, text_base] = summary_file_paths(base, summary);
    // Converted before anything is created, so a text the parser refuses leaves no empty file.
    std::string plain_text = RZ_TRY_AT(where, summary.get_plain_text());
    RZ_TRY_AT(where, create_folder_of(markdown_base));
    RZ_TRY_AT(where, create_folder_of(text_base));
    fs::path markdown_path = RZ_TRY_AT(where, resolve(markdown_base, overwrite_latest));
    Result<fs::path> text_path = resolve(text_base, overwrite_latest);
    if (!text_path) {
        // The Markdown name was reserved as an empty file; it would stay behind with nothing in it.
        if (!overwrite_latest) {
            // A failed removal is dropped on purpose, so the caller sees the error that stopped
            // the save.
            std::error_code ignored;
            fs::remove(markdown_path, ignored);
        }
        return add_caller(Result<void>(std::unexpected(std::move(text_path.error()))), where);
    }

    PendingFileWrite markdown_write =
        write_all_utf8_bom_with_os_default(std::move(markdown_path), summary.summary);
    PendingFileWrite text_write =
        write_all_utf8_bom_with_os_default(*std::move(text_path), std::move(plain_text));
    // Both results are collected before either is examined, so a failed Markdown write does not
    // cut short the wait for the text write.
    Result<void> markdown_written = markdown_write.wait(where);
    Result<void> text_written = text_write.wait(where);
    if (!markdown_written) {
        return markdown_written;
    }
    return text_written;
}

}  // namespace razuvod::engine
