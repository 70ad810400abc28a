/*
 * Writes the catalogue's entries as TypeScript type declarations. typescript_declarations goes
 * through the entries in order and gets each right-hand side from body_type, which handles
 * structures, enumerations and plain descriptions; the types of their fields all go through
 * typescript_type. A reference is written by name and never expanded, so a type that contains
 * itself still ends. The names come from TypeScriptNames, which reads the catalogue when it is
 * constructed, so it has to be built after the last entry is registered.
 */
#include "json/types/typescript.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/writer.hpp"

namespace razuvod::json {
namespace {

bool is_identifier(std::string_view text) {
    // The empty test must come first, because text[0] is read right after it. A leading digit is
    // refused, so a key such as "2d" ends up quoted.
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])) != 0) {
        return false;
    }
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '$') {
            return false;
        }
    }
    return true;
}

// "razuvod_lib::events" gives "Events"; "razuvod_engine::llm::log" gives "Log".
std::string module_prefix(std::string_view module_path) {
    const std::size_t separator = module_path.rfind("::");
    const std::string_view last =
        separator == std::string_view::npos ? module_path : module_path.substr(separator + 2);
    // The last path segment is treated as a snake_case field name, so "audio_input" gives
    // "AudioInput". A path without a separator is used whole.
    return rename_field(RenameRule::PascalCase, last);
}

