// The LLM worker's log relay beyond its message decoders: the client pid the worker takes from
// its environment, the record a worker log event becomes, and the application's re-emission of
// the records it reads from the log socket. The first input byte picks which:
//   0  the rest (up to a NUL) is RAZUVOD_LLM_PROCESS_CLIENT_PID; the parse must agree with
//      the rule: an optional "+", then only ASCII digits, at most 4294967295
//   1  the rest is a worker event (level byte, then NUL-separated target, message, file and
//      field names and values); its record must carry no "message" field, survive a frame
//      through the log socket whole, and be re-emitted with its message and level
//   2  the rest is what arrives on the log socket; every record read is re-emitted as the log
//      server does
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/log/log_messages.hpp"
#include "llm/process/log/log_server.hpp"
#include "llm/process/log/remote_tracing_layer.hpp"
#include "llm/process/server/parent_watch.hpp"
#include "log/filter.hpp"
#include "log/hook_sink.hpp"
#include "log/logger.hpp"

namespace {

using namespace razuvod::engine::llm::process;
namespace rzlog = razuvod::log;
using razuvod::fuzz::fail;

// The last event the process logged.
std::optional<rzlog::Event> last_event;

std::optional<std::uint32_t> pid_by_rule(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t pid = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
        if (pid > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(pid);
}

void parse_client_pid(std::string_view rest) {
    const std::string value(rest.substr(0, rest.find('\0')));
    ::setenv("RAZUVOD_LLM_PROCESS_CLIENT_PID", value.c_str(), 1);
    if (client_pid_from_env() != pid_by_rule(value)) fail("the client pid parse breaks its rule");
}

// Re-emits the record as the application's log server does; the event must carry the record's
// message, and its level when the record names one.
void emit_and_check(const LLMProcessLogRecord& record) {
    last_event.reset();
    log::emit_log_record(record, "model", "service");
    if (!last_event) fail("a relayed record was not emitted");
    if (last_event->message != record.message) fail("a relayed record lost its message");
    const std::string_view level = rzlog::level_name(last_event->level);
    if (level != record.level && level != "INFO") fail("a relayed record changed its level");
}

std::vector<std::string_view> split_at_nul(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t end = text.find('\0');
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

void relay_worker_event(std::string_view rest) {
    if (rest.empty()) return;
    rzlog::Event event;
    event.level = static_cast<rzlog::Level>(static_cast<unsigned char>(rest[0]) % 5);
    event.line = static_cast<unsigned char>(rest[0]) / 5;
    const std::vector<std::string_view> parts = split_at_nul(rest.substr(1));
    event.target = parts[0];
    if (parts.size() > 1) event.message = std::string(parts[1]);
    if (parts.size() > 2) event.file = parts[2];
    for (std::size_t i = 3; i + 1 < parts.size(); i += 2) {
        event.fields.emplace_back(parts[i], parts[i + 1]);
    }

    const LLMProcessLogRecord record = log::record_of(event);
    for (const auto& field : record.fields) {
        if (field.first == "message") fail("a record kept a field named message");
    }
    if (record.message.empty() && event.fields.empty() && event.message.empty()) {
        fail("a record of an event without message or fields has no message");
    }

    // Through the log socket as the worker's client writes it and the server reads it.
    bare::Writer writer;
    LLMProcessLogRequest{record}.encode(writer);
    const std::vector<std::uint8_t> payload = std::move(writer).take();
    if (payload.size() > LOG_FRAME_CAP) return;  // the client refuses it
    bare::Reader reader(payload);
    const auto request = LLMProcessLogRequest::decode(reader);
    if (!request) fail("a worker record does not decode");
    const auto* relayed = std::get_if<LLMProcessLogRecord>(&request->value);
    if (relayed == nullptr || *relayed != record) fail("a worker record decodes differently");
    emit_and_check(*relayed);
}

void serve_log_socket(std::span<const std::uint8_t> bytes) {
    while (true) {
        const auto payload = take_frame(bytes, LOG_FRAME_CAP);
        if (!payload) return;
        bare::Reader reader(*payload);
        const auto request = LLMProcessLogRequest::decode(reader);
        if (!request) return;  // the server stops at a frame it cannot read
        if (const auto* record = std::get_if<LLMProcessLogRecord>(&request->value)) {
            emit_and_check(*record);
        } else {
            (void)std::get<log::LLMProcessLogState>(request->value).llm_state();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    rzlog::set_filter(rzlog::Filter(rzlog::LevelFilter::Trace));
    rzlog::set_sinks({std::make_shared<rzlog::HookSink>(
        [](const rzlog::Event& event) { last_event = event; })});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: parse_client_pid(razuvod::fuzz::as_text(rest.data(), rest.size())); break;
    case 1: relay_worker_event(razuvod::fuzz::as_text(rest.data(), rest.size())); break;
    default: serve_log_socket(rest); break;
    }
    return 0;
}
