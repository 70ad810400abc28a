#pragma once

#include <string>

#include "json/types/fwd.hpp"
#include "transcribe/data/sql_color.hpp"

namespace razuvod::json {
class Writer;
}

namespace razuvod::engine {

// A registered speaker as the front end sees it.
struct SpeakerStoreMetadata {
    std::string name{};
    SQLColor color{};

    bool operator==(const SpeakerStoreMetadata&) const = default;

    // {"name","color"}
    void write_json(json::Writer& writer) const;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

}  // namespace razuvod::engine
