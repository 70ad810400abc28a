/*
 * Opens the glossary database in the branch data directory and gives it to the engine, so the
 * engine has to be in its slot before this runs for the glossary to be usable.
 */
#include "initialize_engine/glossary.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "engine/event_loop/glossary_loop.hpp"
#include "env/data_dir.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "transcript_data/glossary/glossary_database.hpp"

namespace razuvod::app {

Result<void> initialize_glossary_database(Location where) {
    const std::optional<std::filesystem::path> dir = RZ_TRY_AT(where, env::branch_data_dir());
    if (!dir) {
        return fail(Error::app_data_directory_not_found(), where);
    }
    engine::GlossaryDatabase database =
        RZ_TRY_AT(where, engine::GlossaryDatabase::new_file(*dir / "glossary_database.db"));

    // Locked only after the file is open, so opening it never keeps others waiting for the slot.
    auto engine = engine::RAZUVOD_ENGINE.lock();
    if (engine) {
        engine->set_glossary_database(engine::GlossaryDatabaseEventLoopState(std::move(database)));
    }
    return {};
}

}  // namespace razuvod::app
