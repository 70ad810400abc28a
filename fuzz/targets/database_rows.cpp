// The readers of the speaker store ("speaker.db") and of a session database
// ("transcript_data.db") on files another program could have written, opened through our reader
// and read for everything it offers. The first byte picks the database (bit 0: the session
// database, or the speaker store) and the form of the rest (bit 1, row_script.hpp): rows
// inserted into a fresh database (any table, the sqlite-vec shadow tables of the speaker store
// included), or patches to a file filled with SESSION_ROWS or SPEAKER_ROWS.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sqlite_vec_extension.hpp"
#include "fuzz_support.hpp"
#include "row_script.hpp"
#include "scratch_folder.hpp"
#include "transcript_data/embedding_store/speaker_store.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace {

using namespace razuvod;
using razuvod::fuzz::fail;
using razuvod::fuzz::Template;

// The rows of the files the patch form changes.
constexpr std::string_view SESSION_ROWS =
    "speaker_embeddings|i1|r0.9|z1024\n"
    "speakers|i0|tAlice|i0|xff8000ff\n"
    "device_info|i1|tMicrophone|i1|tMicrophone|t/tmp/input.wav\n"
    "transcriptions|i1|i1|i0|ten\n"
    "segments|i1|i1|tHello there.|r0|r1.5|r0|r1.5\n"
    "speaker_probabilities|i1|i1|i0|r1\n"
    "transcription_texts|i1|i1|tmanual|ten|tHello, there.|n|n|i1700000001\n"
    "transcript_summary|i1|i1700000000|tA summary|r0|r1.5|i1";
// Both rows use the name Alice, one of the names read_speaker_store asks for whatever the store
// lists, so in the patch form its lookups have a row to find unless a patch changes that name.
constexpr std::string_view SPEAKER_ROWS =
    "speaker|i1|tAlice|z1024\nspeaker_metadata|tAlice|x3366ccff";

// Builds one database through the store's own create call, then has describe_fresh turn it, with
// the rows for the patch form, into the Template that later inputs start from. The flag picks both
// the store class and the row set, so the two must stay matched.
Template make_template(const fuzz::ScratchFolder& scratch, const std::string& file_name,
                       bool speaker_store) {
    scratch.clear();
    const std::filesystem::path path = scratch.path() / file_name;
    // The created store is a temporary that is destroyed once the condition is evaluated, so our
    // object no longer exists when describe_fresh gets the path. A failure here is reported, since
    // no input has touched the file yet.
    if (speaker_store) {
        if (!engine::SpeakerStore::create(path)) fail("our code cannot make a speaker store");
    } else if (!engine::TranscriptInstance::create(path)) {
        fail("our code cannot make a session database");
    }
    return fuzz::describe_fresh(path, speaker_store ? SPEAKER_ROWS : SESSION_ROWS);
}

void read_speaker_store(const std::filesystem::path& path) {
    auto store = engine::SpeakerStore::create(path);
    // An altered file may be refused, which is an accepted result and ends the read without a
    // finding.
    if (!store) return;
    const auto speakers = store->get_registered_speakers();
    // These names are asked for even when the listing fails or is empty. Listed names are
    // appended, so a stored Alice is looked up twice.
    std::vector<std::string> names = {"Alice", "Bob", ""};
    if (speakers) {
        for (const auto& speaker : *speakers) names.push_back(speaker.name);
    }
    for (const std::string& name : names) {
        (void)store->is_speaker_exists(name);
        (void)store->get_speaker_metadata(name);
        (void)store->get_speaker_embedding(name);
    }
}

void read_session(const std::filesystem::path& path, const fuzz::ScratchFolder& scratch) {
    using namespace engine;
    auto instance = TranscriptInstance::create(path);
    if (!instance) return;
    // Stays 1 when the listing fails or is empty, so the lookups by id below still run.
    std::int64_t first_id = 1;
    // The list is checked for failure and then for emptiness before front() is used.
    if (const auto all = instance->get_all_transcriptions(); all && !all->empty()) {
        first_id = all->front().id;
        // The embedding id comes from the row itself, so it may name an embedding that does not
        // exist.
        if (all->front().embedding_id) (void)instance->get_embedding(*all->front().embedding_id);
    }
    (void)instance->get_transcription(first_id);
    (void)instance->get_embedding(first_id);
    (void)instance->get_transcription_id_from_embedding_id(first_id);
    (void)instance->get_transcriptions_after_target_id(first_id + 1);
    (void)instance->get_all_transcriptions_merge_short_segment();
    (void)instance->get_statistics();
    (void)instance->get_all_speakers();
    (void)instance->get_audio_device_names();
    (void)instance->get_audio_device_source_path(0);
    for (const TextVariantType type : {TextVariantType::Manual, TextVariantType::Translate}) {
        (void)instance->get_all_transcription_text_variants_latest(type);
    }
    (void)instance->get_all_transcription_text_variants_by_lang_latest(TextVariantType::Translate,
                                                                        "en");
    (void)instance->get_all_transcript_summaries();
    (void)instance->get_latest_final_transcript_summary();
    (void)instance->export_to_text(scratch.path() / "export.txt",
                                   TranscriptExportTextConfig{.speaker_name = true, .start_time = true});
    (void)instance->export_to_csv(scratch.path() / "export.csv");
}

// Null until LLVMFuzzerInitialize sets them; libFuzzer calls that once, before the first input.
const fuzz::ScratchFolder* scratch_folder = nullptr;
const Template* session_template = nullptr;
const Template* speaker_template = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Comes before any database is made, because the speaker store has sqlite-vec tables.
    engine::register_sqlite_vec();
    // Declared before the templates because both are built in it. Being static, all three outlive
    // this call, which keeps the pointers set below valid.
    static const fuzz::ScratchFolder scratch;
    static const Template session = make_template(scratch, "transcript_data.db", false);
    static const Template speakers = make_template(scratch, "speaker.db", true);
    scratch_folder = &scratch;
    session_template = &session;
    speaker_template = &speakers;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // A first byte of 2 has bit 0 clear and reads a session database; 3 has it set and reads a
    // speaker store.
    const bool speaker_store = (data[0] & 1U) != 0;
    const Template& fresh = speaker_store ? *speaker_template : *session_template;
    const fuzz::ScratchFolder& scratch = *scratch_folder;
    // The whole first byte is passed on because bit 1 still has to choose the form. The size check
    // above keeps size - 1 from wrapping; a one-byte input gives an empty script.
    const std::filesystem::path path = fuzz::input_database(scratch, fresh, data[0], data + 1, size - 1);
    if (speaker_store) {
        read_speaker_store(path);
    } else {
        read_session(path, scratch);
    }
    return 0;
}