std::string string_literal(std::string_view text) {
    std::string out;
    append_string_literal(out, text);
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// A type as the element of an array, where a union needs parentheses.
std::string element_type(const TypeDescription& type, const TypeScriptNames& names) {
    const std::string text = typescript_type(type, names);
    // The brackets of an array bind tighter than a union: without parentheses, "string | null[]"
    // would mean a string or an array of nulls. A reference to an enumeration needs none, as only
    // its name is written.
    return type.as<NullableType>() != nullptr ? "(" + text + ")" : text;
}

std::string primitive_type(Primitive primitive) {
    switch (primitive) {
        case Primitive::Bool:
            return "boolean";
        case Primitive::String:
            return "string";
        // The integer and float kinds of every width end here. A new kind that is not a number
        // needs a case of its own above.
        default:
            return "number";
    }
}

// A field skipped in only one direction still has a JSON form; it drops out when it is skipped in
// both or has no type.
bool has_json_form(const Field& field) {
    return field.type.has_value() &&
           !(field.attributes.skip_serializing && field.attributes.skip_deserializing);
}

bool may_be_missing(const Field& field) {
    // One declaration serves both writing and reading, so a field skipped in either direction has
    // to be optional in it.
    return field.optional || field.attributes.omitted_when_absent ||
           field.attributes.skip_serializing || field.attributes.skip_deserializing;
}

// A tuple shape none of whose fields has a JSON form is written as a unit.
Shape written_shape(Shape shape, const std::vector<Field>& fields) {
    // none_of is true for an empty list, so a tuple shape without fields becomes a unit as well. A
    // record shape keeps its form even when no field is left.
    if (shape == Shape::Tuple && std::ranges::none_of(fields, has_json_form)) {
        return Shape::Unit;
    }
    return shape;
}

// The fields of a tuple shape: the one field's type, or a tuple of them.
std::string tuple_payload(const std::vector<Field>& fields, const TypeScriptNames& names) {
    std::vector<std::string> elements;
    for (const Field& field : fields) {
        if (has_json_form(field)) {
            elements.push_back(typescript_type(*field.type, names));
        }
    }
    // The count is taken after the skipped fields are dropped, so a pair with one skipped field is
    // written as the bare type of the other. Callers turn a tuple with nothing left into a unit
    // beforehand, through written_shape.
    if (elements.size() == 1) {
        return elements.front();
    }
    return "[" + joined(elements, ", ") + "]";
}

// The members of a record shape, one per line under `indent`, with their docs; flattened
// fields are returned apart, to be joined as an intersection.
struct ObjectParts {
    std::vector<std::string> members;
    std::vector<std::string> flattened;
};

ObjectParts record_parts(const std::vector<Field>& fields, RenameRule rule,
                         const TypeScriptNames& names, std::string_view indent) {
    ObjectParts parts;
    for (const Field& field : fields) {
        if (!has_json_form(field)) {
            continue;
        }
        // A flattened field has no member of its own, so its key, docs and optional mark are not
        // written; only its type is passed on.
        if (field.flatten) {
            parts.flattened.push_back(typescript_type(*field.type, names));
            continue;
        }
        // The doc comment is either empty or ends with a newline, so the indent that follows
        // starts a fresh line in both cases.
        std::string member = typescript_doc_comment(field.docs, indent);
        member += indent;
        member += typescript_member_name(json_key(field, rule));
        member += may_be_missing(field) ? "?: " : ": ";
        member += typescript_type(*field.type, names);
        member += ";\n";
        parts.members.push_back(std::move(member));
    }
    return parts;
}

// An object type of `members` (and `leading` members first), joined with its flattened parts.
std::string object_type(std::vector<std::string> leading, const ObjectParts& parts,
                        std::string_view outer_indent) {
    std::vector<std::string> members = std::move(leading);
    members.insert(members.end(), parts.members.begin(), parts.members.end());
    std::string object;
    if (members.empty()) {
        // With no members at all the type must say "empty object", as a bare {} in TypeScript
        // accepts nearly any value. When flattened parts exist the text stays empty and is left
        // out below, because joining them with Record<string, never> would forbid their members.
        object = parts.flattened.empty() ? "Record<string, never>" : "";
    } else {
        // Each member brings its own indent and newline, so they are joined with nothing between
        // them and only the closing brace needs an indent.
        object = "{\n" + joined(members, "") + std::string(outer_indent) + "}";
    }
    std::vector<std::string> intersection = parts.flattened;
    if (!object.empty()) {
        intersection.push_back(std::move(object));
    }
    return joined(intersection, " & ");
}

std::string structure_type(const Structure& structure, const TypeScriptNames& names) {
    switch (written_shape(structure.shape, structure.fields)) {
        case Shape::Unit:
            return "null";
        case Shape::Tuple:
            return tuple_payload(structure.fields, names);
        case Shape::Record:
            // Members sit two spaces in and the brace closes at column zero, where the declaration
            // itself starts.
            return object_type(
                {}, record_parts(structure.fields, structure.attributes.rename_all, names, "  "),
                "");
    }
    return "never";
}

// Gives one alternative of the union. For a variant named "file" with a single U32, tag "kind" and
// content "data", the four taggings give { file: number }, ({ kind: "file" } & number), an object
// with the members kind: "file" and data: number, and plain number. The enumeration's rename rule
// is used for the variant's name, the variant's own rule for its fields.
std::string variant_type(const Variant& variant, const Enumeration& enumeration,
                         const TypeScriptNames& names) {
    const Representation& representation = enumeration.representation;
    const Shape shape = written_shape(variant.shape, variant.fields);
    const std::string json_name_text = json_name(variant, enumeration.attributes.rename_all);
    // The name is needed in two forms: always quoted where it stands as a literal type, and as raw
    // text where it is a member name, which is quoted only if it is no identifier.
    const std::string name = string_literal(json_name_text);
    const std::string tag_member =
        "    " + typescript_member_name(representation.tag) + ": " + name + ";\n";
    // The variant's payload as a value whose closing line is indented by `indent`.
    const auto payload = [&](std::string_view indent) {
        // A unit shape must not get here, as it would be written as an empty tuple. Each tagging
        // below deals with it before calling payload.
        if (shape != Shape::Record) {
            return tuple_payload(variant.fields, names);
        }
        const std::string members_indent = std::string(indent) + "  ";
        return object_type(
            {}, record_parts(variant.fields, variant.attributes.rename_all, names, members_indent),
            indent);
    };

    switch (representation.tagging) {
        case Tagging::External:
            if (shape == Shape::Unit) {
                return name;
            }
            return "{ " + typescript_member_name(json_name_text) + ": " + payload("  ") + " }";
        case Tagging::Internal:
            // A tuple payload has no member names to set beside the tag, so it is joined to the
            // tag object as an intersection.
            if (shape == Shape::Tuple) {
                return "({ " + typescript_member_name(representation.tag) + ": " + name + " } & " +
                       payload("  ") + ")";
            }
            // Unit and record shapes share this path. A unit passes empty parts, which leaves an
            // object holding the tag alone; a record puts its members after the tag.
            return object_type(
                {tag_member},
                shape == Shape::Record
                    ? record_parts(variant.fields, variant.attributes.rename_all, names, "    ")
                    : ObjectParts{},
                "  ");
        case Tagging::Adjacent:
            if (shape == Shape::Unit) {
                return object_type({tag_member}, {}, "  ");
            }
            // Tag and content are both passed as leading members, so fields flattened inside the
            // payload stay within the content member and are not joined to the outer object.
            return object_type(
                {tag_member, "    " + typescript_member_name(representation.content) + ": " +
                                 payload("    ") + ";\n"},
                {}, "  ");
        case Tagging::Untagged:
            // The variant's name is not written at all here, so two variants with the same payload
            // give the same alternative twice.
            return shape == Shape::Unit ? "null" : payload("  ");
    }
    return "never";
}

std::string enumeration_type(const Enumeration& enumeration, const TypeScriptNames& names) {
    std::string out;
    for (const Variant& variant : enumeration.variants) {
        if (variant.skip) {
            continue;
        }
        out += typescript_doc_comment(variant.docs, "  ");
        out += "  | ";
        out += variant_type(variant, enumeration, names);
        out += "\n";
    }
    // The loop leaves a newline after the last variant, which is cut so that the closing semicolon
    // follows directly. The newline put in front starts the union on its own line and also tells
    // typescript_declarations which spacing to use. If every variant is skipped, no value is
    // possible and the type is never.
    return out.empty() ? "never" : "\n" + out.substr(0, out.size() - 1);
}

std::string body_type(const TypeBody& body, const TypeScriptNames& names) {
    return std::visit(
        [&](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Structure>) {
                return structure_type(kind, names);
            } else if constexpr (std::is_same_v<Kind, Enumeration>) {
                return enumeration_type(kind, names);
            } else {
                return typescript_type(kind, names);
            }
        },
        body);
}

}  // namespace

