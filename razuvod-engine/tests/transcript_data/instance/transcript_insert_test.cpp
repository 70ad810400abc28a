/*
 * Exercises how `TranscriptInstance` stores transcriptions and keeps speakers in step with the
 * separator that tells voices apart. Most tests give the instance a `ScriptedSeparator` and steer
 * it through a borrowed pointer: an answer must be queued before the insert that is to use it, and
 * the recorded calls are read afterwards. Results are read back through the instance or through a
 * second connection to the same file. Failures are provoked by scripted errors, SQL triggers or
 * malformed rows. The last test runs the real clustering on an in-memory database.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/init.hpp"
#include "error/engine_error.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator_error.hpp"

namespace razuvod::engine {
namespace {

using razuvod::test_support::ok;

// Reads the first column of the first row, so the query has to return a row, as COUNT(*) does even
// on an empty table.
std::int64_t count(sqlite::Connection& connection, const std::string& sql) {
    sqlite::Statement statement = ok(connection.prepare(sql));
    ok(statement.step_to_row());
    return ok(statement.int64_at(0));
}

using Answer = std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>;

// Answers added chunks from a script and records what it was told.
class ScriptedSeparator final : public SpeakerSeparator {
  public:
    // Used up from the front, one for each added chunk. Once it is empty, a chunk goes to speaker
    // 1 with 0.75 and founds nobody.
    std::deque<Result<Answer>> answers;
    std::vector<ChunkId> added_chunks;
    std::vector<std::optional<float>> weights;
    std::vector<std::pair<ChunkId, SpeakerId>> overrides;
    // Returned by each override call, to play a separator that drops speakers when a chunk is
    // moved away from them.
    std::vector<SpeakerId> removed_on_override;
    // An id without an entry has no representative voice, which is how a test makes a speaker that
    // cannot be exported.
    std::map<SpeakerId, std::vector<float>> voices;

    // Draws on the same counter as the two other calls that return a new id, so the ids show in
    // which order the instance asked for them.
    SpeakerId reserve_speaker_id() override { return ++next_id_; }
    Result<SpeakerId> pre_add_features(ChunkId, SpeakerFeatures) override { return ++next_id_; }
    std::size_t speaker_count() const override { return 0; }
    std::optional<std::vector<float>> representative_embedding(SpeakerId id) const override {
        const auto found = voices.find(id);
        return found == voices.end() ? std::nullopt : std::optional(found->second);
    }
    Result<void> finalize() override { return {}; }
    Result<Answer> add_features_with_chunk_id(ChunkId chunk_id, SpeakerFeatures,
                                              std::optional<float> weight) override {
        // Recorded before the answer is looked at, so a chunk counts as seen even if the scripted
        // answer is an error. The check that chunk ids are not given out twice depends on this.
        added_chunks.push_back(chunk_id);
        weights.push_back(weight);
        if (answers.empty()) {
            return Answer{SpeakerAssign{.candidates = {{1, 0.75f}}, .new_speaker_ids = {}}, {}};
        }
        // The answer is moved out first, because removing the front element destroys it.
        Result<Answer> answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
    Result<void> assign_features_to_speaker(SpeakerId, ChunkId, SpeakerFeatures) override {
        return {};
    }
    Result<SpeakerId> new_speaker_for_chunk_id(ChunkId) override { return ++next_id_; }
    Result<SpeakerChangeResult> override_chunk_speaker(ChunkId chunk_id,
                                                       SpeakerId speaker_id) override {
        // Overrides are noted and succeed, but report no changes of their own, so a test sees only
        // the reassignments it scripted.
        overrides.emplace_back(chunk_id, speaker_id);
        return SpeakerChangeResult{
            .changes = {}, .removed_speaker_ids = removed_on_override, .new_speaker_ids = {}};
    }
    std::optional<SpeakerId> get_chunk_speaker(ChunkId) const override { return std::nullopt; }
    Result<SpeakerChangeResult> recalc_clusters() override { return SpeakerChangeResult{}; }
    void write_debug(std::string& out) const override { out += "ScriptedSeparator"; }

  private:
    // Incremented before use: the first id handed out is 101, well away from the small ids the
    // tests choose by hand.
    SpeakerId next_id_ = 100;
};

class TranscriptInsertTest : public ::testing::Test {
  protected:
    TranscriptInsertTest() {
        instance_.emplace(ok(TranscriptInstance::create(file())));
        auto separator = std::make_unique<ScriptedSeparator>();
        // Taken before ownership passes to the instance. The pointer is good only while
        // `instance_` holds this separator.
        separator_ = separator.get();
        instance_->set_speaker_separator(std::move(separator));
    }
    // Closes the database while its folder still exists.
    ~TranscriptInsertTest() override { instance_.reset(); }

    std::filesystem::path file() const { return folder_.path() / TRANSCRIPT_DATA_FILE_NAME; }
    // A second connection to the file. It sees committed rows only, so counts made through it show
    // what an insert really left behind.
    sqlite::Connection raw() const { return ok(sqlite::Connection::open(file())); }
    TranscriptInstance& instance() { return *instance_; }

    razuvod::test_support::TempDir folder_{"razuvod-insert"};
    std::optional<TranscriptInstance> instance_;
    ScriptedSeparator* separator_ = nullptr;
};

// 256 values is the length the instance accepts; one test passes 255 to be refused. Equal values
// suffice, since the scripted separator does not look at the voice.
std::vector<float> voice(float value, std::size_t size = 256) {
    return std::vector<float>(size, value);
}

// One transcription of two segments spanning [start, end] on the session's timeline.
TranscriptDataV1 record(double start, double end, std::optional<std::vector<float>> embedding) {
    // Splits the span in two equal halves. For 10.0 to 10.5 the segments run 0 to 0.25 and 0.25 to
    // 0.5 within the record, and meet at 10.25 on the timeline. No language is set, which is
    // stored as 'auto'.
    const double middle = (start + end) / 2;
    return TranscriptDataV1{
        .device_id = 1,
        .embedding = std::move(embedding),
        .transcript = {SegmentV1{.text = "a",
                                 .start = 0.0,
                                 .end = middle - start,
                                 .global_start = start,
                                 .global_end = middle},
                       SegmentV1{.text = "b",
                                 .start = middle - start,
                                 .end = end - start,
                                 .global_start = middle,
                                 .global_end = end}},
    };
}

// An answer that founds the given speakers and offers the smallest id as the sole candidate with
// 0.5, since a set is ordered. The set must not be empty, as its first element is read.
Answer new_speakers(std::set<SpeakerId> ids) {
    return Answer{SpeakerAssign{.candidates = {{*ids.begin(), 0.5f}}, .new_speaker_ids = ids}, {}};
}

TEST_F(TranscriptInsertTest, ShortRecordGoesToSpeakerZeroWithoutEmbedding) {
    // The record brings a voice, but half a second is too short to use it: no embedding is stored,
    // the separator is not asked, and speaker 0 is set with certainty.
    const InsertedInfo info = ok(instance().insert(record(10.0, 10.5, voice(0.1f))));
    const TranscriptDataV1 stored = ok(instance().get_transcription(info.transcription_id));
    EXPECT_EQ(stored.embedding_id, std::nullopt);
    EXPECT_EQ(stored.speaker, (std::vector<SpeakerProbV1>{{.speaker_id = 0, .prob = 1.0}}));
    EXPECT_EQ(stored.transcript.size(), 2u);
    sqlite::Connection connection = raw();
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM speaker_embeddings"), 0);
    // One raw text for each of the two segments.
    EXPECT_EQ(count(connection,
                    "SELECT COUNT(*) FROM segment_texts WHERE type = 'raw' AND "
                    "lang = 'auto'"),
              2);
    EXPECT_TRUE(separator_->added_chunks.empty());
}

// The weight is stored with the embedding as its confidence and passed to the separator as a
// float. Audio of 2.5 seconds gives 0.5, and 7 seconds has reached the upper bound of 1.
TEST_F(TranscriptInsertTest, EmbeddingWeightGrowsWithDurationUpToOne) {
    struct Case {
        double end;
        double confidence;
    };
    for (const Case& c : {Case{2.5, 0.5}, Case{7.0, 1.0}}) {
        const InsertedInfo info = ok(instance().insert(record(0.0, c.end, voice(0.2f))));
        // The embedding's row id doubles as the separator's chunk id, which is what ties a later
        // reassignment to a stored transcription.
        const std::int64_t chunk =
            *ok(instance().get_transcription(info.transcription_id)).embedding_id;
        sqlite::Connection connection = raw();
        sqlite::Statement row =
            ok(connection.prepare("SELECT confidence FROM speaker_embeddings WHERE id = ?"));
        ok(row.bind(1, chunk));
        ok(row.step_to_row());
        EXPECT_DOUBLE_EQ(ok(row.double_at(0)), c.confidence) << c.end;
        EXPECT_FLOAT_EQ(*separator_->weights.back(), static_cast<float>(c.confidence));
        EXPECT_EQ(separator_->added_chunks.back(), static_cast<ChunkId>(chunk));
    }
    EXPECT_EQ(*ok(instance().get_embedding(1)), voice(0.2f));
}

TEST_F(TranscriptInsertTest, NewSpeakersAreNamedPastTakenNamesWithDistinctColours) {
    separator_->answers.push_back(new_speakers({1}));
    TranscriptDataV1 first = record(0.0, 2.0, voice(0.3f));
    const InsertedInfo info = ok(instance().insert(first));
    EXPECT_EQ(ok(instance().get_speaker_id("話者1")), 1);
    // New speaker first with 1.0, then the separator's candidates.
    EXPECT_EQ(ok(instance().get_speaker_probabilities(info.transcription_id)),
              (std::vector<SpeakerProbV1>{{1, 1.0}, {1, 0.5}}));

    // Speakers added by hand take ids and also a name of the generated pattern. 話者4 then belongs
    // to speaker 2, so the next founded speaker, 7, becomes 話者5. The number in a name need not
    // match the id, nor do the numbers run without gaps, as speaker 8 is 話者8.
    ok(instance().new_speaker({.id = 3, .name = "someone"}));
    ok(instance().new_speaker({.id = 2, .name = "話者4"}));
    separator_->answers.push_back(new_speakers({7, 8}));
    ok(instance().insert(record(3.0, 5.0, voice(0.4f))));
    EXPECT_EQ(ok(instance().get_speaker_id("話者5")), 7);
    EXPECT_EQ(ok(instance().get_speaker_id("話者8")), 8);
    std::vector<SQLColor> colours;
    for (const SpeakerV1& speaker : ok(instance().get_all_speakers())) {
        // Keeps the two speakers founded last; the ones with smaller ids are left out of the
        // colour comparison.
        if (speaker.id >= 7) {
            EXPECT_TRUE(speaker.auto_generated);
            colours.push_back(speaker.color);
        }
    }
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_NE(colours[0], colours[1]);
}

TEST_F(TranscriptInsertTest, ReassignmentsAreAppliedListedAndHandedBack) {
    // No answer is queued yet, so this chunk goes to speaker 1 by default and can be moved by the
    // second insert.
    const InsertedInfo first = ok(instance().insert(record(0.0, 2.0, voice(0.1f))));
    const std::int64_t first_chunk =
        *ok(instance().get_transcription(first.transcription_id)).embedding_id;
    // The second insert's answer moves the first chunk from 1 to 2 and then from 2 to 3, with a
    // chunk that was never stored in between. The changes have to be applied in this order to end
    // at speaker 3.
    separator_->answers.push_back(Answer{
        SpeakerAssign{.candidates = {{2, 0.9f}}, .new_speaker_ids = {}},
        {{.chunk_id = static_cast<ChunkId>(first_chunk), .old_speaker_id = 1, .new_speaker_id = 2},
         {.chunk_id = 999, .old_speaker_id = 1, .new_speaker_id = 2},
         {.chunk_id = static_cast<ChunkId>(first_chunk),
          .old_speaker_id = 2,
          .new_speaker_id = 3}}});
    const InsertedInfo second = ok(instance().insert(record(3.0, 5.0, voice(0.2f))));
    // The transcription is listed once per applied change, so twice here, and chunk 999 is passed
    // over without an error. What remains is the last speaker with 1.0.
    EXPECT_EQ(second.changed_transcript_ids,
              (std::vector<std::int64_t>{first.transcription_id, first.transcription_id}));
    EXPECT_EQ(ok(instance().get_speaker_probabilities(first.transcription_id)),
              (std::vector<SpeakerProbV1>{{3, 1.0}}));
    // The two applied changes were passed back to the separator as overrides; the unknown chunk
    // was not.
    EXPECT_EQ(separator_->overrides.size(), 2u);
}

TEST_F(TranscriptInsertTest, ChangeAndDeleteSpeakerRewriteProbabilities) {
    separator_->answers.push_back(Answer{
        SpeakerAssign{.candidates = {{1, 0.5f}, {2, 0.3f}, {3, 0.2f}}, .new_speaker_ids = {}}, {}});
    const InsertedInfo info = ok(instance().insert(record(0.0, 2.0, voice(0.1f))));
    ok(instance().new_speaker({.id = 4, .name = "four"}));
    // Has to be set before `change_speaker`, whose override call reports it. Speaker 1 also gets a
    // row first, since its disappearance could not be seen otherwise.
    separator_->removed_on_override = {1};
    ok(instance().new_speaker({.id = 1, .name = "one"}));
    // A choice by hand replaces the three candidates with a single certain one.
    ok(instance().change_speaker(info.transcription_id, 4));
    EXPECT_EQ(ok(instance().get_speaker_probabilities(info.transcription_id)),
              (std::vector<SpeakerProbV1>{{4, 1.0}}));
    // The separator forgot speaker 1, so its row went too.
    EXPECT_FALSE(instance().get_speaker_id("one"));
    // Deleting a speaker takes its probabilities along but keeps the transcription, which is then
    // unassigned.
    ok(instance().delete_speaker(4));
    EXPECT_TRUE(ok(instance().get_speaker_probabilities(info.transcription_id)).empty());
    EXPECT_EQ(ok(instance().get_transcriptions_len()), 1);
    ok(instance().new_speaker({.id = 5, .name = "five"}));
    Result<void> taken = instance().new_speaker({.id = 9, .name = "five"});
    ASSERT_FALSE(taken);
    EXPECT_TRUE(root_is(taken.error(), EngineError::Kind::SpeakerAlreadyExists));
    // Only "five" is left: speaker 1 went with the override, speaker 4 was deleted, and the second
    // "five" was refused.
    EXPECT_EQ(ok(instance().get_speakers_len()), 1);
    // Renaming onto a taken name is not checked.
    ok(instance().new_speaker({.id = 6, .name = "six"}));
    ok(instance().change_speaker_name(6, "five"));
    EXPECT_EQ(ok(instance().get_speakers_len()), 2);
}

TEST_F(TranscriptInsertTest, SpeakersRegisteredByHandTakeTheSeparatorsIds) {
    // The scripted separator hands out 101, 102, ... for every new speaker.
    EXPECT_EQ(ok(instance().pre_add_speaker_name({.name = "Ann"})), 101);
    // The name is checked before an id is drawn: the refused "Ann" uses none up, so the next
    // speaker gets 102.
    Result<std::int64_t> taken = instance().pre_add_speaker_name({.name = "Ann"});
    ASSERT_FALSE(taken);
    EXPECT_TRUE(root_is(taken.error(), EngineError::Kind::SpeakerAlreadyExists));

    const InsertedInfo voiced = ok(instance().insert(record(0.0, 2.0, voice(0.1f))));
    const std::vector<SpeakerProbV1> before =
        ok(instance().get_speaker_probabilities(voiced.transcription_id));
    // Registers a speaker on the strength of a transcription's voice, yet leaves that
    // transcription's own candidates untouched, as the comparison with `before` shows.
    EXPECT_EQ(
        ok(instance().new_speaker_for_transcription_id({.name = "Bob"}, voiced.transcription_id)),
        102);
    EXPECT_EQ(ok(instance().get_speaker_probabilities(voiced.transcription_id)), before);

    // An unknown embedding is refused without drawing an id, so the successful call that follows
    // gives "Cy" 103.
    Result<void> missing = instance().pre_new_speaker_with_embedding_id({.name = "Cy"}, 77);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(root_is(missing.error(), EngineError::Kind::EmbeddingNotFound));
    ok(instance().pre_new_speaker_with_embedding_id(
        {.name = "Cy"}, *ok(instance().get_transcription(voiced.transcription_id)).embedding_id));
    EXPECT_EQ(ok(instance().get_speaker_id("Cy")), 103);
    EXPECT_EQ(ok(instance().get_speakers_len()), 3);
}

TEST_F(TranscriptInsertTest, ExportedVoicesReachTheRegisteredSpeakerStore) {
    init();  // sqlite-vec for the store
    const std::filesystem::path store_file = folder_.path() / "speaker.db";
    // A session of its own, as the fixture's instance has no speaker store. The scripted voice is
    // entered before the separator is handed over, because no pointer to it is kept.
    TranscriptInstance session = ok(TranscriptInstance::create(
        folder_.path() / "other.db", ok(SpeakerStore::create(store_file))));
    auto separator = std::make_unique<ScriptedSeparator>();
    separator->voices[1] = voice(0.5f);
    session.set_speaker_separator(std::move(separator));
    const SQLColor colour{.r = 1, .g = 2, .b = 3, .a = 255};
    ok(session.new_speaker({.id = 1, .name = "Ann", .color = colour}));
    ok(session.new_speaker({.id = 2, .name = "Bob", .color = colour}));

    ok(session.export_speaker_embedding_to_store(1));
    ok(session.export_speaker_embedding_to_store(2));  // no voice: nothing happens
    // The store refuses a name it already holds, so exporting a speaker twice is an error and does
    // not replace the stored voice.
    Result<void> again = session.export_speaker_embedding_to_store(1);
    ASSERT_FALSE(again);
    EXPECT_TRUE(root_is(again.error(), EngineError::Kind::SpeakerAlreadyExists));

    // A second store on the same file shows that the voice was written to disk under the speaker's
    // name.
    SpeakerStore store = ok(SpeakerStore::create(store_file));
    EXPECT_EQ(ok(store.get_speaker_embedding("Ann")), voice(0.5f));
    EXPECT_FALSE(ok(store.is_speaker_exists("Bob")));
    // Without a store the export succeeds and writes nothing.
    separator_->voices[1] = voice(0.5f);
    ok(instance().new_speaker({.id = 1, .name = "Ann"}));
    EXPECT_TRUE(instance().export_speaker_embedding_to_store(1));
}

TEST_F(TranscriptInsertTest, RefusedRecordsWriteNothing) {
    // A default record has no segments. The second refusal is for a voice one value short, in a
    // record long enough for the voice to be used.
    TranscriptDataV1 empty;
    Result<InsertedInfo> no_segments = instance().insert(empty);
    ASSERT_FALSE(no_segments);
    EXPECT_TRUE(root_is(no_segments.error(), EngineError::Kind::EmptyTranscript));
    Result<InsertedInfo> short_voice = instance().insert(record(0.0, 2.0, voice(0.1f, 255)));
    ASSERT_FALSE(short_voice);
    EXPECT_TRUE(root_is(short_voice.error(), EngineError::Kind::InvalidParameter));
    sqlite::Connection connection = raw();
    // The embedding table is checked as well, because a refusal that came after storing the voice
    // would leave a row that no transcription refers to.
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM speaker_embeddings"), 0);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM transcriptions"), 0);
}

TEST_F(TranscriptInsertTest, AFailureAtAnyStepLeavesNoRowAndLosesNoFoundedSpeaker) {
    // The trigger text completes a CREATE TRIGGER statement, so that writing to one table fails
    // while the others work.
    struct Case {
        const char* name;
        const char* trigger;  // empty: the separator fails
    };
    // One case for each thing an insert depends on. The segment trigger fires at the second
    // segment only, when the first is already written, so the insert has to undo a half-stored
    // transcription.
    const std::vector<Case> cases = {
        {"separator", ""},
        {"speaker", "BEFORE INSERT ON speakers"},
        {"transcription", "BEFORE INSERT ON transcriptions"},
        {"segment", "BEFORE INSERT ON segments WHEN NEW.text = 'b'"},
        {"raw text", "BEFORE INSERT ON segment_texts"},
        {"probability", "BEFORE INSERT ON speaker_probabilities"},
    };
    // Counts the six tables an insert can write to; comparing the lists before and after shows a
    // leftover row in any of them.
    const auto rows = [](sqlite::Connection& connection) {
        std::vector<std::int64_t> counts;
        for (const char* table : {"speaker_embeddings", "transcriptions", "segments",
                                  "segment_texts", "speaker_probabilities", "speakers"}) {
            counts.push_back(count(connection, std::string("SELECT COUNT(*) FROM ") + table));
        }
        return counts;
    };
    // Gives the tables content, so an undo that removed too much would show as well.
    const InsertedInfo kept = ok(instance().insert(record(0.0, 2.0, voice(0.1f))));
    std::vector<SQLColor> colours;
    // Raised before each use, so the founded speakers are 51 to 55, clear of speaker 1 from the
    // default answer.
    SpeakerId founded = 50;
    double at = 3.0;
    for (const Case& c : cases) {
        sqlite::Connection connection = raw();
        const std::vector<std::int64_t> before = rows(connection);
        const bool separator_fails = *c.trigger == '\0';
        if (separator_fails) {
            separator_->answers.push_back(
                std::unexpected(ErrorStack(SpeakerSeparatorError::internal_error("scripted"))));
        } else {
            // The separator founds a speaker, then the database refuses the row. From here the two
            // disagree about who exists, and the instance has to remember the founded speaker.
            separator_->answers.push_back(new_speakers({++founded}));
            ok(connection.execute_batch(std::string("CREATE TRIGGER refuse ") + c.trigger +
                                        " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        EXPECT_FALSE(instance().insert(record(at, at + 2.0, voice(0.2f)))) << c.name;
        // Dropped before the next insert, which is meant to succeed. The separator case creates no
        // trigger, hence IF EXISTS.
        ok(connection.execute_batch("DROP TRIGGER IF EXISTS refuse;"));
        EXPECT_EQ(rows(connection), before) << c.name;
        at += 3.0;
        if (separator_fails) {
            // In this case nobody was founded, so there is nothing to carry over.
            continue;
        }
        // The separator keeps the speaker it founded: a transcription assigned to it, even after
        // one stored without a voice, finds it named and coloured, not listed as new again.
        ok(instance().insert(record(at, at + 0.5, voice(0.3f))));
        at += 1.0;
        // This answer names the speaker as a plain candidate and not as new. The missing row can
        // therefore come only from what the instance kept after the failed insert.
        separator_->answers.push_back(
            Answer{SpeakerAssign{.candidates = {{founded, 0.5f}}, .new_speaker_ids = {}}, {}});
        const InsertedInfo assigned = ok(instance().insert(record(at, at + 2.0, voice(0.3f))));
        at += 3.0;
        // A speaker treated as new would be listed first with 1.0; here the separator's candidate
        // stands alone.
        EXPECT_EQ(ok(instance().get_speaker_probabilities(assigned.transcription_id)),
                  (std::vector<SpeakerProbV1>{{static_cast<std::int64_t>(founded), 0.5}}))
            << c.name;
        const std::vector<SpeakerV1> speakers = ok(instance().get_all_speakers());
        const auto speaker = std::find_if(speakers.begin(), speakers.end(), [&](const auto& s) {
            return s.id == static_cast<std::int64_t>(founded);
        });
        ASSERT_NE(speaker, speakers.end()) << c.name;
        EXPECT_TRUE(speaker->name.starts_with("話者")) << c.name << " " << speaker->name;
        EXPECT_TRUE(speaker->auto_generated) << c.name;
        EXPECT_EQ(speaker->color.a, 255) << c.name;
        // Colours must differ from those given in earlier rounds too, so a failed insert may not
        // make the choice of colour start over.
        EXPECT_EQ(std::count(colours.begin(), colours.end(), speaker->color), 0) << c.name;
        colours.push_back(speaker->color);
    }
    // One speaker from each of the five trigger cases. Speaker 1 from the default answer was never
    // reported as new and has no row.
    EXPECT_EQ(ok(instance().get_speakers_len()), 5);
    // The session goes on, and no chunk id the separator has seen is given out again.
    const InsertedInfo next = ok(instance().insert(record(at, at + 2.0, voice(0.3f))));
    // One transcription at the start, two in each of the five trigger cases and one at the end: 1
    // + 10 + 1 = 12. The failed inserts add none.
    EXPECT_EQ(ok(instance().get_transcriptions_len()), 12);
    // The list includes chunks of failed inserts, whose embedding rows were undone. Reusing such
    // an id would mix two voices in the separator, so each id may occur only once.
    const std::vector<ChunkId>& chunks = separator_->added_chunks;
    EXPECT_EQ(std::set<ChunkId>(chunks.begin(), chunks.end()).size(), chunks.size());
    EXPECT_NE(next.transcription_id, kept.transcription_id);
}

class RecordingHandler final : public TranscriberDataHandler {
  public:
    RecordingHandler(std::vector<std::int64_t>& counts, bool fails)
        : counts_(counts), fails_(fails) {}
    Result<void> handle(std::int64_t transcription_count, const TranscriptDataV1& data,
                        std::span<const std::int64_t>) override {
        // Packs both numbers into one: the first transcription in a session with one stored gives
        // 1 * 100 + 1 = 101. It is noted before the failure is returned, so a failing handler
        // shows up too.
        counts_.push_back(transcription_count * 100 + data.id);
        if (fails_) {
            return fail(EngineError::send("front-end gone"));
        }
        return {};
    }

  private:
    std::vector<std::int64_t>& counts_;
    bool fails_;
};

TEST_F(TranscriptInsertTest, AFailingHandlerIsReportedAndTheDataStaysStored) {
    std::vector<std::int64_t> calls;
    std::vector<std::string> reported;
    std::vector<std::int64_t> notified;
    // The failing handler comes first, so the second entry in `calls` shows that the remaining
    // handlers still run.
    instance().add_data_handler(std::make_unique<RecordingHandler>(calls, true));
    instance().add_data_handler(std::make_unique<RecordingHandler>(calls, false));
    instance().set_error_reporter([&](ErrorStack error) { reported.push_back(error.to_string()); });
    instance().set_inserted_notifier([&](std::int64_t id) { notified.push_back(id); });
    // The insert itself succeeds: the handler's error goes to the reporter and the notifier is
    // still called with the new id.
    const InsertedInfo info = ok(instance().insert(record(0.0, 2.0, voice(0.1f))));
    EXPECT_EQ(calls, (std::vector<std::int64_t>{101, 101}));
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(notified, std::vector<std::int64_t>{info.transcription_id});
}

TEST_F(TranscriptInsertTest, JapaneseTranscriptionReloadsInItsLanguage) {
    // Without a voice the separator plays no part; only the texts and the language matter here.
    TranscriptDataV1 data = record(0.0, 2.0, std::nullopt);
    data.transcript[0].text = "こんにちは";
    data.transcript[1].text = "世界";
    data.lang = Language::Japanese;
    const InsertedInfo info = ok(instance().insert(data));
    // Closing the instance first means that the reload comes from the file and not from memory.
    // The separator went with it, so `separator_` may not be used below.
    instance_.reset();
    TranscriptInstance reopened = ok(TranscriptInstance::create(file()));
    const TranscriptDataV1 reloaded = ok(reopened.get_transcription(info.transcription_id));
    EXPECT_EQ(reloaded.lang, Language::Japanese);
    // The joined text has no space between the segments, as Japanese is written.
    EXPECT_EQ(reloaded.manuscript_text(), "こんにちは世界");
}

TEST_F(TranscriptInsertTest, AnEmbeddingOfBrokenLengthIsAClearError) {
    sqlite::Connection connection = raw();
    // 256 floats take 1024 bytes, so this blob is one byte short. It is inserted by SQL because
    // `insert` would refuse a voice of the wrong length. The error must name the size found.
    const std::vector<std::uint8_t> bytes(1023, 0);
    ok(connection.execute("INSERT INTO speaker_embeddings(id, embedding) VALUES (5, ?)",
                          sqlite::Blob{bytes}));
    Result<std::optional<std::vector<float>>> broken = instance().get_embedding(5);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().to_string().find("1023"), std::string::npos);
    // A missing embedding is an empty result, not an error, which sets it apart from a damaged
    // one.
    EXPECT_EQ(ok(instance().get_embedding(6)), std::nullopt);
}

// The real separator founds speaker 1 with the first voice; the second voice is unknown until
// enough of it arrived, then becomes speaker 2 and its earlier transcriptions are reassigned.
TEST(TranscriptInsertVbHmm, ASecondVoiceBecomesANamedSpeakerWithItsEarlierTranscriptions) {
    ::unsetenv("RAZUVOD_SPK_CLUSTERING");
    TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
    // The two voices fill different halves of the vector. Their dot product is 0, so they are as
    // unlike as two non-negative voices can be.
    std::vector<float> a(256, 0.0f);
    std::vector<float> b(256, 0.0f);
    for (std::size_t i = 0; i < 128; ++i) {
        a[i] = 1.0f;
        b[i + 128] = 1.0f;
    }
    double at = 0.0;
    std::vector<std::int64_t> changed;
    // Three records of the first voice, six of the second, then one of the first. Each lasts 3
    // seconds and starts 4 seconds after the one before.
    for (const std::vector<float>* voice : {&a, &a, &a, &b, &b, &b, &b, &b, &b, &a}) {
        const InsertedInfo info = ok(instance.insert(record(at, at + 3.0, *voice)));
        changed.insert(changed.end(), info.changed_transcript_ids.begin(),
                       info.changed_transcript_ids.end());
        at += 4.0;
    }
    const std::vector<SpeakerV1> speakers = ok(instance.get_all_speakers());
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers[0].name, "話者1");
    EXPECT_EQ(speakers[1].name, "話者2");
    // The changes cover exactly the six records of the second voice, ids 4 to 9, each reported
    // once.
    EXPECT_EQ(changed, (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9}));
    const std::vector<TranscriptDataV1> all = ok(instance.get_all_transcriptions());
    ASSERT_EQ(all.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) {
        // Index 3 is transcription 4, the first with the second voice. The tenth is left out of
        // the loop, because its candidates look different.
        const bool second_voice = i >= 3;
        EXPECT_EQ(all[i].speaker.front().speaker_id, second_voice ? 2 : 1) << i;
    }
    // The insert that created speaker 2 lists it first with 1.0, then the separator's
    // candidates, the first voice most likely.
    ASSERT_GE(all[9].speaker.size(), 2u);
    EXPECT_EQ(all[9].speaker[0], (SpeakerProbV1{2, 1.0}));
    EXPECT_EQ(all[9].speaker[1].speaker_id, 1);
}

}  // namespace
}  // namespace razuvod::engine
