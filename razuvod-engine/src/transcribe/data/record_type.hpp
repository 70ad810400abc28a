#pragma once

// Builds the front-end type definition of a transcript record: a structure with named fields,
// keyed by their camel-case names unless told otherwise.

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "json/types/named_type.hpp"

namespace razuvod::engine {

inline constexpr std::string_view TRANSCRIBE_DATA_MODULE = "razuvod_engine::transcribe::data";
inline constexpr std::string_view TRANSCRIBE_DIFF_MODULE = "razuvod_engine::transcribe::diff";
inline constexpr std::string_view EMBEDDING_STORE_MODULE =
    "razuvod_engine::engine::embedding_store";

struct RecordType {
    std::string_view name;
    std::string_view module_path;
    std::string_view docs;
    // The serialised name when it differs from `name`.
    std::optional<std::string_view> serialised_name{};
    json::RenameRule field_keys = json::RenameRule::CamelCase;
};

json::NamedType record_type(const RecordType& record, std::vector<json::Field> fields,
                            std::source_location where = std::source_location::current());

// A field with its doc text.
json::Field record_field(std::string_view name, std::string_view docs, json::TypeDescription type);

// The catalogue identity of a type: module path and name joined by "::".
std::string type_identity(std::string_view module_path, std::string_view name);

}  // namespace razuvod::engine
