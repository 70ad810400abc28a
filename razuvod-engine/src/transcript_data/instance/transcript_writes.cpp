// Storing transcriptions: segments with their raw texts, the voice embedding handed to the
// speaker separator, automatically named speakers and the separator's reassignments.

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "error/engine_error.hpp"
#include "lang/language.hpp"
#include "log/log.hpp"
#include "sqlite/sqlite_error.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "transcript_data/embedding_store/embedding_blob.hpp"
#include "transcript_data/instance/log_target.hpp"
#include "transcript_data/instance/separator_features.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Statement;
using sqlite::Transaction;

// The prefix of speaker names the session makes up itself.
constexpr std::string_view AUTO_SPEAKER_NAME = "話者";

std::string describe_change(const SpeakerAssign& assign) {
    std::vector<std::string> candidates;
    for (const SpeakerCandidate& candidate : assign.candidates) {
        candidates.push_back(fmt::format("({}, {})", candidate.speaker_id, candidate.probability));
    }
    return fmt::format("SpeakerAssign {{ candidates: [{}], new_speaker_ids: {{{}}} }}",
                       fmt::join(candidates, ", "), fmt::join(assign.new_speaker_ids, ", "));
}

std::string describe_change(const ChunkAssignmentChange& change) {
    return fmt::format(
        "ChunkAssignmentChange {{ chunk_id: {}, old_speaker_id: {}, "
        "new_speaker_id: {} }}",
        change.chunk_id, change.old_speaker_id, change.new_speaker_id);
}

// Merges two cases into nullopt: a query without a row, and one whose value is NULL, as max()
// gives over no rows. The query must select an integer first and have a placeholder for bound.
Result<std::optional<std::int64_t>> optional_int_of_query(sqlite::Connection& connection,
                                                          std::string_view sql,
                                                          std::int64_t bound) {
    Statement statement = RZ_TRY(connection.prepare(sql));
    RZ_TRY(statement.bind(1, bound));
    if (!RZ_TRY(statement.step()) || statement.is_null(0)) {
        return std::nullopt;
    }
    return RZ_TRY(statement.int64_at(0));
}

// Answers 0 for an empty table, so callers that add 1 start counting at 1.
Result<std::int64_t> max_id(sqlite::Connection& connection, std::string_view sql) {
    Statement statement = RZ_TRY(connection.prepare(sql));
    if (!RZ_TRY(statement.step()) || statement.is_null(0)) {
        return 0;
    }
    return RZ_TRY(statement.int64_at(0));
}

}  // namespace

