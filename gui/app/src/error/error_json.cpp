/*
 * Writes application errors as JSON in two ways, straight to a writer and into a tree. Both put
 * the kind's name under "type" and, for payloads that carry data of their own, a value under
 * "details". The member functions fill an object that the caller has already started, which lets
 * CommandError add its message to the same object. The two visitors must stay in step, since both
 * forms describe the same error.
 */
#include "error/error_json.hpp"

#include "error/engine_error_json.hpp"
#include "error/error.hpp"
#include "error_stack/overloaded.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"

namespace razuvod::app {
namespace {

// Whether the payload is written under "details".
bool has_details(const Error::Payload& payload) {
    // The wrapped I/O and HTTP errors are left out of the JSON, so Io and Connection show only
    // their "type", like a kind without a payload.
    return !std::holds_alternative<std::monostate>(payload) &&
           !std::holds_alternative<std::shared_ptr<const IoError>>(payload) &&
           !std::holds_alternative<std::shared_ptr<const engine::HttpError>>(payload);
}

}  // namespace

void write_json_members(json::Writer& writer, const Error& error) {
    writer.key("type").string(error.kind_name());
    if (!has_details(error.payload())) {
        return;
    }
    // The key is written before the value, so the branch chosen below has to write exactly one
    // value.
    writer.key("details");
    std::visit(
        Overloaded{
            [&](const std::string& text) { writer.string(text); },
            [&](const OutOfRangeValues& range) {
                // The numbers go by position, index before length: OutOfRange with 5 and 3 gives
                // [5,3].
                writer.begin_array().number(range.value).number(range.len).end_array();
            },
            [&](models::AIModelType model) { writer.string(models::ai_model_type_name(model)); },
            [&](const engine::EngineError& engine_error) {
                // Engine errors and nested reasons are wrapped in an object with an "error"
                // member, whereas strings and models are written bare.
                writer.begin_object().key("error");
                engine::write_json(writer, engine_error);
                writer.end_object();
            },
            [&](const NestedReason auto& reason) {
                writer.begin_object().key("error").string(variant_name(reason)).end_object();
            },
            [](const auto& /*without details*/) {},
        },
        error.payload());
}

void write_json(json::Writer& writer, const Error& error) {
    writer.begin_object();
    write_json_members(writer, error);
    writer.end_object();
}

void write_json(json::Writer& writer, SaveDirectoryError error) {
    writer.string(variant_name(error));
}

void write_json(json::Writer& writer, AudioPlaybackSourceError error) {
    writer.string(variant_name(error));
}

void to_json_members(json::Tree& object, const Error& error) {
    object["type"] = json::string_value(error.kind_name());
    if (!has_details(error.payload())) {
        return;
    }
    // std::visit requires one return type, so every branch gives a json::Tree. The last branch
    // exists only to cover the payloads that has_details already turned away. A new payload type
    // would compile into it too, so it needs its own branch here and in write_json_members.
    object["details"] =
        std::visit(Overloaded{
                       [](const std::string& text) { return json::string_value(text); },
                       [](const OutOfRangeValues& range) {
                           return json::Tree::array({range.value, range.len});
                       },
                       [](models::AIModelType model) {
                           return json::string_value(models::ai_model_type_name(model));
                       },
                       [](const engine::EngineError& engine_error) {
                           json::Tree details = json::Tree::object();
                           // Indexing creates the "error" member, and the engine's own converter
                           // then fills it in place.
                           engine::to_json(details["error"], engine_error);
                           return details;
                       },
                       [](const NestedReason auto& reason) {
                           json::Tree details = json::Tree::object();
                           details["error"] = json::string_value(variant_name(reason));
                           return details;
                       },
                       [](const auto& /*without details*/) { return json::Tree(); },
                   },
                   error.payload());
}

void to_json(json::Tree& tree, const Error& error) {
    // Assigning a new object drops whatever the tree held, while to_json_members on its own keeps
    // the members already there.
    tree = json::Tree::object();
    to_json_members(tree, error);
}

// On its own a reason is a bare string; the "error" object around it appears only when it is the
// payload of an Error.
void to_json(json::Tree& tree, SaveDirectoryError error) {
    tree = json::string_value(variant_name(error));
}

void to_json(json::Tree& tree, AudioPlaybackSourceError error) {
    tree = json::string_value(variant_name(error));
}

}  // namespace razuvod::app
