/*
 * Tests the speaker store against real SQLite files, covering opening and migration, adding,
 * listing, renaming, recolouring, removing and reading. The fixture opens the store on first use,
 * so a test can first prepare an old, damaged or newer file under the same path. A second raw
 * connection then looks at tables, schema and version directly or plants a fault. Many tests check
 * both the reported error and what is left in the file, because a speaker has one row in each of
 * two tables and these must change together.
 */
#include "transcript_data/embedding_store/speaker_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/init.hpp"
#include "error/engine_error.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/sqlite_error.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/data/color_space.hpp"
#include "transcript_data/data/random_source.hpp"
#include "transcript_data/embedding_store/embedding_blob.hpp"

namespace razuvod::engine {
namespace {

// The version 1 schema, as an older program left it.
constexpr std::string_view SCHEMA_V1 =
    "CREATE VIRTUAL TABLE speaker USING vec0(name TEXT NOT NULL PRIMARY KEY, "
    "embedding float[256]); PRAGMA user_version = 1;";

// Two clearly different opaque colours, so that a mixed-up or overwritten colour shows in a
// comparison.
constexpr SQLColor RED{200, 30, 30, 255};
constexpr SQLColor BLUE{30, 30, 200, 255};

// A unit-length voice: 256 values, the index-th one the largest.
std::vector<float> voice(int index) {
    // Different indexes give different voices, which lets a test tell whose embedding it read
    // back.
    std::vector<float> values(256, 0.01F);
    values[static_cast<std::size_t>(index)] = 1.0F;
    // The sum is finished before any value is divided, since dividing changes the values it is
    // made from. It comes to about 1.0255, so the large value ends near 0.987 and the others near
    // 0.0099.
    float norm = 0.0F;
    for (const float v : values) {
        norm += v * v;
    }
    for (float& v : values) {
        v /= std::sqrt(norm);
    }
    // Changing a sign leaves the length at 1.
    values[255] = -values[255];  // a sign bit among the bytes
    return values;
}

// The SQLite layer's kind at the root of a failure, or nothing for another root.
std::optional<sqlite::SqliteError::Kind> sqlite_kind(const ErrorStack& stack) {
    const auto* error = downcast<sqlite::SqliteError>(stack.error());
    return error ? std::optional(error->kind()) : std::nullopt;
}

// A speaker store file in a fresh temporary folder, with sqlite-vec registered.
class SpeakerStoreTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the vec0 table type is known before a
    // connection needs it.
    static void SetUpTestSuite() { init(); }

    // Members are destroyed in reverse order, which would remove the folder before the store.
    // Resetting here closes the database while its folder still exists.
    ~SpeakerStoreTest() override { store_.reset(); }

    std::filesystem::path file() const { return folder_.path() / SPEAKER_STORE_FILE_NAME; }

    // Opens the store at the first call and returns the same one until close(). A failure throws,
    // because a function returning a reference cannot use ASSERT; the test framework reports the
    // exception as a failed test.
    SpeakerStore& store() {
        if (!store_) {
            auto opened = SpeakerStore::create(file());
            if (!opened) {
                throw std::runtime_error(opened.error().debug_string());
            }
            store_.emplace(std::move(*opened));
        }
        return *store_;
    }

    // The next call of store() opens the file anew, running the opening steps again.
    void close() { store_.reset(); }

    // A second connection to the same file, for looking behind the store's back and for
    // planting faults.
    sqlite::Connection raw() {
        // Also used before any store exists, in which case the file is created by this connection.
        auto connection = sqlite::Connection::open(file());
        if (!connection) {
            throw std::runtime_error(connection.error().debug_string());
        }
        return std::move(*connection);
    }

    std::int64_t count(const std::string& table) {
        sqlite::Connection connection = raw();
        // A table name cannot be bound as a parameter, so it is joined into the text; callers pass
        // fixed names.
        auto statement = connection.prepare("SELECT count(*) FROM " + table);
        EXPECT_TRUE(statement->step().value());
        return statement->int64_at(0).value();
    }