// Stores a transcription, its segments and its speakers in one transaction, together with the
// reassignments the separator makes in response to its embedding. The order matters: the embedding
// is stored first, because its id goes into the transcriptions row, and segments and probabilities
// then need that row's id. An empty transcript is refused up front, which also makes the front()
// and back() calls below valid. data is taken by value, since its id and speakers are filled in
// along the way.
Result<InsertedInfo> TranscriptInstance::insert(TranscriptDataV1 data, Location where) {
    if (data.transcript.empty()) {
        return fail(EngineError::empty_transcript(), where);
    }
    // Runs from the start of the first segment to the end of the last, pauses included: segments
    // at 10.0 to 11.5 and 12.0 to 14.0 give 4.0. This relies on the segments being in time order.
    const double duration =
        data.transcript.back().global_end - data.transcript.front().global_start;
    const bool embedding_used = duration >= MIN_EMBEDDING_DURATION && data.embedding.has_value();
    if (embedding_used) {
        // The converted features are dropped here; the call serves as a check, so an embedding
        // that cannot be converted fails before a row is written, a chunk id is used up or the
        // separator is changed.
        RZ_TRY_AT(where, separator_features(*data.embedding));
    }

    InsertedInfo info;
    {
        Transaction transaction = RZ_TRY_AT(where, Transaction::begin(conn_));
        std::vector<ChunkAssignmentChange> changes;
        std::optional<std::int64_t> chunk_id;
        // Below the minimum duration, speaker 0 with certainty replaces whatever speakers the
        // caller passed, even if an embedding came along. A long enough transcription without an
        // embedding skips both branches and keeps the caller's list.
        if (duration < MIN_EMBEDDING_DURATION) {
            data.speaker = {SpeakerProbV1{.speaker_id = 0, .prob = 1.0}};
        } else if (embedding_used) {
            chunk_id = RZ_TRY_AT(where, store_and_assign_embedding(data, duration, changes));
        }
        RZ_TRY_AT(where, conn_.execute("INSERT INTO transcriptions(embedding_id, device_id, lang) "
                                       "VALUES (?, ?, ?)",
                                       chunk_id, data.device_id,
                                       data.lang ? std::optional<std::string>(
                                                       std::string(language_code(*data.lang)))
                                                 : std::nullopt));
        // Reads back the id of the row just inserted as the highest one. SQLite admits one writer
        // at a time, so no other connection can add a transcription before the commit.
        data.id = RZ_TRY_AT(where, max_id(conn_, "SELECT max(id) FROM transcriptions"));
        for (const SegmentV1& segment : data.transcript) {
            RZ_TRY_AT(where, inset_segment(data.id, segment));
        }
        RZ_TRY_AT(where, add_speaker_probabilities(data.id, data.speaker));
        // Has to follow both the transcriptions insert and the creation of new speakers: a change
        // is looked up by its chunk id in transcriptions, and it can name a speaker founded in
        // this same call.
        info.changed_transcript_ids = RZ_TRY_AT(where, apply_chunk_changes(changes));
        RZ_TRY_AT(where, transaction.commit());
        // Reached after a successful commit. Without a chunk id, create_auto_speakers was not run,
        // so speakers that are still due must stay in the set.
        if (chunk_id) {
            unstored_speakers_.clear();
        }
    }
    info.transcription_id = data.id;
    // Placed after the transaction's scope, so the notifier and the handlers find the
    // transcription committed.
    announce(data, info.changed_transcript_ids);
    return info;
}

// Stores the embedding, asks the separator, creates its new speakers (and those of earlier
// inserts that were rolled back) and completes the candidates; answers the chunk id and hands
// back the separator's reassignments.
Result<std::int64_t> TranscriptInstance::store_and_assign_embedding(
    TranscriptDataV1& data, double duration, std::vector<ChunkAssignmentChange>& changes) {
    // Grows with the duration and is capped at 1.0: half of FULL_WEIGHT_DURATION gives 0.5, and
    // twice that duration still gives 1.0.
    const float weight = static_cast<float>(std::min(duration / FULL_WEIGHT_DURATION, 1.0));
    const std::int64_t chunk_id = RZ_TRY(add_embedding(*data.embedding, weight));
    // Recorded before the separator is called. A rollback removes the embedding row but does not
    // take the chunk back out of the separator, so add_embedding must not hand out this id again.
    highest_chunk_id_ = std::max(highest_chunk_id_, chunk_id);
    auto [assign, reassigned] = RZ_TRY(speaker_separator_->add_features_with_chunk_id(
        static_cast<ChunkId>(chunk_id), RZ_TRY(separator_features(*data.embedding)), weight));
    RZ_TRACE(TRANSCRIPT_DATA_LOG_TARGET, "{}", describe_change(assign));
    changes = std::move(reassigned);
    // The separator keeps the speakers it founded even when this transaction rolls back, so
    // they stay due until an insert commits their rows.
    unstored_speakers_.insert(assign.new_speaker_ids.begin(), assign.new_speaker_ids.end());
    if (!unstored_speakers_.empty()) {
        RZ_TRY(create_auto_speakers(unstored_speakers_));
    }
    // Appended to whatever data.speaker already holds, new speakers first. A newly founded speaker
    // counts as certain with 1.0, while candidates keep the separator's probability.
    for (const SpeakerId speaker_id : assign.new_speaker_ids) {
        data.speaker.push_back(
            SpeakerProbV1{.speaker_id = static_cast<std::int64_t>(speaker_id), .prob = 1.0});
    }
    for (const SpeakerCandidate& candidate : assign.candidates) {
        data.speaker.push_back(SpeakerProbV1{
            .speaker_id = static_cast<std::int64_t>(candidate.speaker_id),
            .prob = static_cast<double>(candidate.probability),
        });
    }
    return chunk_id;
}

