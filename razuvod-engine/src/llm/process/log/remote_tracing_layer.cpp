#include "llm/process/log/remote_tracing_layer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::process::log {
namespace {

// The log socket carries UTF-8 text only: a record with other bytes would not decode and would
// end the relay, so every ill-formed sequence is sent as U+FFFD.
std::string text_of(std::string_view text) {
    return utf8::repaired(text, utf8::IllFormed::MaximalSubpart);
}

}  // namespace

LLMProcessLogRecord record_of(const ::razuvod::log::Event& event) {
    LLMProcessLogRecord record;
    record.pid = static_cast<std::uint32_t>(::getpid());
    record.level = std::string(::razuvod::log::level_name(event.level));
    record.target = text_of(event.target);
    if (!event.file.empty()) {
        record.file = text_of(event.file);
    }
    if (event.line != 0) {
        record.line = event.line;
    }
    // A field named "message" stands for the message, replacing the event's own.
    std::optional<std::string_view> message;
    if (!event.message.empty()) {
        message = event.message;
    }
    for (const auto& field : event.fields) {
        if (field.key == "message") {
            message = field.value;
        } else {
            record.fields.emplace_back(text_of(field.key), text_of(field.value));
        }
    }
    if (message) {
        record.message = text_of(*message);
    } else if (!record.fields.empty()) {
        for (const auto& [name, value] : record.fields) {
            if (!record.message.empty()) {
                record.message += ", ";
            }
            record.message += fmt::format("{}={}", name, value);
        }
    } else {
        record.message = fmt::format("event {}:{}", record.file.value_or(""), event.line);
    }
    return record;
}

std::shared_ptr<::razuvod::log::HookSink> RemoteTracingLayer(LLMProcessLogClient client) {
    return std::make_shared<::razuvod::log::HookSink>(
        [client = std::move(client)](const ::razuvod::log::Event& event) {
            if (!REMOTE_LOG_FORWARDING_ENABLED.load(std::memory_order_relaxed)) {
                return;
            }
            (void)client.send_record(record_of(event));
        });
}

}  // namespace razuvod::engine::llm::process::log
