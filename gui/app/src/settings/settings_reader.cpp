// Reading "settings.json": through a document tree, or, when the text does not parse as one
// (a number out of range, say), directly from the text (settings/direct_settings_reader.cpp).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "json/reader.hpp"
#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "settings/direct_settings_reader.hpp"
#include "settings/engine_settings.hpp"
#include "settings/settings_fields.hpp"
#include "settings/settings_reader.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app {

namespace {

namespace fs = std::filesystem;
using detail::EXPECTED_ELEMENTS;
using detail::EXPECTED_RECORD;
using detail::SETTINGS_FIELD_COUNT;
using detail::SETTINGS_FIELDS;
using detail::SettingsField;

// Keys of older versions; a file holding one is rewritten without it.
constexpr std::array<std::string_view, 3> LEGACY_KEYS = {"is_vad_enabled", "vad_threshold",
                                                         "transcription_threads"};

// The mark is itself valid UTF-8, so read_text_file lets it through and read_settings_text has to
// look for it.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// What the record holds for a key the file lacks: the default record, except that a missing
// `proofreading` is false and a missing `transcription_lang` empty.
EngineSettings absent_key_record() {
    // Both the tree read and the direct read start from this record, so an absent key means the
    // same on either path.
    EngineSettings settings;
    settings.proofreading = false;
    settings.transcription_lang.clear();
    return settings;
}

// Takes the record as an object or as an array of values by position. For an object the loop
// follows the table and not the file, so unknown keys are passed over and the order of the keys in
// the file has no effect.
json::ReadResult<EngineSettings> read_tree(const json::Tree& tree) {
    EngineSettings settings = absent_key_record();
    if (tree.is_object()) {
        for (const SettingsField& field : SETTINGS_FIELDS) {
            if (const auto member = tree.find(field.key); member != tree.end()) {
                RZ_TRY(field.read(settings, *member));
            }
        }
        return settings;
    }
    if (tree.is_array()) {
        // A shorter array is accepted: the members past its end keep their absent-key values, and
        // [] gives that record unchanged. An array of 26 elements is refused before any of them is
        // read.
        if (tree.size() > SETTINGS_FIELD_COUNT) {
            return std::unexpected(json::invalid_length(tree.size(), EXPECTED_ELEMENTS));
        }
        for (std::size_t i = 0; i < tree.size(); ++i) {
            RZ_TRY(SETTINGS_FIELDS[i].read(settings, tree[i]));
        }
        return settings;
    }
    return std::unexpected(json::invalid_type(json::describe_value(tree), EXPECTED_RECORD));
}

Result<std::string> read_text_file(const fs::path& path) {
    // O_CLOEXEC keeps the descriptor out of programs started while the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // A signal interrupted the call before it read anything, so the same read is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            // Saved first because close() may change errno.
            const int read_errno = errno;
            ::close(fd);
            return std::unexpected(to_error_stack(IoError::from_errno(read_errno)));
        }
        // Only a count of zero is the end of the file; a short read just means another round.
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    // Checked on the whole text, since a character of several bytes may be split between two reads
    // of the buffer.
    if (!utf8::is_valid(text)) {
        return std::unexpected(
            to_error_stack(IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                                   "stream did not contain valid UTF-8")));
    }
    return text;
}

}  // namespace

namespace detail {

json::ReadResult<SettingsText> read_settings_text(std::string_view text) {
    bool rewrite = false;
    // The tree reader would pass over a byte-order mark, which the file never has: such text
    // goes to the direct read, which refuses it.
    auto tree = json::parse(text, {.reject_duplicate_members = false});
    // The lambda gives both ways of reading one result type and one place where an error leaves.
    // It captures by reference because it changes `tree` and `rewrite`.
    EngineSettings settings = RZ_TRY([&]() -> json::ReadResult<EngineSettings> {
        if (!tree || text.starts_with(BYTE_ORDER_MARK)) {
            return read_settings_directly(text, absent_key_record());
        }
        if (tree->is_object()) {
            for (const std::string_view key : LEGACY_KEYS) {
                // erase() stands left of the || so that it runs for each key even when `rewrite`
                // is already true. This changes the tree only; the file loses the keys when load()
                // writes the record.
                rewrite = tree->erase(std::string(key)) > 0 || rewrite;
            }
        }
        return read_tree(*tree);
    }());
    // Runs after either way of reading. Auto and Unknown name no language to translate into, so
    // Japanese replaces them and the file is marked for rewriting.
    if (settings.translate_transcript_to_language == engine::Language::Auto ||
        settings.translate_transcript_to_language == engine::Language::Unknown) {
        settings.translate_transcript_to_language = engine::Language::Japanese;
        rewrite = true;
    }
    return SettingsText{std::move(settings), rewrite};
}

}  // namespace detail

Result<EngineSettings> EngineSettings::load(const fs::path& directory, Location where) {
    const fs::path path = directory / SETTINGS_FILE_NAME;
    struct stat status {};
    // Any failure of stat ends here, not just a missing file, and nothing is written. The record
    // is the plain default one and not absent_key_record(), so a missing file and a file without
    // keys can give different settings.
    if (::stat(path.c_str(), &status) != 0) {
        EngineSettings settings;
        settings.settings_path = path;
        return settings;
    }
    const std::string text = RZ_TRY_AT(where, read_text_file(path));
    auto read = detail::read_settings_text(text);
    if (!read) {
        return std::unexpected(to_error_stack(std::move(read).error(), where));
    }
    EngineSettings settings = std::move(read->settings);
    // The text does not hold the path, so the record gets it here, before write() is called on it.
    settings.settings_path = path;
    if (read->rewrite) {
        // A rewrite that fails also fails the load, although the record was read.
        RZ_TRY_AT(where, settings.write());
    }
    return settings;
}

}  // namespace razuvod::app
