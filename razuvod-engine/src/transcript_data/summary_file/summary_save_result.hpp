#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine {

inline constexpr std::string_view SUMMARY_FILE_MODULE = "razuvod_engine::transcribe::summary_file";

// Whether the summary files followed a summary saved in the database.
enum class SummaryFileSyncStatus : std::uint8_t {
    Synced,   // both files written
    Skipped,  // the session has no save folder
    Failed,   // the database save stands, the files did not follow
};

// "synced", "skipped" or "failed".
void write_json(json::Writer& writer, SummaryFileSyncStatus status);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<SummaryFileSyncStatus>);

// The outcome of saving an edited summary.
struct SummarySaveResult {
    // The stored summary's id.
    std::int64_t id = 0;
    SummaryFileSyncStatus file_sync = SummaryFileSyncStatus::Skipped;

    bool operator==(const SummarySaveResult&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"id","fileSync"}
void write_json(json::Writer& writer, const SummarySaveResult& result);

}  // namespace razuvod::engine