    std::vector<std::string> schema() {
        sqlite::Connection connection = raw();
        // SQLite keeps no SQL text for its automatic indexes, and joining with NULL would make the
        // whole line NULL, hence the coalesce. Sorting by name makes two results comparable.
        auto statement = connection.prepare(
            "SELECT type || ' ' || name || ': ' || coalesce(sql, '') "
            "FROM sqlite_master ORDER BY name");
        std::vector<std::string> objects;
        while (statement->step().value()) {
            objects.push_back(statement->text_at(0).value());
        }
        return objects;
    }

    // Sets up a speaker for a test and throws on failure, so the test does not continue without
    // it.
    void add(const std::string& name, int index, SQLColor color) {
        auto added = store().add_speaker(name, voice(index), color);
        if (!added) {
            throw std::runtime_error(added.error().debug_string());
        }
    }

    // Name and colour of every registered speaker, by name.
    std::vector<SpeakerStoreMetadata> listed() {
        auto speakers = store().get_registered_speakers();
        EXPECT_TRUE(speakers) << speakers.error().debug_string();
        // After a recorded failure an empty list is returned, and the test can go on to its own
        // comparison.
        return speakers.value_or(std::vector<SpeakerStoreMetadata>{});
    }

    std::optional<SpeakerStore> store_;

  private:
    razuvod::test_support::TempDir folder_{"razuvod-speakers"};
};

TEST_F(SpeakerStoreTest, AFreshFileEndsAtVersionTwoWithBothTablesEmptyAndReopensUnchanged) {
    // The call is made for its effect: it creates the file and brings it to the current version.
    store();
    {
        // The inner block closes this connection before the store is used again.
        sqlite::Connection connection = raw();
        EXPECT_EQ(sqlite::user_version(connection).value(), 2);
    }
    EXPECT_EQ(count("speaker"), 0);
    EXPECT_EQ(count("speaker_metadata"), 0);
    // TRUNCATE journal mode leaves an empty journal file behind (DELETE would remove it).
    const auto journal = std::filesystem::path(file().string() + "-journal");
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(std::filesystem::file_size(journal), 0U);

    add("Alice", 0, RED);
    // Taken after a speaker was added, so the comparison covers the reopening alone.
    const std::vector<std::string> before = schema();
    close();
    store();
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(listed(), (std::vector<SpeakerStoreMetadata>{{"Alice", RED}}));
}

// Builds a version 1 file by hand, with three names and no colours, and lets the store upgrade it
// on opening.
TEST_F(SpeakerStoreTest, SpeakersOfAVersionOneFileGetOpaqueColoursFarApart) {
    {
        sqlite::Connection connection = raw();
        ASSERT_TRUE(connection.execute_batch(SCHEMA_V1));
        int index = 0;
        for (const char* name : {"Carol", "alice", "Bob"}) {
            // The index moves on with each name, giving every speaker a different voice.
            const std::vector<std::uint8_t> embedding = embedding_to_blob(voice(index++));
            ASSERT_TRUE(connection.execute("INSERT INTO speaker (name, embedding) VALUES (?, ?)",
                                           name, sqlite::Blob{embedding}));
        }
    }
    // A seeded source makes the chosen colours repeatable.
    SeededRandomSource source(2024);
    // The store is opened directly because the fixture's store() passes no random source.
    auto opened = SpeakerStore::create(file(), source);
    ASSERT_TRUE(opened) << opened.error().debug_string();
    // Handing it to the fixture makes listed() use this store instead of opening another.
    store_.emplace(std::move(*opened));

    const std::vector<SpeakerStoreMetadata> speakers = listed();
    ASSERT_EQ(speakers.size(), 3U);
    // Names are sorted by bytes, so the capitals of Bob and Carol come before the small a of
    // alice.
    EXPECT_EQ(speakers[0].name, "Bob");
    EXPECT_EQ(speakers[1].name, "Carol");
    EXPECT_EQ(speakers[2].name, "alice");
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const SQLColor& color = speakers[i].color;
        EXPECT_EQ(color.a, 255) << speakers[i].name;
        // Starting at i + 1 compares each pair once and no colour with itself: three pairs for
        // three speakers.
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const SQLColor& other = speakers[j].color;
            // The distance is taken in Lab space, so the RGB channels are converted first; alpha
            // plays no part in it.
            EXPECT_GE(cie76_distance(rgb_to_lab({color.r, color.g, color.b}),
                                     rgb_to_lab({other.r, other.g, other.b})),
                      SQLColor::MIN_DISTANCE)
                << speakers[i].name << " / " << speakers[j].name;
        }
    }
    sqlite::Connection connection = raw();
    EXPECT_EQ(sqlite::user_version(connection).value(), 2);
}

