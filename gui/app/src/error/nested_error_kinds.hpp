#pragma once

// The reasons the user can act on that two application errors carry: why a transcription's
// save folder or a file input's source audio cannot be opened. Text forms are addressed to the
// user; the JSON form is the variant name.

#include <concepts>
#include <cstdint>
#include <string_view>

#include "json/types/fwd.hpp"

namespace razuvod::app {

enum class SaveDirectoryError : std::uint8_t {
    PathMissing,  // neither the running instance nor the history records a save location
    NotFound,     // no folder at the recorded location
    OpenFailed,   // the file manager cannot open it
};

enum class AudioPlaybackSourceError : std::uint8_t {
    SourcePathMissing,  // the source file's location was not stored (older history entries)
    SourceNotFound,     // no file at the stored location
    OpenFailed,         // the file cannot be opened, or the asset protocol cannot serve it
};

template <class E>
concept NestedReason =
    std::same_as<E, SaveDirectoryError> || std::same_as<E, AudioPlaybackSourceError>;

// The variant name ("NotFound"): the debug and JSON form.
std::string_view variant_name(SaveDirectoryError error);
std::string_view variant_name(AudioPlaybackSourceError error);

// The text shown to the user.
std::string_view user_text(SaveDirectoryError error);
std::string_view user_text(AudioPlaybackSourceError error);

// The front-end type definitions: string unions of the variant names with their meanings.
json::TypeDescription save_directory_error_type_definition(json::TypeCatalogue& catalogue);
json::TypeDescription audio_playback_source_error_type_definition(json::TypeCatalogue& catalogue);

}  // namespace razuvod::app