// Names each new speaker 話者{n}, n counted from the highest stored id past taken names, with a
// colour far from the session's others.
Result<void> TranscriptInstance::create_auto_speakers(const std::set<SpeakerId>& speaker_ids) {
    std::vector<SQLColor> colors;
    for (const SpeakerV1& speaker : RZ_TRY(get_all_speakers())) {
        colors.push_back(speaker.color);
    }
    for (const SpeakerId speaker_id : speaker_ids) {
        const SQLColor color = SQLColor::random_far_from(colors);
        // The chosen colour joins the list, so the next speaker in this loop keeps its distance
        // from it too.
        colors.push_back(color);
        // Read anew for each speaker, since the insert of the round before may have raised the
        // highest id. With highest id 4 the first try is 話者5; if that name is taken, 話者6 follows.
        // A free name is needed because new_speaker refuses a taken one.
        std::int64_t number =
            RZ_TRY(max_id(conn_, "SELECT id FROM speakers ORDER BY id DESC LIMIT 1;")) + 1;
        while (RZ_TRY(is_speaker_exists(fmt::format("{}{}", AUTO_SPEAKER_NAME, number)))) {
            ++number;
        }
        const auto id = static_cast<std::int64_t>(speaker_id);
        RZ_TRY(new_speaker(SpeakerV1{
            .id = id,
            .name = fmt::format("{}{}", AUTO_SPEAKER_NAME, number),
            .auto_generated = true,
            .color = color,
        }));
    }
    return {};
}

// Carries the separator's reassignments over to the database and returns the transcriptions it
// touched, in the order of the changes. It relies on the transaction that insert holds open.
Result<std::vector<std::int64_t>> TranscriptInstance::apply_chunk_changes(
    std::span<const ChunkAssignmentChange> changes) {
    std::vector<std::int64_t> changed;
    for (const ChunkAssignmentChange& change : changes) {
        RZ_INFO(TRANSCRIPT_DATA_LOG_TARGET, "speaker change: {}", describe_change(change));
        const auto chunk_id = static_cast<std::int64_t>(change.chunk_id);
        const std::optional<std::int64_t> transcription_id =
            RZ_TRY(get_transcription_id_from_embedding_id(chunk_id));
        // A chunk without a transcription is logged and skipped, because returning an error here
        // would roll back the whole insert.
        if (!transcription_id) {
            RZ_WARN(TRANSCRIPT_DATA_LOG_TARGET,
                    "chunk_id {} に対応するtranscription_idが見つかりません", chunk_id);
            continue;
        }
        RZ_TRY(reassign_transcription(*transcription_id,
                                      static_cast<std::int64_t>(change.new_speaker_id)));
        changed.push_back(*transcription_id);
    }
    return changed;
}

// After the commit: the notification, then every handler; a failing handler is reported and
// the others still run, since the transcription is stored either way.
void TranscriptInstance::announce(const TranscriptDataV1& data,
                                  std::span<const std::int64_t> changed_ids) {
    if (inserted_notifier_) {
        inserted_notifier_(data.id);
    }
    // Without handlers the row count below is not needed, so its query is skipped.
    if (data_handlers_.empty()) {
        return;
    }
    Result<std::int64_t> count = get_transcriptions_len();
    for (const std::unique_ptr<TranscriberDataHandler>& handler : data_handlers_) {
        // If the count failed, no handler is called, but the loop reports that error once for each
        // of them. The error is copied out of count, so moving it into the reporter below leaves
        // the original intact for the next round.
        Result<void> handled = count ? handler->handle(*count, data, changed_ids)
                                     : Result<void>(std::unexpected(count.error()));
        if (!handled) {
            RZ_ERROR(TRANSCRIPT_DATA_LOG_TARGET, "Transcription {} stored, handler failed: {}",
                     data.id, handled.error().to_string());
            if (error_reporter_) {
                error_reporter_(std::move(handled.error()));
            }
        }
    }
}

