/*
 * Remembers between runs which sessions a meeting record collection has already indexed, as a JSON
 * file in the corpus root. In memory the ids are a set, for quick lookup; StoredState is the list
 * form that goes to disk, and write_json and read_json convert between the two. The read and write
 * functions at the end add the file's location and carry the caller's Location into their errors.
 */
#include "rag_chat/sources/meeting_record/collection_state.hpp"

#include <system_error>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "json/record_form.hpp"
#include "rag/corpus/json_file.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {
namespace {

namespace fs = std::filesystem;

// The file's own form: the set is kept as a sorted list.
struct StoredState {
    std::vector<std::string> indexed_session_ids{};
};

constexpr auto STATE_FORM = json::record_form<StoredState>(
    {.name = "MeetingRecordCollectionState",
     .module_path = "razuvod_lib::rag_chat::sources::meeting_record",
     .docs = " 全議事録ソースの取り込み済みセッション。"},
    json::field("indexed_session_ids", &StoredState::indexed_session_ids,
                " 取り込み済みの文字起こし履歴ID。"));

}  // namespace

void write_json(json::Writer& writer, const MeetingRecordCollectionState& state) {
    // The set is iterated in sorted order, so equal states produce the same list whatever order
    // the ids were added in.
    json::write_record<STATE_FORM>(
        writer, StoredState{{state.indexed_session_ids.begin(), state.indexed_session_ids.end()}});
}

json::ReadResult<MeetingRecordCollectionState> read_json(const json::Tree& value,
                                                         json::As<MeetingRecordCollectionState>) {
    StoredState stored = RZ_TRY(json::read_record<STATE_FORM>(value));
    // Building the set sorts the ids and drops repeats, so a file listing "b", "a", "b" is read as
    // a and b.
    return MeetingRecordCollectionState{
        {stored.indexed_session_ids.begin(), stored.indexed_session_ids.end()}};
}

Result<MeetingRecordCollectionState> read_meeting_record_collection_state(const fs::path& root,
                                                                          Location where) {
    auto state = RZ_TRY_AT(where, razuvod::rag::corpus::read_json_file<MeetingRecordCollectionState>(
                                      root / COLLECTION_STATE_FILE, where));
    // No value stands for a file that does not exist, and the collection then starts with nothing
    // indexed. Other failures have already returned above.
    return state.value_or(MeetingRecordCollectionState{});
}

Result<void> write_meeting_record_collection_state(const fs::path& root,
                                                   const MeetingRecordCollectionState& state,
                                                   Location where) {
    std::error_code error;
    // A root that already exists is not an error here, so the first write and later ones take the
    // same path.
    fs::create_directories(root, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    return razuvod::rag::corpus::write_json_file(root / COLLECTION_STATE_FILE, state, where);
}

}  // namespace razuvod::app::rag_chat::sources::meeting_record