// Shows that the upgrade is all or nothing: when filling in colours fails, version, schema and
// rows stay as they were.
TEST_F(SpeakerStoreTest, AFailingColourBackFillLeavesTheFileAtVersionOne) {
    {
        // A metadata table left behind already holds the name the back-fill inserts.
        sqlite::Connection connection = raw();
        ASSERT_TRUE(connection.execute_batch(SCHEMA_V1));
        const std::vector<std::uint8_t> embedding = embedding_to_blob(voice(0));
        ASSERT_TRUE(connection.execute("INSERT INTO speaker (name, embedding) VALUES (?, ?)",
                                       "Alice", sqlite::Blob{embedding}));
        ASSERT_TRUE(connection.execute_batch(
            "CREATE TABLE speaker_metadata (name TEXT NOT NULL PRIMARY KEY, color BLOB);"
            "INSERT INTO speaker_metadata VALUES ('Alice', x'01020304');"));
    }
    // Recorded after the leftover table was planted, as that state is the one to be preserved.
    const std::vector<std::string> before = schema();
    auto opened = SpeakerStore::create(file());
    ASSERT_FALSE(opened);
    const auto* error = downcast<sqlite::SqliteError>(opened.error().error());
    ASSERT_NE(error, nullptr) << opened.error().debug_string();
    // The extended code tells the duplicate name apart from other constraint failures.
    EXPECT_EQ(error->extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);

    sqlite::Connection connection = raw();
    EXPECT_EQ(sqlite::user_version(connection).value(), 1);
    EXPECT_EQ(schema(), before);
    // The one row is the planted one; nothing was added beside it.
    EXPECT_EQ(count("speaker_metadata"), 1);
}

TEST_F(SpeakerStoreTest, OpeningFailsOnAFolderOrAFileFromANewerSchema) {
    // A folder in the file's place makes SQLite itself fail to open the database.
    std::filesystem::create_directory(file());
    auto on_folder = SpeakerStore::create(file());
    ASSERT_FALSE(on_folder);
    EXPECT_TRUE(sqlite_kind(on_folder.error()).has_value()) << on_folder.error().debug_string();
    // Clears the path so that the second half can create a real file there.
    std::filesystem::remove(file());

    {
        sqlite::Connection connection = raw();
        // One above the version 2 that a fresh store reaches.
        ASSERT_TRUE(connection.execute_batch("PRAGMA user_version = 3"));
    }
    auto too_new = SpeakerStore::create(file());
    ASSERT_FALSE(too_new);
    // A version that is too new is reported by the migration layer, with a different error type
    // than an SQLite failure.
    EXPECT_NE(downcast<sqlite::MigrationError>(too_new.error().error()), nullptr)
        << too_new.error().debug_string();
}

