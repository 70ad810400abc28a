#pragma once

// The definition of a named type as the front-end's typed bindings need it: a structure or an
// enumeration with its fields, variants, doc texts and JSON naming rules, or an alias of
// another type description. Plain data; the catalogue stores one per identity key.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/types/rename_rule.hpp"
#include "json/types/type_description.hpp"

namespace razuvod::json {

// Where a type is declared in the source.
struct SourceLocation {
    std::string file{};
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    // The caller's own location when called without an argument.
    static SourceLocation here(std::source_location where = std::source_location::current());

    bool operator==(const SourceLocation&) const = default;
};

// How a field is written and read. Default-constructed means "no attributes".
struct FieldAttributes {
    // The JSON key when it is not the declared name under the container's rename rule.
    std::optional<std::string> rename{};
    // The field is never written / never read. A field with no JSON form carries both.
    bool skip_serializing = false;
    bool skip_deserializing = false;
    // An absent value leaves the key out instead of writing null.
    bool omitted_when_absent = false;
    // A missing key reads as the field's default value.
    bool defaulted = false;

    // A field with no JSON form: neither written nor read.
    static FieldAttributes skipped() {
        FieldAttributes attributes;
        attributes.skip_serializing = true;
        attributes.skip_deserializing = true;
        return attributes;
    }

    bool operator==(const FieldAttributes&) const = default;
};

struct Field {
    // The declared name; empty for a field of a tuple.
    std::string name{};
    // Doc lines joined by line feeds, each as written after the comment marker (leading
    // space kept); empty when the field has none.
    std::string docs{};
    // Absent for a field with no JSON form (see FieldAttributes::skipped()).
    std::optional<TypeDescription> type{};
    // The bindings mark the key as possibly missing (not the same as a nullable type).
    bool optional = false;
    // The members of the field's type are written into the enclosing object.
    bool flatten = false;
    std::optional<std::string> deprecation{};
    FieldAttributes attributes{};

    bool operator==(const Field&) const = default;
};

// The shape of a structure or of an enumeration's variant.
enum class Shape : std::uint8_t {
    Unit,    // no payload
    Tuple,   // unnamed fields
    Record,  // named fields in declaration order
};

struct VariantAttributes {
    // The JSON name when it is not the declared name under the enumeration's rename rule.
    std::optional<std::string> rename{};
    // Further names accepted when reading.
    std::vector<std::string> aliases{};
    // The rule for this variant's field keys.
    RenameRule rename_all = RenameRule::None;

    bool operator==(const VariantAttributes&) const = default;
};

struct Variant {
    std::string name{};
    std::string docs{};
    Shape shape = Shape::Unit;
    std::vector<Field> fields{};
    std::optional<std::string> deprecation{};
    // Left out of the bindings altogether.
    bool skip = false;
    VariantAttributes attributes{};

    bool operator==(const Variant&) const = default;
};

struct ContainerAttributes {
    // The serialised name when it differs from the type's name ("Segment" for `SegmentV1`).
    std::optional<std::string> rename{};
    // The rule for a structure's field keys, or for an enumeration's variant names.
    RenameRule rename_all = RenameRule::None;

    bool operator==(const ContainerAttributes&) const = default;
};

struct Structure {
    Shape shape = Shape::Unit;
    std::vector<Field> fields{};
    ContainerAttributes attributes{};

    bool operator==(const Structure&) const = default;
};

// How an enumeration's value names its variant in JSON.
enum class Tagging : std::uint8_t {
    External,  // {"Variant": payload}, a unit variant as the string "Variant"
    Internal,  // {"<tag>": "Variant", ...the payload's members}
    Adjacent,  // {"<tag>": "Variant", "<content>": payload}, no content member for a unit
    Untagged,  // the payload alone
};

struct Representation {
    Tagging tagging = Tagging::External;
    std::string tag{};
    std::string content{};

    static Representation external() { return {}; }
    static Representation internal(std::string tag) {
        return {Tagging::Internal, std::move(tag), {}};
    }
    static Representation adjacent(std::string tag, std::string content) {
        return {Tagging::Adjacent, std::move(tag), std::move(content)};
    }
    static Representation untagged() { return {Tagging::Untagged, {}, {}}; }

    bool operator==(const Representation&) const = default;
};

struct Enumeration {
    std::vector<Variant> variants{};
    Representation representation{};
    ContainerAttributes attributes{};

    bool operator==(const Enumeration&) const = default;
};

// A structure, an enumeration, or another type description the name stands for.
using TypeBody = std::variant<Structure, Enumeration, TypeDescription>;

// One entry of the catalogue.
struct NamedType {
    // The key the catalogue holds the entry under: module path and name joined by "::".
    std::string identity{};
    std::string name{};
    std::string module_path{};
    // Doc lines joined by line feeds, each as written after the comment marker.
    std::string docs{};
    // Names of the generic parameters, which the body refers to as TypeDescription::generic().
    std::vector<std::string> generic_parameters{};
    std::optional<std::string> deprecation{};
    SourceLocation location{};
    TypeBody body{};

    bool operator==(const NamedType&) const = default;
};

// The JSON key of a field whose container renames by `rule`: its own rename wins.
std::string json_key(const Field& field, RenameRule rule);

// The JSON name of a variant of an enumeration that renames by `rule`: its own rename wins.
std::string json_name(const Variant& variant, RenameRule rule);

}  // namespace razuvod::json
