// The session's speakers: naming, colours, reassignment and deletion.

#include <string>

#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "transcript_data/instance/log_target.hpp"
#include "transcript_data/instance/separator_features.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

// Removes the speaker's row and its share in transcriptions but opens no transaction itself:
// delete_speaker wraps it in one, and reassign_transcription calls it directly. An id without rows
// matches nothing and still succeeds.
Result<void> delete_speaker_rows(Connection& connection, std::int64_t speaker_id) {
    RZ_TRY(connection.execute("DELETE FROM speakers WHERE id = ?", speaker_id));
    RZ_TRY(
        connection.execute("DELETE FROM speaker_probabilities WHERE speaker_id = ?", speaker_id));
    RZ_TRACE(TRANSCRIPT_DATA_LOG_TARGET, "Speaker deleted: {}", speaker_id);
    return {};
}

Result<void> insert_speaker_row(Connection& connection, const SpeakerV1& speaker) {
    const std::array<std::uint8_t, 4> color = speaker.color.to_blob();
    RZ_TRY(connection.execute(
        "INSERT INTO speakers(id, name, auto_generated, color) VALUES (?, "
        "?, ?, ?)",
        speaker.id, speaker.name, speaker.auto_generated ? 1 : 0, sqlite::Blob{color}));
    RZ_TRACE(TRANSCRIPT_DATA_LOG_TARGET, "Speaker added: {} {}", speaker.name, speaker.id);
    return {};
}

// Replaces a transcription's weighted candidates with one certain speaker: candidates (2, 0.7) and
// (3, 0.3) given to speaker 5 become the single row (5, 1.0). The delete has to come first, since
// it goes by transcription id alone and would take the new row too. Between the two statements the
// transcription has no speaker, so run this inside a transaction.
Result<void> give_transcription_to(Connection& connection, std::int64_t transcription_id,
                                   std::int64_t speaker_id) {
    RZ_TRY(connection.execute("DELETE FROM speaker_probabilities WHERE transcription_id = ?",
                              transcription_id));
    RZ_TRY(
        connection.execute("INSERT INTO speaker_probabilities(transcription_id, speaker_id, "
                           "prob) VALUES (?, ?, 1.0)",
                           transcription_id, speaker_id));
    return {};
}

}  // namespace

// The caller supplies the id; a taken name is refused before anything is written.
Result<void> TranscriptInstance::new_speaker(const SpeakerV1& speaker, Location where) {
    if (RZ_TRY_AT(where, is_speaker_exists(speaker.name))) {
        return fail(EngineError::speaker_already_exists(speaker.name), where);
    }
    return add_caller(insert_speaker_row(conn_, speaker), where);
}

Result<bool> TranscriptInstance::is_speaker_exists(std::string_view name, Location where) {
    // Selects the constant 1 because the answer is whether step() finds a row, not what the row
    // holds.
    Statement statement = RZ_TRY_AT(where, conn_.prepare("SELECT 1 FROM speakers WHERE name = ?"));
    RZ_TRY_AT(where, statement.bind(1, name));
    return add_caller(statement.step(), where);
}

Result<std::int64_t> TranscriptInstance::get_speaker_id(std::string_view name, Location where) {
    Statement statement = RZ_TRY_AT(where, conn_.prepare("SELECT id FROM speakers WHERE name = ?"));
    RZ_TRY_AT(where, statement.bind(1, name));
    // Here a missing name is an error; is_speaker_exists answers the same question with a bool.
    if (!RZ_TRY_AT(where, statement.step())) {
        return fail(EngineError::speaker_not_found(std::string(name)), where);
    }
    return add_caller(statement.int64_at(0), where);
}

Result<SpeakerId> TranscriptInstance::get_chunk_speaker(std::int64_t chunk_id, Location where) {
    // Negative ids are turned away before the cast to ChunkId and end in the same
    // speaker_not_found error as a chunk the separator has no speaker for. The answer comes from
    // the separator, not from the speaker_probabilities table.
    const std::optional<SpeakerId> speaker =
        chunk_id < 0 ? std::nullopt
                     : speaker_separator_->get_chunk_speaker(static_cast<ChunkId>(chunk_id));
    if (!speaker) {
        return fail(EngineError::speaker_not_found("Unknown"), where);
    }
    return *speaker;
}

