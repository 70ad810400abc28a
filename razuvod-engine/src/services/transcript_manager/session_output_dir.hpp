#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// The file in a session output directory that holds exactly the session's id: it proves the
// directory belongs to the session.
inline constexpr std::string_view SESSION_ID_MARKER_FILE_NAME = ".razuvod-session-id";

// The SessionOutputDirectoryUnverified error, raised at `where`.
ErrorStack output_directory_unverified(Location where);

// Fails with SessionOutputDirectoryUnverified unless the path is absolute, names an existing
// directory, is not the root, is not itself a symbolic link and its canonical form is not the
// root. The metadata and canonicalisation errors of the path are returned as they are.
Result<void> verify_deletable_output_path(const std::filesystem::path& path,
                                          Location where = std::source_location::current());

// The marker in `dir` as UTF-8 text with leading and trailing white space stripped. A file that
// cannot be read or is not UTF-8 fails with the I/O error, and so does a marker that is a
// symbolic link (never followed), not a regular file, or larger than 4 KiB.
Result<std::string> read_session_marker(const std::filesystem::path& dir,
                                        Location where = std::source_location::current());

// `dir` passes verify_deletable_output_path and its marker names `session_id`; an unreadable
// marker fails with SessionOutputDirectoryUnverified (its read error as cause), another id with
// SessionOutputDirectoryMismatch. A marker naming another session anywhere below `dir` is a
// Mismatch as well: that session's folder lies inside this one. Symbolic links are not followed.
Result<void> verify_session_output_dir(const std::filesystem::path& dir,
                                       std::string_view session_id,
                                       Location where = std::source_location::current());

}  // namespace razuvod::engine
