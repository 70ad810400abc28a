#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "sqlite/connection.hpp"
#include "transcript_data/data/sql_color.hpp"
#include "transcript_data/embedding_store/speaker_store_metadata.hpp"

namespace razuvod::engine {

class RandomSource;

// The file name of the speaker store in the branch data directory.
inline constexpr std::string_view SPEAKER_STORE_FILE_NAME = "speaker.db";

// The registry of known voices: per speaker a unique name, a 256-float embedding (in a
// sqlite-vec vec0 table, so the extension must be registered before opening) and a display
// colour. It holds one connection; one owner uses it at a time. Speakers are found by exact
// name only.
//
// Writes run in one transaction each: a failure leaves the file as it was. Renaming, recolouring
// and removing do not check that the name exists; an unknown name changes nothing.
class SpeakerStore {
  public:
    // Opens the file read-write (created when missing) in TRUNCATE journal mode and brings the
    // schema to version 2; speakers from version 1 get colours far from each other. A file
    // written by a newer schema is refused.
    static Result<SpeakerStore> create(const std::filesystem::path& path,
                                       Location where = std::source_location::current());
    // As above, with the colours of the version 2 migration drawn from `source`.
    static Result<SpeakerStore> create(const std::filesystem::path& path, RandomSource& source,
                                       Location where = std::source_location::current());

    // Fails with EngineError::SpeakerAlreadyExists when the name is taken. The embedding is
    // expected to hold 256 values.
    Result<void> add_speaker(std::string_view name, std::span<const float> embedding,
                             const SQLColor& color,
                             Location where = std::source_location::current());
    Result<void> remove_speaker(std::string_view name,
                                Location where = std::source_location::current());
    Result<bool> is_speaker_exists(std::string_view name,
                                   Location where = std::source_location::current());
    Result<void> set_speaker_color(std::string_view name, const SQLColor& color,
                                   Location where = std::source_location::current());
    // Renaming onto a taken name fails on the metadata's key and changes nothing.
    Result<void> change_speaker_name(std::string_view old_name, std::string_view new_name,
                                     Location where = std::source_location::current());
    // An unknown name fails with the database layer's QueryReturnedNoRows.
    Result<SpeakerStoreMetadata> get_speaker_metadata(
        std::string_view name, Location where = std::source_location::current());
    // An unknown name fails with the database layer's QueryReturnedNoRows.
    Result<std::vector<float>> get_speaker_embedding(
        std::string_view name, Location where = std::source_location::current());
    // Ordered by name, byte by byte; one unreadable row fails the whole list.
    Result<std::vector<SpeakerStoreMetadata>> get_registered_speakers(
        Location where = std::source_location::current());

  private:
    explicit SpeakerStore(sqlite::Connection connection) : connection_(std::move(connection)) {}

    sqlite::Connection connection_;
};

}  // namespace razuvod::engine