// Keeps the text twice: in segments, and as a raw variant in segment_texts with language auto and
// neither model nor quality. Variants added later through add_segment_text_variant thus stand
// beside the original text.
Result<void> TranscriptInstance::inset_segment(std::int64_t transcription_id,
                                               const SegmentV1& segment, Location where) {
    RZ_TRY_AT(where, conn_.execute("INSERT INTO segments(transcription_id, text, start, end, "
                                   "global_start, global_end) VALUES (?, ?, ?, ?, ?, ?)",
                                   transcription_id, segment.text, segment.start, segment.end,
                                   segment.global_start, segment.global_end));
    // Reads back the id of the segment just inserted, as the highest one within this
    // transcription; the raw variant refers to it.
    const std::optional<std::int64_t> segment_id = RZ_TRY_AT(
        where,
        optional_int_of_query(conn_, "SELECT max(id) FROM segments WHERE transcription_id = ?",
                              transcription_id));
    RZ_TRY_AT(where,
              conn_.execute("INSERT INTO segment_texts(segment_id, type, lang, text, "
                            "model_name, model_version, quality) VALUES (?, ?, ?, ?, ?, "
                            "?, ?)",
                            segment_id, "raw", "auto", segment.text, nullptr, nullptr, nullptr));
    return {};
}

Result<std::int64_t> TranscriptInstance::add_embedding(std::span<const float> embedding,
                                                       float weight, Location where) {
    const std::int64_t stored =
        RZ_TRY_AT(where, max_id(conn_, "SELECT max(id) FROM speaker_embeddings"));
    // Goes beyond both the stored ids and those already used in this session. With 7 stored and 9
    // used by an insert that was rolled back, the next id is 10 and not 8, so it does not collide
    // with a chunk the separator still holds.
    const std::int64_t id = std::max(stored, highest_chunk_id_) + 1;
    const std::vector<std::uint8_t> blob = embedding_to_blob(embedding);
    RZ_TRY_AT(where, conn_.execute("INSERT INTO speaker_embeddings(id, confidence, embedding) "
                                   "VALUES (?, ?, ?)",
                                   id, static_cast<double>(weight), sqlite::Blob{blob}));
    RZ_TRACE(TRANSCRIPT_DATA_LOG_TARGET, "Embedding added: Some({})", id);
    return id;
}

// An id without a row gives an empty optional, while a blob of the wrong size is an error.
Result<std::optional<std::vector<float>>> TranscriptInstance::get_embedding(
    std::int64_t embedding_id, Location where) {
    Statement statement =
        RZ_TRY_AT(where, conn_.prepare("SELECT embedding FROM speaker_embeddings WHERE id = ?"));
    RZ_TRY_AT(where, statement.bind(1, embedding_id));
    if (!RZ_TRY_AT(where, statement.step())) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> blob = RZ_TRY_AT(where, statement.blob_at(0));
    // The blob must hold whole floats. At 4 bytes each, 2048 bytes make 512 floats, while 10 bytes
    // leave 2 over and are refused.
    if (blob.size() % sizeof(float) != 0) {
        return fail(sqlite::SqliteError::conversion_failure(
                        0, "BLOB",
                        fmt::format("an embedding of {} bytes is not a whole number of floats",
                                    blob.size())),
                    where);
    }
    return embedding_from_blob(blob);
}

// This is how a chunk id from the separator leads back to its transcription, given that insert
// stores the chunk id as embedding_id. An empty optional means that no transcription refers to it.
Result<std::optional<std::int64_t>> TranscriptInstance::get_transcription_id_from_embedding_id(
    std::int64_t embedding_id, Location where) {
    return add_caller(
        optional_int_of_query(conn_, "SELECT id FROM transcriptions WHERE embedding_id = ?",
                              embedding_id),
        where);
}

Result<void> TranscriptInstance::add_speaker_probabilities(
    std::int64_t transcription_id, std::span<const SpeakerProbV1> candidates, Location where) {
    // Prepared once and run again for each candidate; an empty list writes no rows.
    Statement statement = RZ_TRY_AT(
        where, conn_.prepare("INSERT INTO speaker_probabilities(transcription_id, speaker_id, "
                             "prob) VALUES (?, ?, ?)"));
    for (const SpeakerProbV1& candidate : candidates) {
        RZ_TRY_AT(where, statement.execute(transcription_id, candidate.speaker_id, candidate.prob));
    }
    return {};
}

}  // namespace razuvod::engine
