/*
 * Turns type descriptions and catalogue entries into JSON through a Writer, in one pass and with
 * members in a fixed order. write_named_type writes an entry's header members and then its body,
 * going down through the variants and fields to write_type_description, which calls itself for
 * nested types. The small helpers each write one complete value, except container, which adds
 * members to an object its caller has opened. Nothing is resolved on the way: names, renames and
 * rules are written as stored, so whoever reads the output has to combine them.
 */
#include "json/types/catalogue_json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace razuvod::json {
namespace {

// These strings are part of the output format, and String is written as "str". The switch has no
// default, so a compiler that checks enum switches can point out a missing case; the empty result
// is reached only by a value outside the enumerators.
std::string_view primitive_name(Primitive primitive) {
    switch (primitive) {
        case Primitive::Bool:
            return "bool";
        case Primitive::I8:
            return "i8";
        case Primitive::I16:
            return "i16";
        case Primitive::I32:
            return "i32";
        case Primitive::I64:
            return "i64";
        case Primitive::Isize:
            return "isize";
        case Primitive::U8:
            return "u8";
        case Primitive::U16:
            return "u16";
        case Primitive::U32:
            return "u32";
        case Primitive::U64:
            return "u64";
        case Primitive::Usize:
            return "usize";
        case Primitive::F32:
            return "f32";
        case Primitive::F64:
            return "f64";
        case Primitive::String:
            return "str";
    }
    return "";
}

// Most names are spelt in the style they stand for, so they must be kept letter for letter,
// capitals and hyphens included.
std::string_view rule_name(RenameRule rule) {
    switch (rule) {
        case RenameRule::None:
            return "none";
        case RenameRule::LowerCase:
            return "lowercase";
        case RenameRule::UpperCase:
            return "UPPERCASE";
        case RenameRule::PascalCase:
            return "PascalCase";
        case RenameRule::CamelCase:
            return "camelCase";
        case RenameRule::SnakeCase:
            return "snake_case";
        case RenameRule::ScreamingSnakeCase:
            return "SCREAMING_SNAKE_CASE";
        case RenameRule::KebabCase:
            return "kebab-case";
        case RenameRule::ScreamingKebabCase:
            return "SCREAMING-KEBAB-CASE";
    }
    return "";
}

std::string_view shape_name(Shape shape) {
    switch (shape) {
        case Shape::Unit:
            return "unit";
        case Shape::Tuple:
            return "tuple";
        case Shape::Record:
            return "record";
    }
    return "";
}

std::string_view tagging_name(Tagging tagging) {
    switch (tagging) {
        case Tagging::External:
            return "external";
        case Tagging::Internal:
            return "internal";
        case Tagging::Adjacent:
            return "adjacent";
        case Tagging::Untagged:
            return "untagged";
    }
    return "";
}

// Writes exactly one value, so it can directly follow a key. A string that is present but empty is
// written as "", which keeps it distinct from an absent one, written as null.
void optional_string(Writer& writer, const std::optional<std::string>& text) {
    if (text) {
        writer.string(*text);
    } else {
        writer.null();
    }
}

void strings(Writer& writer, const std::vector<std::string>& texts) {
    writer.begin_array();
    for (const std::string& text : texts) {
        writer.string(text);
    }
    writer.end_array();
}

// Calls write_type_description, which calls back here for tuples and generic arguments; the
// recursion ends at descriptions that hold no others. An empty list is written as [].
void types(Writer& writer, const std::vector<TypeDescription>& descriptions) {
    writer.begin_array();
    for (const TypeDescription& description : descriptions) {
        write_type_description(writer, description);
    }
    writer.end_array();
}

void field(Writer& writer, const Field& field) {
    writer.begin_object();
    writer.key("name").string(field.name);
    writer.key("docs").string(field.docs);
    writer.key("type");
    // A field with no JSON form has no type, but it is still listed, with null here, so the
    // field's position in the list is kept.
    if (field.type) {
        write_type_description(writer, *field.type);
    } else {
        writer.null();
    }
    writer.key("optional").boolean(field.optional);
    writer.key("flatten").boolean(field.flatten);
    writer.key("deprecation");
    optional_string(writer, field.deprecation);
    // The override alone, not the final key: null means that the declared name under the
    // container's renameAll applies, as json_key works it out.
    writer.key("rename");
    optional_string(writer, field.attributes.rename);
    writer.key("skipSerializing").boolean(field.attributes.skip_serializing);
    writer.key("skipDeserializing").boolean(field.attributes.skip_deserializing);
    writer.key("omittedWhenAbsent").boolean(field.attributes.omitted_when_absent);
    writer.key("defaulted").boolean(field.attributes.defaulted);
    writer.end_object();
}

void fields(Writer& writer, const std::vector<Field>& list) {
    writer.begin_array();
    for (const Field& entry : list) {
        field(writer, entry);
    }
    writer.end_array();
}

// Opens no object of its own: it must be called between the caller's begin_object and end_object,
// once the previous member's value is complete.
void container(Writer& writer, const ContainerAttributes& attributes) {
    writer.key("rename");
    optional_string(writer, attributes.rename);
    writer.key("renameAll").string(rule_name(attributes.rename_all));
}

void structure(Writer& writer, const Structure& body) {
    writer.begin_object();
    writer.key("shape").string(shape_name(body.shape));
    writer.key("fields");
    fields(writer, body.fields);
    container(writer, body.attributes);
    writer.end_object();
}

void variant(Writer& writer, const Variant& body) {
    writer.begin_object();
    writer.key("name").string(body.name);
    writer.key("docs").string(body.docs);
    writer.key("shape").string(shape_name(body.shape));
    writer.key("fields");
    fields(writer, body.fields);
    writer.key("deprecation");
    optional_string(writer, body.deprecation);
    // A skipped variant is written in full with this flag set, so leaving it out is up to the
    // reader of the output.
    writer.key("skip").boolean(body.skip);
    writer.key("rename");
    optional_string(writer, body.attributes.rename);
    writer.key("aliases");
    strings(writer, body.attributes.aliases);
    // This rule is for the variant's field keys; the one container writes for the enumeration is
    // for the variant names.
    writer.key("renameAll").string(rule_name(body.attributes.rename_all));
    writer.end_object();
}

void enumeration(Writer& writer, const Enumeration& body) {
    writer.begin_object();
    writer.key("variants").begin_array();
    for (const Variant& entry : body.variants) {
        variant(writer, entry);
    }
    writer.end_array();
    writer.key("tagging").string(tagging_name(body.representation.tagging));
    // Both strings are written whatever the tagging is. Representation::internal("status") gives
    // "internal", "status" and an empty content.
    writer.key("tag").string(body.representation.tag);
    writer.key("content").string(body.representation.content);
    container(writer, body.attributes);
    writer.end_object();
}

}  // namespace

