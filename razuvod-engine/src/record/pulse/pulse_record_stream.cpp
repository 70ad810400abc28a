/*
 * Runs one record stream on its own connection and turns its bytes into chunks for a device. start
 * connects, finds the source, watches for its removal and waits until the stream is ready. From
 * then on callbacks on the mainloop thread drive it: on_read drains the buffer into deliver, while
 * a failed stream, a removed source and a lost connection meet in on_lost. Before running_ is set,
 * a failing stream makes start fail; afterwards the loss goes to the error slot. Teardown silences
 * the callbacks, stops the mainloop and then ends the reporter thread, in that order.
 */
#include "record/pulse/pulse_record_stream.hpp"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <cstring>

#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "record/pulse/log_target.hpp"
#include "record/pulse/pulse_sources.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

// Chunks of about 20 ms: small enough for live transcription, large enough to keep the
// mainloop thread idle most of the time.
constexpr pa_usec_t FRAGMENT_USEC = 20'000;

std::string_view send_error_text(const rt::TrySendError<AudioSampleUnsized>& error) {
    return error.is_full() ? "no available capacity" : "channel closed";
}

}  // namespace

Result<std::unique_ptr<PulseRecordStream>> PulseRecordStream::start(PulseRecordRequest request,
                                                                    AudioSenderSlot audio,
                                                                    ErrorSenderSlot error) {
    // The object has an owner before anything can fail, so an early return cleans up through the
    // destructor, which copes with a missing connection_ or stream_.
    std::unique_ptr<PulseRecordStream> stream(
        new PulseRecordStream(std::move(request), std::move(audio), std::move(error)));
    stream->connection_ = RZ_TRY(PulseConnection::connect(stream->request_.server));
    RZ_TRY(stream->connect_stream());
    return stream;
}

