/*
 * Turns an engine error into JSON in two ways, as text through a writer and as a document tree.
 * Both take the kind's row from the table, write its name as "type" and let the row's shape decide
 * how "details" looks. The row's field list and the error's payload are read with the same index,
 * so the two must agree in order and type. A change to the form of one output has to be made in
 * the other as well.
 */
#include "error/engine_error_json.hpp"

#include "error/engine_error.hpp"
#include "error/engine_error_kinds.hpp"
#include "error/engine_error_value.hpp"
#include "error_stack/overloaded.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

// Writes a value that has a JSON form (has_json_form).
void write_value(json::Writer& writer, const EngineErrorValue& value) {
    // The last, generic handler writes nothing. Callers therefore test has_json_form before they
    // write a key, or the key would stand without a value.
    std::visit(Overloaded{
                   [&](const std::string& text) { writer.string(text); },
                   [&](StaticText text) { writer.string(text.view()); },
                   [&](std::uint64_t number) { writer.number(number); },
                   [&](std::uint32_t number) { writer.number(number); },
                   [&](std::int32_t number) { writer.number(number); },
                   [&](const std::optional<std::int32_t>& code) {
                       // A missing code becomes null, so the member itself stays in the output.
                       if (code) {
                           writer.number(*code);
                       } else {
                           writer.null();
                       }
                   },
                   [&](AudioFormat format) { write_json(writer, format); },
                   [&](const AudioSpec& spec) { write_json(writer, spec); },
                   [](const auto&) {},
               },
               value.storage());
}

json::Tree tree_value(const EngineErrorValue& value) {
    return std::visit(Overloaded{
                          [](const std::string& text) { return json::string_value(text); },
                          [](StaticText text) { return json::string_value(text.view()); },
                          [](std::uint64_t number) { return json::Tree(number); },
                          [](std::uint32_t number) { return json::Tree(number); },
                          [](std::int32_t number) { return json::Tree(number); },
                          [](const std::optional<std::int32_t>& code) {
                              return code ? json::Tree(*code) : json::Tree(nullptr);
                          },
                          [](AudioFormat format) { return json::Tree(format); },
                          [](const AudioSpec& spec) { return json::Tree(spec); },
                          [](const auto&) { return json::Tree(); },
                      },
                      value.storage());
}

}  // namespace

void write_json(json::Writer& writer, const EngineError& error) {
    const kinds::KindDescriptor& row = kinds::describe(error.kind());
    writer.begin_object().key("type").string(row.name);
    const auto declared = row.fields();
    switch (row.shape) {
        case kinds::Shape::Unit:
            break;
        case kinds::Shape::Tuple:
            // A tuple has one unnamed field, so its value stands directly under "details":
            // NotFound("x") gives {"type":"NotFound","details":"x"}.
            if (has_json_form(declared.front().type)) {
                writer.key("details");
                write_value(writer, error.payload(0));
            }
            break;
        case kinds::Shape::Record:
            // The object is opened before the fields are tested, so a record always has "details",
            // even an empty one when no field has a JSON form. InvalidRange with 3 and 1 gives
            // "details":{"start":3,"end":1}.
            writer.key("details").begin_object();
            for (std::size_t i = 0; i < declared.size(); ++i) {
                if (has_json_form(declared[i].type)) {
                    writer.key(declared[i].name);
                    write_value(writer, error.payload(i));
                }
            }
            writer.end_object();
            break;
    }
    writer.end_object();
}

void to_json(json::Tree& tree, const EngineError& error) {
    const kinds::KindDescriptor& row = kinds::describe(error.kind());
    json::Tree object = json::Tree::object();
    object["type"] = json::string_value(row.name);
    const auto declared = row.fields();
    switch (row.shape) {
        case kinds::Shape::Unit:
            break;
        case kinds::Shape::Tuple:
            if (has_json_form(declared.front().type)) {
                object["details"] = tree_value(error.payload(0));
            }
            break;
        case kinds::Shape::Record: {
            json::Tree details = json::Tree::object();
            for (std::size_t i = 0; i < declared.size(); ++i) {
                if (has_json_form(declared[i].type)) {
                    details[std::string(declared[i].name)] = tree_value(error.payload(i));
                }
            }
            object["details"] = std::move(details);
            break;
        }
    }
    // The target is assigned last and as a whole, so none of its earlier members remain.
    tree = std::move(object);
}

}  // namespace razuvod::engine
