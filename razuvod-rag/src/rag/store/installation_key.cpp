/*
 * Reads the key for index checksums from its file, or makes and stores one when the file is absent
 * or has the wrong length. A new key changes the checksums, so indexes signed with the earlier one
 * no longer match and must be rebuilt.
 */
#include "rag/store/installation_key.hpp"

#include <openssl/rand.h>

#include <mutex>
#include <string>
#include <string_view>

#include "file/read_file.hpp"
#include "file/replacement_file.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {

Result<std::vector<std::uint8_t>> load_or_create_installation_key(
    const std::filesystem::path& path) {
    // Stores of one process that start together make one key, not one each.
    static std::mutex creation;
    const std::lock_guard lock(creation);
    // A read error is returned instead of being taken for a missing key, so it does not lead to
    // the file being replaced.
    const std::optional<std::string> stored = RZ_TRY(read_file_if_exists(path));
    if (stored && stored->size() == INSTALLATION_KEY_BYTES) {
        return std::vector<std::uint8_t>(stored->begin(), stored->end());
    }
    std::vector<std::uint8_t> key(INSTALLATION_KEY_BYTES);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        return fail(RagError::vector_index("no random bytes for the index key"));
    }
    // The key is stored before it is returned: a key that could not be saved would sign indexes
    // that a later start cannot check.
    RZ_TRY(replace_private_file_contents(
        path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
    return key;
}

}  // namespace razuvod::rag