// Transcriptions refer to a speaker by id, so a new name needs no change in speaker_probabilities.
Result<void> TranscriptInstance::change_speaker_name(std::int64_t speaker_id, std::string_view name,
                                                     Location where) {
    RZ_TRY_AT(where, conn_.execute("UPDATE speakers SET name = ? WHERE id = ?", name, speaker_id));
    return {};
}

Result<void> TranscriptInstance::set_speaker_color(std::int64_t speaker_id, const SQLColor& color,
                                                   Location where) {
    const std::array<std::uint8_t, 4> blob = color.to_blob();
    RZ_TRY_AT(where, conn_.execute("UPDATE speakers SET color = ? WHERE id = ?", sqlite::Blob{blob},
                                   speaker_id));
    return {};
}

// Moves a transcription to a speaker in the database first, then in the separator, and finally
// deletes the speakers the separator reports as removed by the move. A transcription without an
// embedding has no chunk in the separator, so its work ends after the commit.
Result<void> TranscriptInstance::change_speaker(std::int64_t transcription_id,
                                                std::int64_t speaker_id, Location where) {
    // Read before the write, so that a failure here leaves the speaker rows as they were.
    const TranscriptDataV1 transcription = RZ_TRY_AT(where, get_transcription(transcription_id));
    {
        // The scope ends this transaction before process_speaker_change_result runs, because
        // delete_speaker there begins one of its own for each removed speaker.
        Transaction transaction = RZ_TRY_AT(where, Transaction::begin(conn_));
        RZ_TRY_AT(where, give_transcription_to(conn_, transcription_id, speaker_id));
        RZ_TRY_AT(where, transaction.commit());
    }
    if (!transcription.embedding_id) {
        return {};
    }
    const SpeakerChangeResult result = RZ_TRY_AT(
        where,
        speaker_separator_->override_chunk_speaker(
            static_cast<ChunkId>(*transcription.embedding_id), static_cast<SpeakerId>(speaker_id)));
    return add_caller(process_speaker_change_result(result), where);
}

Result<void> TranscriptInstance::process_speaker_change_result(const SpeakerChangeResult& result,
                                                               Location where) {
    // Each removal is committed separately, so an error part way leaves the earlier speakers
    // deleted and the rest in place.
    for (const SpeakerId removed : result.removed_speaker_ids) {
        RZ_TRY_AT(where, delete_speaker(static_cast<std::int64_t>(removed)));
    }
    return {};
}

Result<std::int64_t> TranscriptInstance::pre_add_speaker_name(SpeakerV1 speaker, Location where) {
    // Checked before reserving, so a taken name uses up no id; new_speaker checks it again.
    if (RZ_TRY_AT(where, is_speaker_exists(speaker.name))) {
        return fail(EngineError::speaker_already_exists(speaker.name), where);
    }
    // The id comes from the separator rather than from the table, so the speaker has the same id
    // in both. Whatever id the caller passed in is overwritten.
    speaker.id = static_cast<std::int64_t>(speaker_separator_->reserve_speaker_id());
    RZ_TRY_AT(where, new_speaker(speaker));
    return speaker.id;
}

Result<std::int64_t> TranscriptInstance::new_speaker_for_transcription_id(
    SpeakerV1 speaker, std::int64_t transcription_id, Location where) {
    // Comes before the separator is asked for a speaker, since returning an error afterwards would
    // not take back what the separator did.
    if (RZ_TRY_AT(where, is_speaker_exists(speaker.name))) {
        return fail(EngineError::speaker_already_exists(speaker.name), where);
    }
    const TranscriptDataV1 transcription = RZ_TRY_AT(where, get_transcription(transcription_id));
    // With an embedding the separator makes the new speaker out of that chunk; without one there
    // is no chunk to name, so an id is just reserved.
    const SpeakerId id =
        transcription.embedding_id
            ? RZ_TRY_AT(where, speaker_separator_->new_speaker_for_chunk_id(
                                   static_cast<ChunkId>(*transcription.embedding_id)))
            : speaker_separator_->reserve_speaker_id();
    speaker.id = static_cast<std::int64_t>(id);
    // The name was checked above, hence the direct insert instead of new_speaker.
    RZ_TRY_AT(where, insert_speaker_row(conn_, speaker));
    return speaker.id;
}

