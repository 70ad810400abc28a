#pragma once

#include <pulse/def.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_format/sample.hpp"
#include "error/engine_error.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"
#include "record/pulse/pulse_connection.hpp"
#include "runtime/join_handle.hpp"

struct pa_context;
struct pa_stream;

namespace razuvod::engine {

// Which device a stream serves; it decides the log texts and how the loss of the source is
// reported.
enum class PulseCaptureKind : std::uint8_t {
    // Loss goes to the error channel by a reporter thread that waits for room.
    Microphone,
    // Loss is offered to the error channel once, without waiting.
    Loopback,
};

struct PulseRecordRequest {
    PulseServer server;
    std::string source;  // a source name, or a special name such as "@DEFAULT_MONITOR@"
    AudioSpec spec;      // channels and rate of the chunks; samples are always 32-bit floats
    PulseCaptureKind kind = PulseCaptureKind::Microphone;
    // The error for a stream that cannot be set up on the source, from PulseAudio's code.
    std::function<EngineError(int code)> stream_error;
};

// A running PulseAudio record stream delivering into a device's sender slots, on a connection
// of its own. The read callback hands chunks over with try_send and never waits: a full audio
// channel loses the chunk, a closed one is answered with Disconnected on the error channel. The
// loss of the source (stream failure, "source removed" event, server gone) is reported as
// Disconnected once.
class PulseRecordStream {
  public:
    // Returns once the stream is running. Fails with InternalMacOS when the server cannot be
    // reached, or with request.stream_error when the stream cannot be set up on the source.
    static Result<std::unique_ptr<PulseRecordStream>> start(PulseRecordRequest request,
                                                            AudioSenderSlot audio,
                                                            ErrorSenderSlot error);
    // Stops delivery: no callback runs once it returns.
    ~PulseRecordStream();

    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  private:
    PulseRecordStream(PulseRecordRequest request, AudioSenderSlot audio, ErrorSenderSlot error)
        : request_(std::move(request)), audio_(std::move(audio)), error_(std::move(error)) {}

    Result<void> connect_stream();
    static void on_stream_state(pa_stream* stream, void* self);
    static void on_source_event(pa_context* context, pa_subscription_event_type_t type,
                                std::uint32_t index, void* self);
    static void on_read(pa_stream* stream, std::size_t bytes, void* self);
    void deliver(const void* data, std::size_t bytes);
    void report_read_failure(int code);
    void on_lost(const std::string& reason);

    PulseRecordRequest request_;
    AudioSenderSlot audio_;
    ErrorSenderSlot error_;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    std::uint32_t source_index_ = 0;
    std::string source_name_;
    // Mainloop thread only (the lock held), read by the destructor after the mainloop stopped.
    bool running_ = false;
    bool lost_ = false;
    std::optional<rt::JoinHandle<void>> loss_reporter_;
};

}  // namespace razuvod::engine
