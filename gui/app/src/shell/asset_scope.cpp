/*
 * Decides which files the page may load. AssetScope keeps two lists under one mutex: paths allowed
 * whole, and folders allowed for their documents only. resolve decodes the requested path,
 * resolves its links, requires a regular file and then compares it with the entries, which are
 * resolved at that moment too. Both sides are thus real paths when compared, and a failure to
 * decode or resolve the request gives no file.
 */
#include "shell/asset_scope.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace razuvod::app::shell {
namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// Matches when the folder's components are used up: "/a/images/x.png" is inside "/a/images",
// "/a/images2/x.png" is not. Equal paths match as well, which is how a single allowed file works.
bool is_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), file.begin(), file.end()).first ==
           folder.end();
}

// The second text must already be lower case, since only the first is folded.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

void add_once(std::vector<std::filesystem::path>& entries, std::filesystem::path path) {
    if (std::find(entries.begin(), entries.end(), path) == entries.end())
        entries.push_back(std::move(path));
}

// Whether the resolved file lies inside one of the folders, each resolved now: a folder may
// appear or its links change after it was allowed. A folder that does not exist allows nothing.
template <class Accepts>
bool inside_any(const std::filesystem::path& file,
                const std::vector<std::filesystem::path>& folders, Accepts accepts) {
    for (const auto& folder : folders) {
        auto real_folder = real_path(folder);
        if (real_folder && is_inside(file, *real_folder) && accepts(*real_folder))
            return true;
    }
    return false;
}

}  // namespace

bool is_loadable_document(const std::filesystem::path& file, const std::filesystem::path& folder) {
    constexpr std::string_view DOCUMENT_EXTENSIONS[] = {".txt", ".md", ".pdf", ".docx"};
    const std::string extension = file.extension().string();
    if (std::ranges::none_of(DOCUMENT_EXTENSIONS, [&](std::string_view wanted) {
            return equals_ascii_lower(extension, wanted);
        }))
        return false;
    // The folders below the allowed one are checked, not the file name: "notes/.razuvod_rag/a.md"
    // has the parent "notes/.razuvod_rag" and is refused.
    const std::filesystem::path below = file.lexically_relative(folder);
    return std::ranges::none_of(below.parent_path(),
                                [](const auto& part) { return part == ".razuvod_rag"; });
}

std::optional<std::string> percent_decode(std::string_view encoded) {
    std::string text;
    text.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // An escape needs two more characters: "%4" ends too early and fails, while "%41"
            // gives 4 * 16 + 1 = 65, the letter "A".
            if (i + 2 >= encoded.size())
                return std::nullopt;
            auto high = hex_digit(encoded[i + 1]);
            auto low = hex_digit(encoded[i + 2]);
            if (!high || !low)
                return std::nullopt;
            c = static_cast<char>(*high * 16 + *low);
            i += 2;
        }
        // A NUL, escaped or not, would end the path early in the C calls that take it.
        if (c == '\0')
            return std::nullopt;
        text.push_back(c);
    }
    return text;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates its result with malloc, so it must be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::filesystem::path(resolved.get());
}

std::filesystem::path chat_images_folder(const std::filesystem::path& data_folder) {
    return data_folder / "rag_chat" / "images";
}

void AssetScope::allow(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    add_once(folders_, std::move(folder));
}

void AssetScope::allow_documents(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    add_once(document_folders_, std::move(folder));
}

// Gives a copy made under the lock, so a caller can walk it while other threads add paths.
std::vector<std::filesystem::path> AssetScope::entries() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

std::vector<std::filesystem::path> AssetScope::document_entries() const {
    std::lock_guard lock(mutex_);
    return document_folders_;
}

std::optional<std::filesystem::path> AssetScope::resolve(std::string_view encoded_path) const {
    auto decoded = percent_decode(encoded_path);
    // A relative path would be resolved against the working directory, so it is refused.
    if (!decoded || !decoded->starts_with('/'))
        return std::nullopt;
    auto file = real_path(*decoded);
    if (!file)
        return std::nullopt;
    struct stat info {};
    if (stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    // The filesystem work of resolving the entries happens on copies, outside the lock.
    if (inside_any(*file, entries(), [](const auto&) { return true; }) ||
        inside_any(*file, document_entries(),
                   [&](const auto& folder) { return is_loadable_document(*file, folder); }))
        return file;
    return std::nullopt;
}

}  // namespace razuvod::app::shell
