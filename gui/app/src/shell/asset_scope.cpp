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

bool is_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), file.begin(), file.end()).first ==
           folder.end();
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view encoded) {
    std::string text;
    text.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            if (i + 2 >= encoded.size())
                return std::nullopt;
            auto high = hex_digit(encoded[i + 1]);
            auto low = hex_digit(encoded[i + 2]);
            if (!high || !low)
                return std::nullopt;
            c = static_cast<char>(*high * 16 + *low);
            i += 2;
        }
        if (c == '\0')
            return std::nullopt;
        text.push_back(c);
    }
    return text;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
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
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
        folders_.push_back(std::move(folder));
}

std::vector<std::filesystem::path> AssetScope::entries() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

std::optional<std::filesystem::path> AssetScope::resolve(std::string_view encoded_path) const {
    auto decoded = percent_decode(encoded_path);
    if (!decoded || !decoded->starts_with('/'))
        return std::nullopt;
    auto file = real_path(*decoded);
    if (!file)
        return std::nullopt;
    struct stat info {};
    if (stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    // The entries are resolved on every request, as a folder may appear or its links change
    // after it was allowed; that filesystem work happens on a copy, outside the lock.
    for (const auto& folder : entries()) {
        // A folder that does not exist (yet) allows nothing.
        auto real_folder = real_path(folder);
        if (real_folder && is_inside(*file, *real_folder))
            return file;
    }
    return std::nullopt;
}

}  // namespace razuvod::app::shell