TypeScriptNames::TypeScriptNames(const TypeCatalogue& catalogue) {
    // Names are counted in a first pass, so that every entry sharing a name gets its module
    // prefix, the first one included. Two entries "Log" in the modules "razuvod_lib::events" and
    // "razuvod_engine::llm" become "EventsLog" and "LlmLog"; a name used once stays as it is.
    std::map<std::string_view, std::size_t> uses;
    for (const NamedType& entry : catalogue.entries()) {
        ++uses[entry.name];
    }
    for (const NamedType& entry : catalogue.entries()) {
        by_identity_.emplace(entry.identity, uses[entry.name] > 1
                                                 ? module_prefix(entry.module_path) + entry.name
                                                 : entry.name);
    }
}

std::string_view TypeScriptNames::of(std::string_view identity) const {
    const auto found = by_identity_.find(identity);
    // An identity without a name is returned as it came in. That view refers to the caller's text,
    // which has to outlive the result.
    return found == by_identity_.end() ? identity : std::string_view(found->second);
}

std::string typescript_type(const TypeDescription& type, const TypeScriptNames& names) {
    return std::visit(
        [&](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Primitive>) {
                return primitive_type(kind);
            } else if constexpr (std::is_same_v<Kind, LiteralType>) {
                return kind.json;
            } else if constexpr (std::is_same_v<Kind, NullableType>) {
                // The union is left without parentheses, which suits members, tuples and
                // arguments; element_type adds them for arrays.
                return typescript_type(*kind.inner, names) + " | null";
            } else if constexpr (std::is_same_v<Kind, ListType>) {
                if (!kind.length) {
                    return element_type(*kind.element, names) + "[]";
                }
                // The element's text is made once and repeated: a list of 3 numbers gives [number,
                // number, number], and a length of 0 gives [].
                const std::vector<std::string> elements(*kind.length,
                                                        typescript_type(*kind.element, names));
                return "[" + joined(elements, ", ") + "]";
            } else if constexpr (std::is_same_v<Kind, MapType>) {
                // The mapped form takes a union of literals as its key type. Partial makes each
                // member optional, since a map need not hold an entry for every key of such a
                // union.
                return "Partial<{ [key in " + typescript_type(*kind.key, names) +
                       "]: " + typescript_type(*kind.value, names) + " }>";
            } else if constexpr (std::is_same_v<Kind, TupleType>) {
                // A tuple without elements is the unit value, written as null just as a unit
                // structure is.
                if (kind.elements.empty()) {
                    return "null";
                }
                std::vector<std::string> elements;
                for (const TypeDescription& element : kind.elements) {
                    elements.push_back(typescript_type(element, names));
                }
                return "[" + joined(elements, ", ") + "]";
            } else if constexpr (std::is_same_v<Kind, ReferenceType>) {
                std::string out(names.of(kind.identity));
                if (!kind.generic_arguments.empty()) {
                    std::vector<std::string> arguments;
                    for (const TypeDescription& argument : kind.generic_arguments) {
                        arguments.push_back(typescript_type(argument, names));
                    }
                    out += "<" + joined(arguments, ", ") + ">";
                }
                return out;
            } else if constexpr (std::is_same_v<Kind, GenericParameterType>) {
                return kind.name;
            } else {
                // Only UnknownType gets here. A kind newly added to the variant would also land
                // here without a compile error, so give it a branch above.
                return "unknown";
            }
        },
        type.kind());
}

