// The glossary step: the real glossary database in a temporary data folder, handed to the real
// engine.

#include "initialize_engine/glossary.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/event_loop/glossary_loop.hpp"
#include "env/data_dir.hpp"
#include "facade/engine_slot.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using test_support::TempDir;

// The data folder of every test of the program: it is fixed on its first use.
class DataHome : public ::testing::Environment {
  public:
    // The data folder is fixed on its first use, so the variable has to be set before any test
    // asks for it; gtest runs a global environment's SetUp ahead of the first test. The final 1
    // replaces a value inherited from the shell.
    void SetUp() override { ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1); }

  private:
    TempDir home_{"razuvod-glossary-step"};
};
// Initialising this pointer registers the environment before main starts the tests. gtest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const DATA_HOME =
    ::testing::AddGlobalTestEnvironment(new DataHome);

class GlossaryStepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database_path = *ok(env::branch_data_dir()) / "glossary_database.db";
        fs::remove(database_path);
    }
    void TearDown() override {
        // take() empties the slot, so no engine leaks into the next test, and the shutdown comes
        // before the database file is removed.
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        fs::remove(database_path);
    }

    static void store_engine() { engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create()); }

    // Call this only once an engine is stored, as the guard is dereferenced unchecked.
    static std::optional<engine::GlossaryDatabaseEventSender> glossary_loop() {
        return engine::RAZUVOD_ENGINE.lock()->glossary_database();
    }

    fs::path database_path;
};

TEST_F(GlossaryStepTest, AFreshDatabaseIsCreatedAndServedByTheEngine) {
    store_engine();
    ok(initialize_glossary_database());

    EXPECT_TRUE(fs::is_regular_file(database_path));
    const std::optional<engine::GlossaryDatabaseEventSender> loop = glossary_loop();
    ASSERT_TRUE(loop);
    EXPECT_TRUE(ok(engine::get_all_groups(*loop)).empty());
}

TEST_F(GlossaryStepTest, AFileThatIsNoDatabaseFailsTheStep) {
    std::ofstream(database_path) << "these are my notes, not a database\n";
    store_engine();

    // The expected number is that of the call directly below: a line inserted between the two
    // would put it off by one.
    const int line = __LINE__ + 1;
    const Result<void> opened = initialize_glossary_database();

    ASSERT_FALSE(opened.has_value());
    const std::string debug = opened.error().debug_string();
    EXPECT_NE(debug.find("glossary_test.cpp:" + std::to_string(line)), std::string::npos) << debug;
    EXPECT_FALSE(glossary_loop());
}

TEST_F(GlossaryStepTest, WithoutAnEngineTheDatabaseIsOnlyCreated) {
    ok(initialize_glossary_database());
    EXPECT_TRUE(fs::is_regular_file(database_path));
    // The guard of an empty slot converts to false.
    EXPECT_FALSE(engine::RAZUVOD_ENGINE.lock());
}

}  // namespace
}  // namespace razuvod::app
