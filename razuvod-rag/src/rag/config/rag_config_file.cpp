// Loading a corpus's configuration file.

#include <cerrno>
#include <system_error>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "json/read_text.hpp"
#include "rag/config/config_bounds.hpp"
#include "rag/config/legacy_metadata_store.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/corpus/json_file.hpp"
#include "rag/error/rag_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

// Looked up in the raw JSON tree rather than in the typed result, to tell whether the file itself
// names a store.
constexpr std::string_view METADATA_STORE_KEY = "metadataStore";

// The whole file as UTF-8 text, read as the corpus folder's other record files are.
Result<std::string> read_config_text(const std::filesystem::path& path) {
    std::optional<std::string> text = RZ_TRY(corpus::read_text_if_exists(path));
    // Absence is an ordinary empty result for the reader, but a configuration is required here, so
    // it becomes an ENOENT error.
    if (!text) {
        return fail(IoError::from_errno(ENOENT));
    }
    if (!utf8::is_valid(*text)) {
        return fail(IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                            "stream did not contain valid UTF-8"));
    }
    return std::move(*text);
}

}  // namespace

Result<RagConfig> RagConfig::load_from_path(const std::filesystem::path& path) {
    const std::string text = RZ_TRY(read_config_text(path));
    json::ReadResult<RagConfig> read = json::read_text<RagConfig>(text);
    if (!read) {
        return std::unexpected(to_error_stack(std::move(read.error())));
    }
    // Bounds come before the store is settled, so an out-of-range configuration fails here whether
    // or not it names a store.
    RZ_TRY(check_config_bounds(*read));
    // The text parsed once already, so it parses again.
    const json::Tree tree = *json::parse(text);
    // A top level that is not an object has no key to look up, so it goes on to inference even
    // though the typed read accepted it.
    if (tree.is_object() && tree.contains(METADATA_STORE_KEY)) {
        return std::move(*read);
    }
    RagConfig config = std::move(*read);
    const std::optional<std::filesystem::path> inferred =
        infer_legacy_metadata_store_path(path, config);
    if (!inferred) {
        return fail(RagError::config(
            "metadataStore is missing and could not be inferred; run corpus layout preparation "
            "or set metadataStore explicitly"));
    }
    // A native path need not be valid UTF-8 while the setting is text, so ill-formed sequences are
    // repaired. Only the returned value gets the store; the file is not rewritten here.
    config.metadata_store =
        metadata_store::Sqlite{utf8::repaired(inferred->native(), utf8::IllFormed::MaximalSubpart)};
    return config;
}

}  // namespace razuvod::rag
