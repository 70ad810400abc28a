#pragma once

#include <string>

#include "json/json_form.hpp"

namespace razuvod::app {

// A local speech model registered as a developer feature: its name and the path of its file.
struct LocalTranscriptionModel {
    std::string name;
    std::string path;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const LocalTranscriptionModel&) const = default;
};

// {"name": …, "path": …}
void write_json(json::Writer& writer, const LocalTranscriptionModel& model);
// That object (unknown members ignored) or an array of the name and the path.
json::ReadResult<LocalTranscriptionModel> read_json(const json::Tree& value,
                                                    json::As<LocalTranscriptionModel>);
void write_debug(std::string& out, const LocalTranscriptionModel& model);

}  // namespace razuvod::app
