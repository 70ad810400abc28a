#pragma once

#include <source_location>

#include "error_stack/result.hpp"

namespace razuvod::app {

// The set-up's glossary step: opens "glossary_database.db" in the branch data directory
// (created when missing, its schema brought up to date) and hands it to the engine in
// RAZUVOD_ENGINE, whose "GlossaryDatabase" loop owns it from then on. With no engine in the
// slot the database is closed again and the step succeeds: the glossary is unavailable for
// this run. Fails with AppDataDirectoryNotFound when the user has no data folder, and with the
// database's error when the file cannot be opened or migrated.
Result<void> initialize_glossary_database(Location where = std::source_location::current());

}  // namespace razuvod::app
