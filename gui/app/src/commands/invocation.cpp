/*
 * Builds payloads from JSON or bytes and delivers a call's answer through its one-shot sink.
 */
#include "commands/invocation.hpp"

#include "json/tree.hpp"
#include "json/writer.hpp"

namespace razuvod::app {

void Resolver::reject_with_message(std::string_view message) {
    std::string text;
    json::append_string_literal(text, message);
    reject(std::move(text));
}

void Resolver::answer(Answer answer) {
    if (!sink_) {
        return;
    }
    Sink sink = std::move(sink_);
    // Emptied before the sink runs, so a call back into this resolver finds it answered; a
    // moved-from function object is not guaranteed to be empty.
    sink_ = nullptr;
    sink(std::move(answer));
}

Payload Payload::from_json(json::Tree value) {
    Payload payload;
    payload.tree_ = std::make_shared<const json::Tree>(std::move(value));
    return payload;
}

Payload Payload::from_bytes(std::vector<std::uint8_t> bytes) {
    Payload payload;
    payload.bytes_ = std::move(bytes);
    return payload;
}

}  // namespace razuvod::app