Result<void> PulseRecordStream::connect_stream() {
    PulseConnection& connection = *connection_;
    pa_context* context = connection.context();
    // libpulse calls from outside the mainloop thread need this lock. It is released when the
    // function returns, so the destructor can take it again after a failed start.
    auto lock = connection.lock();
    const auto& stream_failure = request_.stream_error;

    auto source = find_pulse_source_locked(connection, request_.source);
    if (!source) {
        // The lookup can fail without leaving an error on the connection; the code then falls back
        // to "no such entity", so stream_error is never handed PA_OK.
        const int code =
            connection.error_code() != PA_OK ? connection.error_code() : PA_ERR_NOENTITY;
        return std::unexpected(
            change_context(std::move(source), [&] { return stream_failure(code); }).error());
    }
    // A special name such as the default monitor is resolved here to a real source. The index is
    // what removal events carry, and the name is what the stream connects to.
    source_index_ = source->index;
    source_name_ = source->name;

    // Watch for the source's removal before the stream exists, so no removal is missed.
    pa_context_set_subscribe_callback(context, &PulseRecordStream::on_source_event, this);
    RZ_TRY(connection.await(
        pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr),
        "subscription"));

    const pa_sample_spec sample_spec{.format = PA_SAMPLE_FLOAT32NE,
                                     .rate = request_.spec.sample_rate,
                                     .channels = static_cast<std::uint8_t>(request_.spec.channels)};
    // This also rejects a channel count of zero, by which deliver would otherwise divide.
    if (pa_sample_spec_valid(&sample_spec) == 0)
        return fail(stream_failure(PA_ERR_INVALID));
    pa_channel_map map;
    // The extending variant makes a map even for channel counts that have no standard layout.
    pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context, "Razuvod capture", &sample_spec, &map);
    if (stream_ == nullptr)
        return fail(stream_failure(connection.error_code()));
    pa_stream_set_state_callback(stream_, &PulseRecordStream::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseRecordStream::on_read, this);

    pa_buffer_attr attributes{};
    // The value -1 leaves a setting to the server. Only fragsize is chosen: 20 ms at 48000 Hz with
    // 2 float channels is 960 frames of 8 bytes, so 7680 bytes.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &sample_spec));
    // DONT_MOVE: a source that goes away fails the stream instead of moving it elsewhere.
    // With as many channels as the source, channels are taken in the source's order; otherwise
    // the server mixes them by position.
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
    if (source->channels == sample_spec.channels)
        flags |= PA_STREAM_NO_REMAP_CHANNELS;
    // Connects by the resolved name, not the requested one: if the default changed since the
    // lookup, the special name could lead to a source other than the one whose index is watched.
    if (pa_stream_connect_record(stream_, source_name_.c_str(), &attributes,
                                 static_cast<pa_stream_flags_t>(flags)) < 0)
        return fail(stream_failure(connection.error_code()));

    pa_stream* record = stream_;
    // The wait ends on success and on failure alike, so the state is checked again below once a
    // lost connection and a timeout are ruled out.
    const auto end = connection.wait_until([record] {
        const auto state = pa_stream_get_state(record);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (end == PulseConnection::WaitEnd::Lost)
        return std::unexpected(pulse_error(connection.error_code(), "connection"));
    if (end == PulseConnection::WaitEnd::TimedOut)
        return fail(stream_failure(PA_ERR_TIMEOUT));
    if (pa_stream_get_state(record) != PA_STREAM_READY)
        return fail(stream_failure(connection.error_code()));

    // Set only now: until the stream is ready, a lost connection is returned from the wait above
    // and must not be reported on the error channel too.
    connection.set_lost_handler([this] { on_lost("connection to the sound server lost"); });
    running_ = true;
    return {};
}

PulseRecordStream::~PulseRecordStream() {
    if (connection_) {
        // The callbacks and the lost handler hold a plain pointer to this object, so they are
        // removed under the lock before the stream is released. The lock's scope closes before the
        // connection it belongs to is destroyed.
        auto lock = connection_->lock();
        connection_->set_lost_handler(nullptr);
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    connection_.reset();  // stops the mainloop thread: no callback runs after this
    if (loss_reporter_) {
        // Paused or stopped by its owner, the device need not announce the loss any more: a
        // report still waiting for room is dropped.
        loss_reporter_->abort();
        (void)loss_reporter_->join();
    }
}

void PulseRecordStream::on_stream_state(pa_stream* stream, void* self) {
    auto* record = static_cast<PulseRecordStream*>(self);
    // Woken on each state change, so that the wait in connect_stream looks at the state again.
    record->connection_->wake();
    // FAILED alone counts as a loss; a stream that ends by being disconnected is TERMINATED.
    if (record->running_ && pa_stream_get_state(stream) == PA_STREAM_FAILED)
        record->on_lost(pulse_error_text(record->connection_->error_code()));
}

void PulseRecordStream::on_source_event(pa_context* /*context*/, pa_subscription_event_type_t type,
                                        std::uint32_t index, void* self) {
    auto* record = static_cast<PulseRecordStream*>(self);
    // An event packs what it concerns and what happened into one value, so both parts are masked
    // out. The subscription covers every source, hence the comparison with the index found at the
    // start.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto change = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (record->running_ && facility == PA_SUBSCRIPTION_EVENT_SOURCE &&
        change == PA_SUBSCRIPTION_EVENT_REMOVE && index == record->source_index_)
        record->on_lost("source removed");
}

void PulseRecordStream::on_read(pa_stream* stream, std::size_t /*bytes*/, void* self) {
    auto* record = static_cast<PulseRecordStream*>(self);
    // Loops until the buffer is empty, since more than one fragment may be waiting for a single
    // callback.
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            record->report_read_failure(record->connection_->error_code());
            return;
        }
        // Zero bytes means nothing was peeked, so there is nothing to drop either.
        if (bytes == 0)
            return;
        // A hole (no data but a length) is skipped.
        if (data != nullptr)
            record->deliver(data, bytes);
        // Needed after a hole as well; without it the next peek would return the same fragment for
        // ever.
        pa_stream_drop(stream);
    }
}