std::string typescript_declarations(const TypeCatalogue& catalogue, const TypeScriptNames& names) {
    std::string out;
    for (const NamedType& entry : catalogue.entries()) {
        out += typescript_doc_comment(entry.docs, "");
        if (entry.deprecation) {
            out += "/** @deprecated " + *entry.deprecation + " */\n";
        }
        out += "export type ";
        out += names.of(entry.identity);
        if (!entry.generic_parameters.empty()) {
            out += "<" + joined(entry.generic_parameters, ", ") + ">";
        }
        const std::string body = body_type(entry.body, names);
        // An enumeration body begins with a newline, so the space after the equals sign is dropped
        // to avoid trailing blanks.
        out += body.starts_with("\n") ? " =" : " = ";
        out += body;
        out += ";\n\n";
    }
    return out;
}

std::string typescript_doc_comment(std::string_view docs, std::string_view indent) {
    if (docs.empty()) {
        return {};
    }
    std::string out(indent);
    out += "/**\n";
    std::size_t start = 0;
    // The bound includes docs.size() so that text ending in a newline still gives its last, empty
    // line: "a\n" gives two lines. The step to end + 1 passes the size after the final line and
    // ends the loop.
    while (start <= docs.size()) {
        const std::size_t end = std::min(docs.find('\n', start), docs.size());
        std::string line(docs.substr(start, end - start));
        // A comment's end inside the text would close the comment early.
        for (std::size_t at = line.find("*/"); at != std::string::npos;
             at = line.find("*/", at + 2)) {
            // The replacement is one character longer than the match. The search goes on from at +
            // 2, which is the moved slash, so a second comment end right behind the first is still
            // found.
            line.replace(at, 2, "*\\/");
        }
        out += indent;
        // No space is added after the star, so one appears only where the docs line begins with
        // it. An empty line gives the star alone.
        out += line.empty() ? " *" : " *" + line;
        out += "\n";
        start = end + 1;
    }
    out += indent;
    out += " */\n";
    return out;
}

std::string typescript_member_name(std::string_view key) {
    // A key such as "sample_rate" stays bare, while "sample-rate", as the kebab rules make it, has
    // to be quoted to be a valid member name.
    return is_identifier(key) ? std::string(key) : string_literal(key);
}

}  // namespace razuvod::json
