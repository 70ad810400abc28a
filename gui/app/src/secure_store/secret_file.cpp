/*
 * Keeps secrets as base64 text in one JSON file, for use through the backend interface. Each
 * operation reads and checks the whole file first; store and clear then change the list in memory
 * and write it back in full. No state is held between calls except the path, so a change made to
 * the file from outside is seen by the next call.
 */
#include "secure_store/secret_file.hpp"

#include <openssl/evp.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "file/read_file.hpp"
#include "file/replacement_file.hpp"

namespace razuvod::app::secure_store {
namespace {

struct Item {
    std::string service;
    std::string account;
    std::string secret;  // base64
};

// Every started group of three bytes takes four characters: 5 bytes give 4 * ((5 + 2) / 3) = 8.
// EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
std::string encode_base64(const SecretBytes& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                          bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// Gives none for text that is not base64. For "AQI=" the decoder reports 3 bytes, one of them for
// the padding, and the result is the 2 bytes 01 02.
std::optional<SecretBytes> decode_base64(const std::string& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    SecretBytes bytes(text.size() / 4 * 3);
    const int written =
        ::EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
    if (written < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the bytes that padding stands for as zeros.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}

// Always an error, so RZ_TRY around it leaves the calling function at that point.
Result<void> unusable(const std::filesystem::path& path) {
    return fail(Error::other("The secret store file is not usable: " + path.string()));
}

Result<std::vector<Item>> read_items(const std::filesystem::path& path) {
    const std::optional<std::string> text = RZ_TRY(read_file_if_exists(path));
    if (!text) {
        return std::vector<Item>{};
    }
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // fails the check below.
    const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    const auto items = document.is_object() ? document.find("items") : document.end();
    if (!document.is_object() || items == document.end() || !items->is_array()) {
        RZ_TRY(unusable(path));
    }
    std::vector<Item> result;
    for (const auto& item : *items) {
        // Null when the item is not an object, lacks the key or holds something other than a
        // string there.
        const auto text_of = [&](const char* key) -> const nlohmann::json* {
            const auto found = item.is_object() ? item.find(key) : item.end();
            return found != item.end() && found->is_string() ? &*found : nullptr;
        };
        const auto* service = text_of("service");
        const auto* account = text_of("account");
        const auto* secret = text_of("secret");
        // One bad item fails the whole read. Skipping it instead would make the next store or
        // clear write the file back without it.
        if (service == nullptr || account == nullptr || secret == nullptr) {
            RZ_TRY(unusable(path));
        }
        result.push_back(
            {service->get<std::string>(), account->get<std::string>(), secret->get<std::string>()});
    }
    return result;
}

Result<void> write_items(const std::filesystem::path& path, const std::vector<Item>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
        list.push_back(
            {{"service", item.service}, {"account", item.account}, {"secret", item.secret}});
    }
    return replace_private_file_contents(path, nlohmann::json{{"items", list}}.dump(2));
}

bool names(const Item& item, std::string_view service, std::string_view account) {
    return item.service == service && item.account == account;
}

}  // namespace

Result<std::optional<SecretBytes>> SecretFile::find(std::string_view service,
                                                    std::string_view account) {
    for (const auto& item : RZ_TRY(read_items(path_))) {
        if (names(item, service, account)) {
            // Undecodable text counts as a damaged file, not as a missing item, so the caller does
            // not take the secret for absent.
            auto bytes = decode_base64(item.secret);
            if (!bytes) {
                RZ_TRY(unusable(path_));
            }
            return bytes;
        }
    }
    return std::nullopt;
}

Result<void> SecretFile::store(std::string_view service, std::string_view account,
                               const SecretBytes& secret) {
    std::vector<Item> items = RZ_TRY(read_items(path_));
    // Erasing before appending leaves exactly one item for the pair, even if the file held
    // duplicates; a replaced item moves to the end.
    std::erase_if(items, [&](const Item& item) { return names(item, service, account); });
    items.push_back({std::string(service), std::string(account), encode_base64(secret)});
    return add_caller(write_items(path_, items));
}

Result<void> SecretFile::clear(std::string_view service, std::string_view account) {
    std::vector<Item> items = RZ_TRY(read_items(path_));
    // When nothing matched, the file is not written, so clearing from a missing file does not
    // create one.
    if (std::erase_if(items, [&](const Item& item) { return names(item, service, account); }) ==
        0) {
        return {};
    }
    return add_caller(write_items(path_, items));
}

}  // namespace razuvod::app::secure_store