// Each call writes one object, whose first key names the kind. A nullable list of i64 nests as
// {"nullable": {"list": {"primitive": "i64"}, "length": null}}.
void write_type_description(Writer& writer, const TypeDescription& type) {
    writer.begin_object();
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Primitive>) {
                writer.key("primitive").string(primitive_name(kind));
            } else if constexpr (std::is_same_v<Kind, LiteralType>) {
                // The literal is held as JSON text and written as a string, so its own quotes end
                // up escaped inside the outer ones.
                writer.key("literal").string(kind.json);
            } else if constexpr (std::is_same_v<Kind, NullableType>) {
                writer.key("nullable");
                write_type_description(writer, *kind.inner);
            } else if constexpr (std::is_same_v<Kind, ListType>) {
                writer.key("list");
                write_type_description(writer, *kind.element);
                writer.key("length");
                // Tests whether a length is present, not its value, so a fixed length of zero is
                // still written as a number.
                if (kind.length) {
                    writer.number(*kind.length);
                } else {
                    writer.null();
                }
            } else if constexpr (std::is_same_v<Kind, MapType>) {
                writer.key("map").begin_object().key("key");
                write_type_description(writer, *kind.key);
                writer.key("value");
                write_type_description(writer, *kind.value);
                writer.end_object();
            } else if constexpr (std::is_same_v<Kind, TupleType>) {
                writer.key("tuple");
                types(writer, kind.elements);
            } else if constexpr (std::is_same_v<Kind, ReferenceType>) {
                // Only the key is written, not the definition behind it, so a type that refers to
                // itself does not recurse without end.
                writer.key("reference").string(kind.identity);
                writer.key("generics");
                types(writer, kind.generic_arguments);
            } else if constexpr (std::is_same_v<Kind, GenericParameterType>) {
                writer.key("generic").string(kind.name);
            } else {
                // Takes every kind without a branch above, so a kind added to the variant compiles
                // and is written as unknown until it gets its own branch.
                writer.key("unknown").null();
            }
        },
        type.kind());
    writer.end_object();
}

void write_named_type(Writer& writer, const NamedType& entry) {
    writer.begin_object();
    writer.key("identity").string(entry.identity);
    writer.key("name").string(entry.name);
    writer.key("modulePath").string(entry.module_path);
    writer.key("docs").string(entry.docs);
    writer.key("genericParameters");
    strings(writer, entry.generic_parameters);
    writer.key("deprecation");
    optional_string(writer, entry.deprecation);
    // The body is an object with a single key that tells its form, which is why two objects are
    // closed at the end. The entry for String gives {"alias": {"primitive": "str"}}.
    writer.key("body").begin_object();
    std::visit(
        [&](const auto& body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, Structure>) {
                writer.key("structure");
                structure(writer, body);
            } else if constexpr (std::is_same_v<Body, Enumeration>) {
                writer.key("enumeration");
                enumeration(writer, body);
            } else {
                writer.key("alias");
                write_type_description(writer, body);
            }
        },
        entry.body);
    writer.end_object();
    writer.end_object();
}

}  // namespace razuvod::json