// Splits interleaved samples into one plane per channel. With 2 channels, 7680 bytes give 960
// frames, and frame 3 of channel 1 is read at byte (3 * 2 + 1) * 4 = 28. Copying by memcpy asks no
// alignment of PulseAudio's buffer.
void PulseRecordStream::deliver(const void* data, std::size_t bytes) {
    const std::size_t channels = request_.spec.channels;
    const std::size_t frames = bytes / (channels * sizeof(float));
    const auto* bytes_in = static_cast<const unsigned char*>(data);
    AudioSampleUnsized::Channels planes(channels);
    for (auto& plane : planes)
        plane.resize(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            std::memcpy(&planes[channel][frame],
                        bytes_in + (frame * channels + channel) * sizeof(float), sizeof(float));
        }
    }
    const bool microphone = request_.kind == PulseCaptureKind::Microphone;
    auto chunk = AudioSampleUnsized::create(std::move(planes), request_.spec);
    if (!chunk) {
        if (microphone) {
            RZ_DEBUG(PULSE_LOG_TARGET,
                     "PulseAudio input_cb: failed to build AudioSampleUnsized: {:?}",
                     chunk.error());
            // A chunk that cannot be built is reported for a microphone; for loopback it is only
            // logged.
            if (auto sender = error_->clone()) {
                (void)sender->try_send(AudioStreamError::backend_specific(
                    fmt::format("PulseAudio sample build failed: {:?}", chunk.error())));
            }
        } else {
            RZ_DEBUG(PULSE_LOG_TARGET,
                     "PulseAudio handle_audio: AudioSampleUnsized::new failed: {:?}",
                     chunk.error());
        }
        return;
    }
    // The sender is fetched anew for each chunk, so a change of the slot takes effect at the next
    // one. With an empty slot the chunk is dropped silently.
    auto sender = audio_->clone();
    if (!sender)
        return;
    auto sent = sender->try_send(std::move(*chunk));
    if (sent)
        return;
    if (microphone) {
        RZ_DEBUG(PULSE_LOG_TARGET, "PulseAudio input_cb: audio_sender try_send failed: {}",
                 send_error_text(sent.error()));
    } else {
        RZ_DEBUG(PULSE_LOG_TARGET, "PulseAudio handle_audio: audio_sender try_send failed: {}",
                 send_error_text(sent.error()));
    }
    // A full channel costs only this chunk, but a closed one has no receiver left. The stream is
    // not ended here; that is up to its owner.
    if (sent.error().is_closed()) {
        if (auto error_sender = error_->clone())
            (void)error_sender->try_send(AudioStreamError::disconnected());
    }
}

// Offered without waiting, as this runs on the mainloop thread. It does not count as a loss, so
// lost_ stays as it is.
void PulseRecordStream::report_read_failure(int code) {
    RZ_ERROR(PULSE_LOG_TARGET, "Error: {:?}", pulse_error(code, "read"));
    if (auto sender = error_->clone()) {
        (void)sender->try_send(AudioStreamError::backend_specific(
            fmt::format("PulseAudio read failed: status={} err={}", code, pulse_error_text(code))));
    }
}

void PulseRecordStream::on_lost(const std::string& reason) {
    // One loss can arrive by several ways, for example as a removal event and as a failed stream.
    // The first one wins, which also means that loss_reporter_ is assigned at most once.
    if (lost_)
        return;
    lost_ = true;
    // A source gone is a device lost, which another may replace; the sound server gone leaves
    // this connection no device at all, a failure of the back end the recording must show.
    const bool server_gone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_->context()));
    AudioStreamError loss = server_gone
                                ? AudioStreamError::backend_specific(fmt::format(
                                      "PulseAudio connection to the sound server lost: {}", reason))
                                : AudioStreamError::disconnected();
    if (request_.kind == PulseCaptureKind::Loopback) {
        RZ_DEBUG(PULSE_LOG_TARGET, "Stream stopped err {:?}", reason);
        auto sender = error_->clone();
        if (!sender) {
            RZ_DEBUG(PULSE_LOG_TARGET, "stream_did_stop_with_err: error_sender is None");
            return;
        }
        (void)sender->try_send(std::move(loss));
        return;
    }
    RZ_DEBUG(PULSE_LOG_TARGET, "Device is alive: {:?} {}", source_name_, false);
    // The microphone's loss waits for room in the error channel, which must not happen on the
    // mainloop thread: the device's operations need the mainloop lock meanwhile.
    loss_reporter_ = rt::spawn("pulse loss", [slot = error_, loss = std::move(loss)] {
        // The thread holds the slot and the loss itself and does not use this object. It fetches
        // the sender when it runs, so a slot emptied by then drops the report.
        if (auto sender = slot->clone())
            (void)sender->send(loss);
    });
}

}  // namespace razuvod::engine
