// The text-variant and speaker commands over real session databases, the real speaker
// separator and a real speaker store.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <stdlib.h>

#include "instance_fixture.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::app::transcript {
namespace {

using test_support::ok;

// Runs the text-variant and speaker commands on sessions stored on disk, then checks their answers
// and, in places, the rows left in the database. A session is built by inserting records into an
// instance, which is then moved into start; from there on its key names it in every command. Rows
// are read and timestamps rewritten through separate connections to the session's database file,
// not through the engine. Refusals take two forms: an argument that does not decode comes back as
// a bare string, an error from the command itself as an object with a "type".
std::int64_t count(const fs::path& database, const std::string& sql) {
    sqlite::Connection connection = ok(sqlite::Connection::open(database));
    sqlite::Statement statement = ok(connection.prepare(sql));
    ok(statement.step_to_row());
    return ok(statement.int64_at(0));
}

// Lets a test set created_at by hand, so that the order of variants does not depend on the clock.
void execute(const fs::path& database, const std::string& sql) {
    sqlite::Connection connection = ok(sqlite::Connection::open(database));
    ok(connection.execute(sql));
}

// One transcription of one segment spanning [start, end] on the session's timeline.
engine::TranscriptDataV1 record(double start, double end,
                                std::optional<std::vector<float>> embedding = {}) {
    // The segment's own times count from its start, the global ones from the session's:
    // record(3.0, 5.0) gives 0 to 2 locally and 3 to 5 globally.
    return engine::TranscriptDataV1{
        .device_id = 1,
        .embedding = std::move(embedding),
        .transcript = {engine::SegmentV1{.text = "text",
                                         .start = 0.0,
                                         .end = end - start,
                                         .global_start = start,
                                         .global_end = end}},
    };
}

// Two voices the separator tells apart: the first 128 or the last 128 of 256 values set.
std::vector<float> voice(bool second) {
    std::vector<float> values(256, 0.0f);
    for (std::size_t i = 0; i < 128; ++i) {
        // The first voice fills indexes 0 to 127 and the second 128 to 255. They share no set
        // position, so their dot product is 0, while two samples of the same voice are identical.
        values[second ? i + 128 : i] = 1.0f;
    }
    return values;
}

// The CIE76 distance of two opaque colours (sRGB, D65).
double cie76(const nlohmann::json& x, const nlohmann::json& y) {
    // Goes from sRGB bytes to linear light, to XYZ relative to the D65 white, to Lab. White (255,
    // 255, 255) gives about 1 for each XYZ ratio, hence L = 116 - 16 = 100 and a = b = 0. Alpha is
    // not read, so the result holds for opaque colours only.
    auto lab = [](const nlohmann::json& c) {
        auto linear = [](double v) {
            v /= 255.0;
            // The sRGB curve is a straight line near black and a power curve above it; 0.04045 is
            // where the two pieces meet.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        const double r = linear(c["r"]), g = linear(c["g"]), b = linear(c["b"]);
        // X and Z are divided by the white point's values; Y needs no divisor because the white's
        // Y is 1.
        const double xyz[3] = {(0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047,
                               0.2126 * r + 0.7152 * g + 0.0722 * b,
                               (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883};
        double f[3];
        for (int i = 0; i < 3; ++i) {
            // Below the threshold Lab replaces the cube root, whose slope grows without bound
            // towards zero, with a straight line.
            f[i] = xyz[i] > 0.008856 ? std::cbrt(xyz[i]) : 7.787 * xyz[i] + 16.0 / 116.0;
        }
        return std::array<double, 3>{116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
    };
    const auto p = lab(x), q = lab(y);
    // CIE76 is the plain Euclidean distance in Lab, which the three-argument hypot computes.
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// The engine error kind inside a CommandError of type "Engine".
std::string engine_kind(const nlohmann::json& error) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that answers a string.
    EXPECT_EQ(error.value("type", ""), "Engine") << error.dump();
    // A missing path yields an empty string, so the caller's comparison fails with a readable
    // message instead of an exception.
    return error.value("/details/error/type"_json_pointer, "");
}

// A started session with two transcriptions and no text variants yet. The transcription ids are
// collected before the instance is moved into start, because afterwards the tests reach it only
// through commands and its database file.
class VariantCommands : public InstanceCommandsFixture {
  protected:
    VariantCommands() {
        engine::TranscriptInstance instance = new_instance("session");
        first = ok(instance.insert(record(0.0, 2.0))).transcription_id;
        second = ok(instance.insert(record(3.0, 5.0))).transcription_id;
        key = start(std::move(instance));
    }

    // Returns the reply's JSON whether or not the command resolved. Callers expect null, so a
    // rejection shows up as a failed check with the error in its place.
    nlohmann::json set(std::int64_t transcription, const nlohmann::json& variant) {
        return call("transcript_instance_transcription_set_text_variant",
                    {{"key", key}, {"transcriptionId", transcription}, {"variant", variant}})
            .json;
    }
    nlohmann::json latest(const std::string& type) {
        return answer("transcript_instance_get_all_text_variants",
                      {{"key", key}, {"textType", type}});
    }
    // The directory carries the name that was given to new_instance.
    fs::path database() const { return dir.path() / "session" / engine::TRANSCRIPT_DATA_FILE_NAME; }

    std::int64_t first = 0;
    std::int64_t second = 0;
    nlohmann::json key;
};

// Builds a variant in the object form that the query also answers, so one value serves both as
// input and as expected output.
nlohmann::json proofread(const std::string& text) {
    return {{"type", "proofread"},
            {"lang", "Japanese"},
            {"text", text},
            {"modelName", nullptr},
            {"modelVersion", nullptr}};
}

TEST_F(VariantCommands, TheLatestSecondOfATypeCountsAndTiesAreAllAnswered) {
    // Leaves two proofread variants on the same transcription, of which only the later one should
    // be answered.
    for (const char* text : {"old", "new"}) {
        EXPECT_TRUE(set(first, proofread(text)).is_null());
    }
    for (const char* text : {"tie a", "tie b"}) {
        EXPECT_TRUE(set(second, proofread(text)).is_null());
    }
    // As array: the same five values in order.
    EXPECT_TRUE(
        set(first, nlohmann::json::array({"translate", "English", "hello", "m", "1"})).is_null());
    // Fixed times replace the insertion times: "old" at 1000, "new" at 2000, both ties at 3000.
    // Without this, inserts that ran within the same second could all count as latest.
    execute(database(), "UPDATE transcription_texts SET created_at = 1000 WHERE text = 'old'");
    execute(database(), "UPDATE transcription_texts SET created_at = 2000 WHERE text = 'new'");
    execute(database(), "UPDATE transcription_texts SET created_at = 3000 WHERE text LIKE 'tie%'");

    nlohmann::json pairs = latest("proofread");
    // The test fixes no order among ties, so the pairs are sorted before comparing; arrays compare
    // element by element, which puts the id first and the variant second.
    std::sort(pairs.begin(), pairs.end());
    // The latest time is taken per transcription: "new" at 2000 is answered for the first one
    // although the second one's ties are at 3000. "old" is missing because its 1000 is below 2000.
    const nlohmann::json expected = {
        {first, proofread("new")}, {second, proofread("tie a")}, {second, proofread("tie b")}};
    EXPECT_EQ(pairs, expected);
    // The variant was given as an array but is answered as an object with named fields. Its type
    // is filtered separately, so the proofread rows on the same transcription do not hide it.
    EXPECT_EQ(latest("translate"),
              nlohmann::json::parse(R"([[)" + std::to_string(first) +
                                    R"(,{"type":"translate","lang":"English","text":"hello",)"
                                    R"("modelName":"m","modelVersion":"1"}]])"));
    // A type without rows gives an empty array, not null or an error.
    EXPECT_EQ(latest("manual"), nlohmann::json::array());
}

TEST_F(VariantCommands, ASegmentVariantIsStoredWithoutQuality) {
    const nlohmann::json variant = {{"type", "manual"},        {"lang", "Japanese"},
                                    {"text", "typed"},         {"modelName", nullptr},
                                    {"modelVersion", nullptr}, {"quality", nullptr}};
    // The test has no segment id from the insert, so it takes the smallest one from the table.
    const std::int64_t segment = count(database(), "SELECT MIN(id) FROM segments");
    EXPECT_TRUE(answer("transcript_instance_segment_set_text_variant",
                       {{"key", key}, {"segmentId", segment}, {"variant", variant}})
                    .is_null());
    // The JSON null has to arrive as SQL NULL, which only IS NULL matches; a comparison with =
    // would never be true.
    EXPECT_EQ(count(database(),
                    "SELECT COUNT(*) FROM segment_texts WHERE text = 'typed' AND quality IS NULL "
                    "AND type = 'manual'"),
              1);
}

// The foreign key refuses the row; the database's error reaches the page with its own text.
TEST_F(VariantCommands, AnIdOfNoRowIsRefusedByTheForeignKeyAndStoresNothing) {
    // Zero, a negative number and an id past the last row are all valid integers, so they pass
    // argument decoding and are refused only when the row is written.
    for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-5}, second + 100}) {
        EXPECT_EQ(rejection("transcript_instance_transcription_set_text_variant",
                            {{"key", key}, {"transcriptionId", id}, {"variant", proofread("x")}})
                      .value("type", ""),
                  "Other")
            << id;
    }
    // The array form of a segment variant has a sixth value, the quality, after the five that a
    // transcription variant has.
    EXPECT_EQ(rejection("transcript_instance_segment_set_text_variant",
                        {{"key", key},
                         {"segmentId", 9999},
                         {"variant", nlohmann::json::array(
                                         {"manual", "Japanese", "t", nullptr, nullptr, 0.5})}})
                  .value("type", ""),
              "Other");
    EXPECT_EQ(count(database(), "SELECT COUNT(*) FROM transcription_texts"), 0);
    // Rows of type 'raw' are left out, so the count covers other variants, such as the refused
    // 'manual' one.
    EXPECT_EQ(count(database(), "SELECT COUNT(*) FROM segment_texts WHERE type <> 'raw'"), 0);
}

TEST_F(VariantCommands, ArgumentsOutsideTheirTypesAreRefusedBeforeTheBody) {
    // Type names are matched by case, so "Raw" is refused although "raw" is valid; a number is
    // refused for not being text.
    const std::vector<nlohmann::json> refused = {
        {{"key", key}, {"textType", "Raw"}},
        {{"key", key}, {"textType", 1}},
    };
    for (const nlohmann::json& payload : refused) {
        const Reply reply = call("transcript_instance_get_all_text_variants", payload);
        EXPECT_FALSE(reply.resolved);
        // The argument error is a bare text, not a CommandError.
        EXPECT_TRUE(reply.json.is_string()) << reply.json.dump();
    }
    // A fractional id is refused rather than rounded to a transcription that might exist.
    const Reply fraction =
        call("transcript_instance_transcription_set_text_variant",
             {{"key", key}, {"transcriptionId", 1.5}, {"variant", proofread("x")}});
    EXPECT_FALSE(fraction.resolved);
    EXPECT_TRUE(fraction.json.is_string());
}

TEST_F(VariantCommands, AStaleKeyOrAnEmptyEngineFailsAsThePatternSays) {
    finalize(key);
    EXPECT_EQ(
        rejection("transcript_instance_get_all_text_variants", {{"key", key}, {"textType", "raw"}})
            .value("type", ""),
        "KeyNotFound");
    // Taking the engine empties the global slot, and whoever takes it has to shut it down.
    if (auto engine = engine::RAZUVOD_ENGINE.take()) {
        std::move(*engine).shutdown();
    }
    // The key is already stale here, yet the missing engine is what gets reported: the slot is
    // checked before the key is looked up.
    EXPECT_EQ(rejection("transcript_instance_get_all_speakers", {{"key", key}}).value("type", ""),
              "EngineNotInitialized");
}

// A session with two voices found by the real separator: speaker 1 ("話者1") holds the
// transcriptions of the first voice, speaker 2 ("話者2") those of the second.
class SpeakerCommands : public InstanceCommandsFixture {
  protected:
    // Clears the variable so that a value inherited from the shell cannot influence how these
    // sessions turn out.
    SpeakerCommands() { ::unsetenv("RAZUVOD_SPK_CLUSTERING"); }

    // Fills the instance with the two voices; answers the transcription ids in order.
    std::vector<std::int64_t> speak(engine::TranscriptInstance& instance) {
        std::vector<std::int64_t> ids;
        double at = 0.0;
        // The first voice speaks at positions 0 to 2 and 9, the second at 3 to 8. Tests rely on
        // this layout: ids[0] and ids[1] belong to the first voice, ids[4] to the second.
        for (const bool second : {false, false, false, true, true, true, true, true, true, false}) {
            ids.push_back(
                ok(instance.insert(record(at, at + 3.0, voice(second)))).transcription_id);
            // Each record lasts 3 seconds and the next starts 4 seconds later, so they run 0 to 3,
            // 4 to 7 and so on, with a gap of one second and no overlap.
            at += 4.0;
        }
        return ids;
    }
    nlohmann::json speakers(const nlohmann::json& key) {
        return answer("transcript_instance_get_all_speakers", {{"key", key}});
    }
    // Returns a copy of the first match in list order, so the result outlives a temporary list
    // passed in. Names can repeat after a rename, in which case later matches are not seen.
    static std::optional<nlohmann::json> named(const nlohmann::json& all, const std::string& name) {
        for (const nlohmann::json& speaker : all) {
            if (speaker["name"] == name) {
                return speaker;
            }
        }
        return std::nullopt;
    }
    fs::path store_file() const { return dir.path() / "speaker.db"; }
    fs::path database(const std::string& name) const {
        return dir.path() / name / engine::TRANSCRIPT_DATA_FILE_NAME;
    }
};

TEST_F(SpeakerCommands, NamesAreUniqueOnlyAsExactTextAndNewSpeakersTakeFarColours) {
    engine::TranscriptInstance instance = new_instance("session");
    const std::vector<std::int64_t> ids = speak(instance);
    const nlohmann::json key = start(std::move(instance));
    ASSERT_EQ(speakers(key).size(), 2u);
    const nlohmann::json red = {{"r", 255}, {"g", 0}, {"b", 0}, {"a", 255}};
    // Painting both found speakers red leaves one known colour that a new speaker's colour has to
    // keep away from.
    for (const int id : {1, 2}) {
        EXPECT_TRUE(answer("transcript_instance_set_speaker_color",
                           {{"key", key}, {"id", id}, {"color", {255, 0, 0, 255}}})
                        .is_null());
    }

    const nlohmann::json ann = answer("transcript_instance_add_speaker",
                                      {{"key", key}, {"transcriptionId", ids[0]}, {"name", "Ann"}});
    ASSERT_TRUE(ann.is_number_integer());
    const nlohmann::json lower =
        answer("transcript_instance_add_speaker",
               {{"key", key}, {"transcriptionId", ids[4]}, {"name", "ann"}});
    // "ann" differs from "Ann" only in case, so it is accepted and gets an id of its own.
    EXPECT_NE(lower, ann);
    EXPECT_EQ(engine_kind(rejection("transcript_instance_add_speaker",
                                    {{"key", key}, {"transcriptionId", ids[1]}, {"name", "Ann"}})),
              "SpeakerAlreadyExists");
    // Transcription 999 does not exist. The check after it matters as much as the rejection: a
    // failed call must not leave a speaker without a transcription behind.
    rejection("transcript_instance_add_speaker",
              {{"key", key}, {"transcriptionId", 999}, {"name", "Bo"}});
    EXPECT_FALSE(named(speakers(key), "Bo"));

    const nlohmann::json all = speakers(key);
    // The two voices found by the separator plus "Ann" and "ann"; the refused calls added nothing.
    EXPECT_EQ(all.size(), 4u);
    const std::optional<nlohmann::json> created = named(all, "Ann");
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["id"], ann);
    EXPECT_EQ((*created)["autoGenerated"], false);
    EXPECT_EQ((*created)["color"]["a"], 255);
    // The distance is recomputed here with cie76 instead of asking the engine, so the test does
    // not depend on the code it checks.
    EXPECT_GE(cie76((*created)["color"], red), engine::SQLColor::MIN_DISTANCE)
        << (*created)["color"].dump();

    // Colour channels outside a byte never reach the body.
    for (const nlohmann::json& colour :
         {nlohmann::json{256, 0, 0, 255}, nlohmann::json{-1, 0, 0, 0}}) {
        const Reply reply = call("transcript_instance_set_speaker_color",
                                 {{"key", key}, {"id", 1}, {"color", colour}});
        EXPECT_FALSE(reply.resolved);
        EXPECT_TRUE(reply.json.is_string());
    }
}

TEST_F(SpeakerCommands, MovingASpeakersLastChunkAwayDeletesItWithItsRows) {
    engine::TranscriptInstance instance = new_instance("session");
    const std::vector<std::int64_t> ids = speak(instance);
    const nlohmann::json key = start(std::move(instance));
    const std::int64_t ann = answer("transcript_instance_add_speaker",
                                    {{"key", key}, {"transcriptionId", ids[0]}, {"name", "Ann"}});
    // Here "id" is the transcription and "speaker" the target speaker. In the colour and name
    // commands "id" is the speaker, so the two are easily mixed up.
    EXPECT_TRUE(answer("transcript_instance_change_speaker",
                       {{"key", key}, {"id", ids[0]}, {"speaker", ann}})
                    .is_null());
    // Kept as a string because the same count is taken before and after Ann is deleted.
    const std::string rows_of_ann =
        "SELECT COUNT(*) FROM speaker_probabilities WHERE speaker_id = " + std::to_string(ann);
    EXPECT_EQ(count(database("session"), rows_of_ann), 1);
    ASSERT_TRUE(named(speakers(key), "Ann"));

    // Ann's only chunk goes back to speaker 1: Ann is gone with her rows.
    EXPECT_TRUE(
        answer("transcript_instance_change_speaker", {{"key", key}, {"id", ids[0]}, {"speaker", 1}})
            .is_null());
    EXPECT_FALSE(named(speakers(key), "Ann"));
    EXPECT_EQ(count(database("session"), rows_of_ann), 0);
    // Deleting Ann must not take the chunk's new assignment with it: the transcription has exactly
    // one row for speaker 1 again.
    EXPECT_EQ(count(database("session"),
                    "SELECT COUNT(*) FROM speaker_probabilities WHERE speaker_id = 1 AND "
                    "transcription_id = " +
                        std::to_string(ids[0])),
              1);
    // An unknown transcription is refused with "Other", the type also seen for the database's own
    // errors, not with an "Engine" error.
    const nlohmann::json missing = rejection("transcript_instance_change_speaker",
                                             {{"key", key}, {"id", 999}, {"speaker", 1}});
    EXPECT_EQ(missing.value("type", ""), "Other") << missing.dump();

    // Renaming is not checked: speaker 2 takes speaker 1's name, and the first in table order
    // is the one registered under it.
    EXPECT_TRUE(
        answer("transcript_instance_set_speaker_name", {{"key", key}, {"id", 2}, {"name", "話者1"}})
            .is_null());
    EXPECT_EQ(speakers(key)[1]["name"], "話者1");
}

TEST_F(SpeakerCommands, AVoiceIsRegisteredOnceAndNeverWithoutAStore) {
    engine::TranscriptInstance live =
        new_instance("live", ok(engine::SpeakerStore::create(store_file())));
    speak(live);
    const nlohmann::json key = start(std::move(live));
    EXPECT_TRUE(answer("transcript_instance_add_speaker_embedding_to_store",
                       {{"key", key}, {"name", "話者2"}})
                    .is_null());
    // The name is now taken in the store, so registering it again is an error rather than an
    // overwrite.
    EXPECT_EQ(engine_kind(rejection("transcript_instance_add_speaker_embedding_to_store",
                                    {{"key", key}, {"name", "話者2"}})),
              "SpeakerAlreadyExists");
    // This name belongs to no speaker of the session, which is reported differently from a name
    // the store already has.
    EXPECT_EQ(engine_kind(rejection("transcript_instance_add_speaker_embedding_to_store",
                                    {{"key", key}, {"name", "nobody"}})),
              "SpeakerNotFound");
    // Opens the same file a second time, so the checks below see what was written to disk and not
    // the state held by the live session.
    engine::SpeakerStore store = ok(engine::SpeakerStore::create(store_file()));
    ASSERT_EQ(ok(store.get_registered_speakers()).size(), 1u);
    // The stored embedding has the same length as the vectors made by voice().
    EXPECT_EQ(ok(store.get_speaker_embedding("話者2")).size(), 256u);

    // A session restored from the history holds no store: nothing is registered.
    engine::TranscriptInstance restored = new_instance("restored");
    // The session needs real voices so that "話者1" exists in it; otherwise the null answer below
    // could not be told from a lookup that found no speaker.
    speak(restored);
    const nlohmann::json restored_key = start(std::move(restored));
    EXPECT_TRUE(answer("transcript_instance_add_speaker_embedding_to_store",
                       {{"key", restored_key}, {"name", "話者1"}})
                    .is_null());
    EXPECT_FALSE(ok(store.is_speaker_exists("話者1")));
    EXPECT_EQ(ok(store.get_registered_speakers()).size(), 1u);
}

TEST_F(SpeakerCommands, ASessionWithoutSpeakersListsNone) {
    const nlohmann::json key = start(new_instance("empty"));
    // With no transcriptions there are no speakers, and the answer is an empty array rather than
    // null.
    EXPECT_EQ(speakers(key), nlohmann::json::array());
}

}  // namespace
}  // namespace razuvod::app::transcript
