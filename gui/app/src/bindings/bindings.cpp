/*
 * Gathers the commands, events and types the front-end client is generated from, and renders them
 * as JSON. Collecting fills one shared catalogue: describing a command or an event registers the
 * named types it uses, and the descriptions then refer to those entries. The catalogue is
 * therefore complete only after both passes, and rendering reads it without adding to it.
 */
#include "bindings/bindings.hpp"

#include <nlohmann/json.hpp>

#include "events/event_name.hpp"
#include "events/events.hpp"
#include "json/types/catalogue_json.hpp"
#include "json/writer.hpp"

namespace razuvod::app::bindings {

namespace {

// The result and deprecation keys are written even when there is nothing to say, with null as the
// value, so a reader finds the same keys in every signature.
void write_signature(json::Writer& writer, const commands::CommandSignature& signature) {
    writer.begin_object();
    writer.key("asynchronous").boolean(signature.asynchronous);
    writer.key("name").string(signature.name);
    writer.key("arguments").begin_array();
    for (const commands::CommandArgument& argument : signature.arguments) {
        // The chain ends on an open "type" key; the next call must supply its value before the
        // object is closed.
        writer.begin_object().key("name").string(argument.name).key("type");
        json::write_type_description(writer, argument.type);
        writer.end_object();
    }
    writer.end_array();
    writer.key("result");
    if (signature.result) {
        json::write_type_description(writer, *signature.result);
    } else {
        writer.null();
    }
    writer.key("documentation").string(signature.documentation);
    writer.key("deprecation");
    if (signature.deprecation) {
        writer.string(*signature.deprecation);
    } else {
        writer.null();
    }
    writer.end_object();
}

void write_event(json::Writer& writer, const EventBinding& event) {
    writer.begin_object();
    writer.key("name").string(event.name);
    writer.key("typeName").string(event.type_name);
    writer.key("key").string(event.key);
    writer.key("type");
    json::write_type_description(writer, event.type);
    writer.end_object();
}

}  // namespace

Bindings collect_bindings() {
    Bindings bindings;
    // Runs before the events so that the types used by commands enter the catalogue first.
    bindings.commands = commands::export_signatures(bindings.catalogue);
    const events::UiEventRegistry registry = events::events();
    bindings.events.reserve(registry.entries().size());
    for (const auto& [name, entry] : registry.entries()) {
        // Registering the payload type adds it to the catalogue and yields the reference kept in
        // the binding. The client key is derived from the type name, not from the event name:
        // "LLMStreamEvent" gives "llmStreamEvent".
        bindings.events.push_back({name, entry.type_name, events::frontend_key(entry.type_name),
                                   entry.register_type(bindings.catalogue).reference});
    }
    return bindings;
}

std::string bindings_json(const Bindings& bindings) {
    std::string text;
    // The writer fills `text` in place, so the string must outlive it and is complete only once
    // the outer object is closed.
    json::Writer writer(text);
    writer.begin_object();
    writer.key("commands").begin_array();
    for (const commands::CommandSignature& signature : bindings.commands) {
        write_signature(writer, signature);
    }
    writer.end_array();
    writer.key("events").begin_array();
    for (const EventBinding& event : bindings.events) {
        write_event(writer, event);
    }
    writer.end_array();
    writer.key("types").begin_array();
    for (const json::NamedType& entry : bindings.catalogue.entries()) {
        json::write_named_type(writer, entry);
    }
    writer.end_array();
    writer.end_object();
    // Indented, so that a change of the command list shows as a readable difference.
    return nlohmann::ordered_json::parse(text).dump(2) + "\n";
}

}  // namespace razuvod::app::bindings
