#include "llm/process/log/log_client.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "error_stack/intake.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "llm/process/log/log_target.hpp"
#include "llm/process/service_name.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::llm::process::log {

std::atomic<bool> REMOTE_LOG_FORWARDING_ENABLED{false};

namespace {

Result<void> write_request(LocalStream& stream, LLMProcessLogRequest request) {
    return write_binary_to_stream(stream, request, LOG_FRAME_CAP, LOG_RECORD_TOO_LARGE);
}

constexpr std::string_view CUT_SUFFIX = "\u2026 [{} bytes cut]";

// Shortens the message by at least `excess` bytes of encoding: its start is kept, cut at a
// character boundary, followed by how many bytes were cut. The message's length prefix only
// shrinks, and the suffix fits the room kept for the longest one this message can need.
void cut_message(LLMProcessLogRecord& record, std::size_t excess) {
    const std::string& message = record.message;
    const std::size_t suffix_room = fmt::formatted_size(fmt::runtime(CUT_SUFFIX), message.size());
    std::size_t kept =
        excess + suffix_room < message.size() ? message.size() - excess - suffix_room : 0;
    while (kept > 0 && (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    record.message =
        message.substr(0, kept) + fmt::format(fmt::runtime(CUT_SUFFIX), message.size() - kept);
}

// Writes a record as one frame. A record over the frame cap loses the end of its message, so a
// long log line never ends the relay; one still too large without its message is dropped.
Result<void> write_record(LocalStream& stream, LLMProcessLogRecord record) {
    LLMProcessLogRequest request{std::move(record)};
    bare::Writer writer;
    request.encode(writer);
    if (writer.bytes().size() > LOG_FRAME_CAP) {
        cut_message(std::get<LLMProcessLogRecord>(request.value),
                    writer.bytes().size() - LOG_FRAME_CAP);
        writer = bare::Writer();
        request.encode(writer);
        if (writer.bytes().size() > LOG_FRAME_CAP) {
            RZ_WARN(TARGET, "LLM log worker dropped a record too large to send: {} bytes",
                    writer.bytes().size());
            return {};
        }
    }
    return write_frame(stream, writer.bytes(), LOG_FRAME_CAP, LOG_RECORD_TOO_LARGE);
}

// Writes queued states and records until both queues are closed or a write fails. A waiting
// state always goes before a waiting record.
Result<void> relay_queues(const std::string& service_name,
                          rt::Receiver<LLMProcessLogRecord>& records,
                          rt::Receiver<LLMProcessLogState>& states) {
    const auto path = RZ_TRY(service_name_as_name(service_name));
    LocalStream stream = RZ_TRY(connect_local(path));
    bool states_open = true;
    bool records_open = true;
    while (states_open || records_open) {
        if (states_open) {
            if (auto state = states.try_recv()) {
                RZ_TRY(write_request(stream, {std::move(*state)}));
                continue;
            } else if (state.error().is_closed()) {
                states_open = false;
            }
        }
        if (records_open) {
            if (auto record = records.try_recv()) {
                RZ_TRY(write_record(stream, std::move(*record)));
                continue;
            } else if (record.error().is_closed()) {
                records_open = false;
            }
        }
        // A closed queue stays readable, so only the open ones are waited on.
        if (states_open && records_open) {
            rt::select_biased({states.when_readable(), records.when_readable()});
        } else if (states_open) {
            rt::select_biased({states.when_readable()});
        } else if (records_open) {
            rt::select_biased({records.when_readable()});
        }
    }
    return {};
}

void run_worker(const std::string& service_name, rt::Receiver<LLMProcessLogRecord> records,
                rt::Receiver<LLMProcessLogState> states) {
    RZ_INFO(TARGET, "LLM log worker started, service_name={}", service_name);
    if (auto relayed = relay_queues(service_name, records, states); !relayed) {
        RZ_WARN(TARGET, ::razuvod::log::Fields({{"error", relayed.error().debug_string()}}),
                "LLM log worker exited with error");
    }
}

}  // namespace

std::optional<LLMProcessLogClient> LLMProcessLogClient::from_env() {
    const char* name = std::getenv("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME");
    if (name == nullptr || is_blank_service_name(name)) {
        return std::nullopt;
    }
    return LLMProcessLogClient(name);
}

LLMProcessLogClient::LLMProcessLogClient(std::string service_name)
    : inner_(std::make_shared<Inner>()) {
    inner_->service_name = std::move(service_name);
}

Result<LLMProcessLogClient::Senders> LLMProcessLogClient::ensure_senders() const {
    std::lock_guard lock(inner_->mutex);
    if (inner_->closed) {
        return fail(rt::ChannelSendError(rt::ChannelSendError::Kind::Closed));
    }
    if (!inner_->senders) {
        auto [record_tx, record_rx] = rt::Channel<LLMProcessLogRecord>(LOG_QUEUE_CAPACITY);
        auto [state_tx, state_rx] = rt::Channel<LLMProcessLogState>(LOG_QUEUE_CAPACITY);
        inner_->writer = rt::spawn(
            "llm-log-worker", [service_name = inner_->service_name, records = std::move(record_rx),
                               states = std::move(state_rx)]() mutable {
                run_worker(service_name, std::move(records), std::move(states));
            });
        inner_->senders = Senders{std::move(record_tx), std::move(state_tx)};
    }
    return *inner_->senders;
}

Result<void> LLMProcessLogClient::send_record(LLMProcessLogRecord record) const {
    RZ_TRY(to_error_stack(RZ_TRY(ensure_senders()).records.try_send(std::move(record))));
    return {};
}

Result<void> LLMProcessLogClient::send_state_wait(LLMProcessLogState state) const {
    RZ_TRY(to_error_stack(RZ_TRY(ensure_senders()).states.send(std::move(state))));
    return {};
}

void LLMProcessLogClient::close(const rt::Clock& clock, rt::Duration bound) const {
    std::optional<rt::JoinHandle<void>> writer;
    {
        // Closing the queues under the lock, so no later send starts another writer.
        std::lock_guard lock(inner_->mutex);
        inner_->closed = true;
        inner_->senders.reset();
        writer = std::exchange(inner_->writer, std::nullopt);
    }
    if (!writer) {
        return;
    }
    // With both queues closed the writer ends once it has sent what they hold.
    if (const auto deadline = clock.deadline_after(bound)) {
        (void)rt::select_biased({writer->when_finished(), rt::when_reached(clock, *deadline)});
    }
    writer->abort();
    (void)writer->join();
}

}  // namespace razuvod::engine::llm::process::log
