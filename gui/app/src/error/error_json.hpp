#pragma once

// The JSON forms of the application's errors, tagged adjacently: {"type": kind name,
// "details": payload}, "details" left out for kinds without payload and for Io and Connection.
// The nested reasons are their variant names. Nothing here is read back. Writing never fails.

#include <cstdint>

#include "json/tree_fwd.hpp"

namespace razuvod::json {
class Writer;
}

namespace razuvod::app {

class Error;
enum class SaveDirectoryError : std::uint8_t;
enum class AudioPlaybackSourceError : std::uint8_t;

// Writes "type" and, where present, "details" into the object the writer has open.
void write_json_members(json::Writer& writer, const Error& error);
// Writes the error as one object.
void write_json(json::Writer& writer, const Error& error);
void write_json(json::Writer& writer, SaveDirectoryError error);
void write_json(json::Writer& writer, AudioPlaybackSourceError error);

// Sets "type" and, where present, "details" in the object tree.
void to_json_members(json::Tree& object, const Error& error);
// The document trees; let `json::Tree tree = error;` work.
void to_json(json::Tree& tree, const Error& error);
void to_json(json::Tree& tree, SaveDirectoryError error);
void to_json(json::Tree& tree, AudioPlaybackSourceError error);

}  // namespace razuvod::app