Result<void> TranscriptInstance::pre_new_speaker_with_embedding_id(SpeakerV1 speaker,
                                                                   std::int64_t embedding_id,
                                                                   Location where) {
    const std::optional<std::vector<float>> embedding =
        RZ_TRY_AT(where, get_embedding(embedding_id));
    if (!embedding) {
        return fail(EngineError::embedding_not_found("Unknown"), where);
    }
    const SpeakerFeatures features = RZ_TRY_AT(where, separator_features(*embedding));
    // The embedding's row id doubles as the separator's chunk id, the same pairing that
    // store_and_assign_embedding uses.
    speaker.id = static_cast<std::int64_t>(RZ_TRY_AT(
        where, speaker_separator_->pre_add_features(static_cast<ChunkId>(embedding_id), features)));
    return add_caller(new_speaker(speaker), where);
}

// The counterpart of change_speaker for reassignments that arise while insert is storing. It opens
// no transaction, as insert reaches it through apply_chunk_changes with its own still open. For
// the same reason removed speakers go through delete_speaker_rows and not through delete_speaker,
// which begins a transaction.
Result<void> TranscriptInstance::reassign_transcription(std::int64_t transcription_id,
                                                        std::int64_t speaker_id) {
    const std::optional<std::int64_t> embedding_id =
        RZ_TRY(get_transcription(transcription_id)).embedding_id;
    RZ_TRY(give_transcription_to(conn_, transcription_id, speaker_id));
    if (!embedding_id) {
        return {};
    }
    const SpeakerChangeResult result = RZ_TRY(speaker_separator_->override_chunk_speaker(
        static_cast<ChunkId>(*embedding_id), static_cast<SpeakerId>(speaker_id)));
    for (const SpeakerId removed : result.removed_speaker_ids) {
        RZ_TRY(delete_speaker_rows(conn_, static_cast<std::int64_t>(removed)));
    }
    return {};
}

// Hands a speaker's name, colour and representative embedding to the embedding store. If the
// separator has no embedding for the speaker, or the session has no store, the call succeeds with
// nothing exported.
Result<void> TranscriptInstance::export_speaker_embedding_to_store(std::int64_t speaker_id,
                                                                   Location where) {
    const std::optional<std::vector<float>> embedding =
        speaker_separator_->representative_embedding(static_cast<SpeakerId>(speaker_id));
    if (!embedding) {
        return {};
    }
    Statement statement =
        RZ_TRY_AT(where, conn_.prepare("SELECT name, color FROM speakers WHERE speakers.id = ?"));
    RZ_TRY_AT(where, statement.bind(1, speaker_id));
    RZ_TRY_AT(where, statement.step_to_row());
    const std::string name = RZ_TRY_AT(where, statement.text_at(0));
    const SQLColor color = RZ_TRY_AT(where, SQLColor::from_sql(statement, 1));
    if (!embedding_store_) {
        return {};
    }
    return add_caller(embedding_store_->add_speaker(name, *embedding, color), where);
}

// Puts both deletes into one transaction, so the speaker's row does not vanish while its
// speaker_probabilities rows stay behind.
Result<void> TranscriptInstance::delete_speaker(std::int64_t speaker_id, Location where) {
    Transaction transaction = RZ_TRY_AT(where, Transaction::begin(conn_));
    RZ_TRY_AT(where, delete_speaker_rows(conn_, speaker_id));
    return add_caller(transaction.commit(), where);
}

}  // namespace razuvod::engine
