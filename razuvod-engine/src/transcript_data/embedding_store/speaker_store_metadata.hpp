#pragma once

#include <string>

#include "json/json_form.hpp"
#include "transcript_data/data/sql_color.hpp"

namespace razuvod::engine {

// A registered speaker as the front end sees it.
struct SpeakerStoreMetadata {
    std::string name{};
    SQLColor color{};

    bool operator==(const SpeakerStoreMetadata&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"name","color"}
void write_json(json::Writer& writer, const SpeakerStoreMetadata& metadata);

}  // namespace razuvod::engine