TEST_F(SpeakerStoreTest, AnAddedSpeakerReadsBackWithItsEmbeddingAsLittleEndianFloats) {
    add("Alice", 3, RED);

    EXPECT_TRUE(store().is_speaker_exists("Alice").value());
    // Names are compared with regard to case.
    EXPECT_FALSE(store().is_speaker_exists("alice").value());
    EXPECT_EQ(store().get_speaker_embedding("Alice").value(), voice(3));
    EXPECT_EQ(store().get_speaker_metadata("Alice").value(), (SpeakerStoreMetadata{"Alice", RED}));

    sqlite::Connection connection = raw();
    // substr counts bytes of a blob from 1, so the float at index 3 starts at 3 * 4 + 1 = 13 and
    // the one at 255 at 255 * 4 + 1 = 1021. All 256 floats take 1024 bytes.
    auto row = connection.prepare(
        "SELECT length(embedding), substr(embedding, 13, 4), substr(embedding, 1021, 4) "
        "FROM speaker WHERE name = 'Alice'");
    ASSERT_TRUE(row->step().value());
    EXPECT_EQ(row->int64_at(0).value(), 1024);
    // Builds the expected bytes by shifting, so the result does not depend on the byte order of
    // the machine running the test.
    const auto little_endian = [](float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    };
    // Index 3 holds the largest value of this voice, and index 255 below holds the negative one.
    EXPECT_EQ(row->blob_at(1).value(), little_endian(voice(3)[3]));
    EXPECT_EQ(row->blob_at(2).value(), little_endian(voice(3)[255]));
}

TEST_F(SpeakerStoreTest, AddingATakenNameFailsAndLeavesBothTablesAlone) {
    add("Alice", 0, RED);
    // The second attempt uses another voice and colour, so even a partial overwrite would show in
    // the reads below.
    auto again = store().add_speaker("Alice", voice(1), BLUE);
    ASSERT_FALSE(again);
    // The taken name is reported as the engine's own error kind, not as an SQLite constraint
    // failure.
    EXPECT_TRUE(root_is(again.error(), EngineError::Kind::SpeakerAlreadyExists));
    EXPECT_EQ(again.error().error().to_string(), "Speaker already exists: Alice");

    EXPECT_EQ(count("speaker"), 1);
    EXPECT_EQ(count("speaker_metadata"), 1);
    EXPECT_EQ(store().get_speaker_embedding("Alice").value(), voice(0));
    EXPECT_EQ(store().get_speaker_metadata("Alice").value().color, RED);
}

