/*
 * Decodes the JSON texts of the participants and tags columns into name lists afresh on each call,
 * with a failure at either decoding step giving an empty list.
 */
#include "transcript_data/history/transcript_history_entry.hpp"

#include "json/reader.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"

namespace razuvod::engine {
namespace {

std::vector<std::string> read_name_list(const std::optional<std::string>& column) {
    if (!column) {
        return {};
    }
    const json::ReadResult<json::Tree> tree = json::parse(*column);
    if (!tree) {
        return {};
    }
    // Text that parses can still have another shape, such as an object, so this step needs its own
    // fallback.
    json::ReadResult<std::vector<std::string>> names = json::read_string_list(*tree);
    return names ? std::move(*names) : std::vector<std::string>{};
}

}  // namespace

std::vector<std::string> TranscriptHistoryEntry::get_participants() const {
    return read_name_list(participants);
}

std::vector<std::string> TranscriptHistoryEntry::get_tags() const {
    return read_name_list(tags);
}

}  // namespace razuvod::engine