TEST_F(SpeakerStoreTest, AFailingSecondInsertLeavesNoSpeakerRow) {
    // The tables must exist before the trigger can be attached to one of them.
    store();
    {
        sqlite::Connection connection = raw();
        // The trigger refuses every insert into speaker_metadata, while inserts into speaker still
        // work.
        ASSERT_TRUE(
            connection.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON speaker_metadata "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    auto added = store().add_speaker("Alice", voice(0), RED);
    ASSERT_FALSE(added);
    EXPECT_EQ(sqlite_kind(added.error()), sqlite::SqliteError::Kind::Failure)
        << added.error().debug_string();

    // The raw count looks at the file, and the store's own answer must agree with it.
    EXPECT_EQ(count("speaker"), 0);
    EXPECT_FALSE(store().is_speaker_exists("Alice").value());
}

// Added in an order that differs from the expected one. Capitals have lower byte values than small
// letters, so Bob comes before alice; an order ignoring case would put alice earlier.
TEST_F(SpeakerStoreTest, RegisteredSpeakersAreListedInByteOrder) {
    add("bob", 0, RED);
    add("Alice", 1, BLUE);
    add("Bob", 2, RED);
    add("alice", 3, BLUE);
    std::vector<std::string> names;
    for (const SpeakerStoreMetadata& speaker : listed()) {
        names.push_back(speaker.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alice", "Bob", "alice", "bob"}));
}

TEST_F(SpeakerStoreTest, RenamingMovesBothRowsAndATakenNameChangesNothing) {
    add("Alice", 0, RED);
    add("Bob", 1, BLUE);

    ASSERT_TRUE(store().change_speaker_name("Alice", "Alicia"));
    EXPECT_FALSE(store().is_speaker_exists("Alice").value());
    // The embedding and the colour are in different tables, so both are read under the new name.
    EXPECT_EQ(store().get_speaker_embedding("Alicia").value(), voice(0));
    EXPECT_EQ(listed(), (std::vector<SpeakerStoreMetadata>{{"Alicia", RED}, {"Bob", BLUE}}));

    // Unlike adding a taken name, renaming onto one surfaces as SQLite's primary key failure.
    auto onto_taken = store().change_speaker_name("Alicia", "Bob");
    ASSERT_FALSE(onto_taken);
    const auto* error = downcast<sqlite::SqliteError>(onto_taken.error().error());
    ASSERT_NE(error, nullptr) << onto_taken.error().debug_string();
    EXPECT_EQ(error->extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    // Both speakers are checked in both tables, since a rename that stopped halfway would leave a
    // name with only one of its rows.
    EXPECT_EQ(listed(), (std::vector<SpeakerStoreMetadata>{{"Alicia", RED}, {"Bob", BLUE}}));
    EXPECT_EQ(store().get_speaker_embedding("Alicia").value(), voice(0));
    EXPECT_EQ(store().get_speaker_embedding("Bob").value(), voice(1));
    EXPECT_EQ(count("speaker"), 2);

    // An unknown name renames nothing and succeeds.
    ASSERT_TRUE(store().change_speaker_name("Nobody", "Carol"));
    EXPECT_FALSE(store().is_speaker_exists("Carol").value());
}

// Both speakers start with the same colour, so an update reaching too many rows would show on Bob.
TEST_F(SpeakerStoreTest, RecolouringAndRemovingTouchOnlyTheNamedSpeaker) {
    add("Alice", 0, RED);
    add("Bob", 1, RED);

    ASSERT_TRUE(store().set_speaker_color("Alice", BLUE));
    EXPECT_EQ(listed(), (std::vector<SpeakerStoreMetadata>{{"Alice", BLUE}, {"Bob", RED}}));

    ASSERT_TRUE(store().remove_speaker("Alice"));
    // Removing an unknown name succeeds and changes nothing.
    ASSERT_TRUE(store().remove_speaker("Nobody"));
    EXPECT_EQ(listed(), (std::vector<SpeakerStoreMetadata>{{"Bob", RED}}));
    EXPECT_EQ(count("speaker"), 1);
    EXPECT_FALSE(store().is_speaker_exists("Alice").value());
}

TEST_F(SpeakerStoreTest, ReadingAnUnknownSpeakerFailsWithNoRows) {
    // With one speaker present, the failure below comes from the name and not from an empty table.
    add("Alice", 0, RED);
    auto metadata = store().get_speaker_metadata("Bob");
    ASSERT_FALSE(metadata);
    // Both reads report a missing row as an error of the SQLite layer, not as an empty value.
    EXPECT_EQ(sqlite_kind(metadata.error()), sqlite::SqliteError::Kind::QueryReturnedNoRows);
    auto embedding = store().get_speaker_embedding("Bob");
    ASSERT_FALSE(embedding);
    EXPECT_EQ(sqlite_kind(embedding.error()), sqlite::SqliteError::Kind::QueryReturnedNoRows);
}

// A colour is stored as four bytes; the test cuts one down to three behind the store's back.
TEST_F(SpeakerStoreTest, AShortColourBlobIsAConversionErrorNamingItsLength) {
    add("Alice", 0, RED);
    add("Bob", 1, BLUE);
    {
        sqlite::Connection connection = raw();
        ASSERT_TRUE(
            connection.execute_batch("UPDATE speaker_metadata SET color = x'0A141E' "
                                     "WHERE name = 'Bob'"));
    }
    auto metadata = store().get_speaker_metadata("Bob");
    ASSERT_FALSE(metadata);
    EXPECT_EQ(sqlite_kind(metadata.error()), sqlite::SqliteError::Kind::ConversionFailure);
    // The message must give the length that was found, here 3 bytes.
    EXPECT_NE(metadata.error().to_string().find("found 3"), std::string::npos)
        << metadata.error().to_string();

    // One unreadable row fails the whole list.
    auto speakers = store().get_registered_speakers();
    // Alice's row is still readable, yet no partial list is returned.
    ASSERT_FALSE(speakers);
    EXPECT_EQ(sqlite_kind(speakers.error()), sqlite::SqliteError::Kind::ConversionFailure);
}

}  // namespace
}  // namespace razuvod::engine
