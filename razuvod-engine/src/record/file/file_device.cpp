/*
 * Runs an audio file as a capture device. `capture()` stores the senders in a `FileCaptureState`
 * and starts one background task, which opens the file, reads it in chunks, converts the channel
 * count and sends each chunk through the sender found in that state. The other operations talk to
 * the task only by changing the shared flag and sender slots, which the task looks at between
 * chunks. The task records its position there too, so a later task goes on where the last one
 * stopped. `create_file_device()` builds the device and picks the spec that both the caller and
 * the task use.
 */
#include "record/file/file_device.hpp"

#include <system_error>

#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/channel_converter.hpp"
#include "audio/decoder/format.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "record/audio_device_fetcher.hpp"
#include "record/file/decoded_streaming.hpp"
#include "record/file/file_name.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view FILE_DEVICE_LOG_TARGET = "razuvod_engine::record::file";

// Changes ASCII letters only, independent of the locale; other bytes pass through, so "mp3"
// becomes "MP3".
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Sends chunks of a file's data into the pipeline at the pace the device sets.
struct ChunkProcessor {
    // `state` and `clock` are borrowed: the task's closure keeps the state alive by shared
    // ownership, and the device's destructor joins the task before the clock may go.
    FileCaptureState& state;
    const rt::Clock& clock;
    AudioSpec spec;

    // The flag is polled, so a pause takes effect between chunks, never inside one, and a resume
    // is noticed within about 100 ms on the given clock.
    void wait_while_paused() const {
        while (!state.running.load())
            rt::sleep_for(clock, 100ms);
    }

    // Converts and sends one chunk; false when the pipeline's receiver is gone.
    Result<bool> deliver(const PlanarSamples& data, std::uint32_t channels,
                         std::string_view label) {
        PlanarSamples converted = ChannelConverter::convert_channels(data, channels, spec.channels);
        // Nothing to send is not a reason to stop, so an empty conversion counts as delivered.
        if (converted.empty() || converted.front().empty())
            return true;
        AudioSampleUnsized chunk = RZ_TRY(AudioSampleUnsized::create(std::move(converted), spec));
        // The slot is asked again for each chunk, so a sender put in or cleared by the device
        // counts from the next chunk on. With an empty slot the chunk is dropped and the caller
        // carries on as after a send.
        std::optional<AudioSender> sender = state.audio->clone();
        if (!sender)
            return true;
        if (!sender->send(std::move(chunk))) {
            RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Receiver dropped, stopping {} file processing",
                     label);
            return false;
        }
        return true;
    }

    // Starts at the shared position and returns success both at the end of the file and when the
    // receiver is gone; an error means that reading or converting failed. `total` bounds only the
    // in-memory loop.
    Result<void> process_audio_chunks(StreamingDecodedData& data, std::string_view label,
                                      const std::filesystem::path& path) {
        const std::uint64_t total = data.total_samples();
        const std::uint64_t start = state.position.load();
        RZ_DEBUG(FILE_DEVICE_LOG_TARGET,
                 "Processing {} file: total samples: {}, starting from position: {}", label, total,
                 start);
        // `data` is newly created and already stands at frame 0, so only a resumed run has to
        // seek. A failed seek is logged and the reads below still ask for frames from `start`.
        if (start != 0) {
            if (auto reset = data.reset_to_position(start); !reset)
                RZ_WARN(FILE_DEVICE_LOG_TARGET, "Failed to seek to position {}: {}", start,
                        reset.error());
        }
        constexpr auto kChunk = FileAudioStreamDevice::kChunkFrames;
        if (data.in_memory()) {
            // A file held in memory has exactly `total` frames; with none it ends at once.
            for (std::uint64_t s = start; s < total; s += kChunk) {
                wait_while_paused();
                auto chunk = data.get_channel_data(s, std::min(total, s + kChunk));
                if (!chunk) {
                    RZ_ERROR(FILE_DEVICE_LOG_TARGET, "Failed to read chunk data: {}",
                             chunk.error());
                    // Skips just this slice: the loop moves on by one chunk without storing a
                    // position or pausing.
                    continue;
                }
                if (!RZ_TRY(deliver(*chunk, data.channels(), label)))
                    return {};
                // Stored only after the chunk was delivered, so a run ended by a lost receiver
                // leaves the position at the chunk that was not accepted. After the last chunk it
                // may lie beyond the end, 24576 for 20000 frames, and a later run then finds
                // nothing left to send.
                state.position.store(s + kChunk);
                // The pause comes between chunks: a task that has sent its last chunk no longer
                // touches the clock.
                if (s + kChunk < total)
                    rt::sleep_for(clock, 1ms);
            }
        } else {
            // A sequentially decoded file is read until its end: the length its headers state
            // is the file's claim, short of the audio in a file joined from several.
            RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Processing until EOF");
            for (std::uint64_t x = start;;) {
                wait_while_paused();
                // A read error ends the input with that error rather than as a finished file.
                PlanarSamples chunk = RZ_TRY(data.get_channel_data(x, x + kChunk));
                // An empty chunk is the only end mark. A short one is still delivered and `x`
                // still moves by a full chunk, so the read after it starts past the end and comes
                // back empty.
                if (chunk.empty() || chunk.front().empty()) {
                    RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Reached end of file at position {}", x);
                    break;
                }
                if (!RZ_TRY(deliver(chunk, data.channels(), label)))
                    return {};
                x += kChunk;
                state.position.store(x);
                rt::sleep_for(clock, 1ms);
            }
        }
        RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Finished processing {} file: {}", label, path.string());
        return {};
    }
};

// Body of the background task. Its result decides how the input ends: success lets go of the audio
// sender, an error goes to the error channel.
Result<void> process_streaming_file_task(const std::filesystem::path& path, AudioSpec spec,
                                         FileCaptureState& state, const rt::Clock& clock) {
    RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Processing audio file with streaming: {}",
             file_name_of(path));
    std::string extension = path.extension().string();
    // `extension()` keeps the dot, so ".ogg" becomes "ogg"; a missing extension or a lone dot
    // becomes "unknown".
    extension = extension.size() > 1 ? extension.substr(1) : "unknown";
    // An extension that is not decodable is refused instead of played as a test tone.
    if (!decodable_format_from_extension(extension))
        return fail(EngineError::unsupported_file_format(extension));

    std::string label = upper(extension);
    RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Processing {} file with streaming: {}", label,
             file_name_of(path));
    // Each task opens the file anew; what carries over from an earlier task is the position in
    // `state`.
    StreamingDecodedData data = RZ_TRY(StreamingDecodedData::create(path));
    RZ_DEBUG(FILE_DEVICE_LOG_TARGET, "Streaming {} file specs: {} channels, total samples: {}",
             label, data.channels(), data.total_samples());
    ChunkProcessor processor{state, clock, spec};
    return processor.process_audio_chunks(data, label, path);
}

}  // namespace

FileAudioStreamDevice::FileAudioStreamDevice(std::filesystem::path path, AudioSpec spec,
                                             const rt::Clock& clock)
    : path_(std::move(path)), spec_(spec), clock_(clock) {}

FileAudioStreamDevice::~FileAudioStreamDevice() {
    // Held through the join, which cannot deadlock because the task never takes this mutex.
    std::lock_guard lock(task_mutex_);
    if (task_) {
        RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Cleaning up file processing task for: {}",
                 path_.string());
        task_->abort();
        // The task reads the clock, which need not outlive the device: it ends at its next wait.
        (void)task_->join();
    }
}

// Serves both a first start and a return after `stop_capture()`. It reports success once the task
// exists; trouble with the file itself arrives later through the error sender.
Result<void> FileAudioStreamDevice::capture(AudioSender audio_sender,
                                            AudioErrorSender error_sender) {
    RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Starting streaming file capture for: {}", path_.string());
    // The senders go in before `running` is set, and both before the task check: a paused task
    // wakes up to the new senders, and a new task finds them in place.
    state_->audio->put(std::move(audio_sender));
    state_->error->put(std::move(error_sender));
    state_->running.store(true);
    std::lock_guard lock(task_mutex_);
    if (task_ && !task_->is_finished()) {
        RZ_TRACE(FILE_DEVICE_LOG_TARGET,
                 "File processing task already running, skipping new task creation");
        return {};
    }
    RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Spawning streaming file processing task for: {}",
             path_.string());
    // The closure copies the path and spec and shares ownership of the state, so it does not use
    // the device object itself. The clock is held by plain pointer, which is why the destructor
    // has to join.
    task_ =
        rt::spawn("file capture", [path = path_, spec = spec_, state = state_, clock = &clock_]() {
            auto done = process_streaming_file_task(path, spec, *state, *clock);
            if (done) {
                // The whole file is delivered: letting go of the sender ends the input, so the
                // pipeline runs dry and flushes its last speech.
                state->audio->clear();
                return;
            }
            RZ_ERROR(FILE_DEVICE_LOG_TARGET, "File processing error: {}", done.error());
            if (auto sender = state->error->clone()) {
                (void)sender->send(AudioStreamError::backend_specific(
                    fmt::format("Error processing audio file: {}", done.error())));
            }
        });
    return {};
}

// Leaves the task alive but waiting. The flag falls before the slots are cleared, so a task
// between chunks waits instead of reading on without a sender. New senders come from another
// `capture()`; `restart_capture()` sets only the flag.
Result<void> FileAudioStreamDevice::stop_capture() {
    RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Pausing file capture for: {}", path_.string());
    state_->running.store(false);
    state_->audio->clear();
    state_->error->clear();
    return {};
}

Result<void> FileAudioStreamDevice::restart_capture() {
    RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Resuming file capture for: {}", path_.string());
    state_->running.store(true);
    return {};
}

// The senders stay in their slots, so the input is held open and `restart_capture()` is enough to
// go on.
Result<void> FileAudioStreamDevice::pause_capture() {
    RZ_TRACE(FILE_DEVICE_LOG_TARGET, "Pausing file capture for: {}", path_.string());
    state_->running.store(false);
    return {};
}

// Either half of the pair may be empty, for instance before the first `capture()`.
Result<std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>>
FileAudioStreamDevice::take_sender() {
    auto audio = state_->audio->take();
    auto error = state_->error->take();
    return std::pair{std::move(audio), std::move(error)};
}

// A file that is missing or unreadable still yields a device; the failure shows when its task
// runs.
Result<AudioDevice> AudioDeviceFetcher::create_file_device(const std::filesystem::path& path,
                                                           const rt::Clock& clock) {
    // The `error_code` overload keeps a missing file from throwing. The size serves only the log
    // line: the limit is 100 * 1024 * 1024 bytes, and the shift by 20 turns 157286400 bytes into
    // 150.
    std::error_code size_error;
    std::uint64_t size = std::filesystem::file_size(path, size_error);
    if (!size_error && size > 104'857'600)
        RZ_DEBUG(FILE_DEVICE_LOG_TARGET, "Large file detected: {} MB, using streaming processing",
                 size >> 20);
    // Stands when the extension is not decodable or the metadata cannot be read. The same spec
    // goes into the returned description and the device, so the chunks sent match what the caller
    // was told.
    AudioSpec spec{.channels = 2,
                   .sample_rate = 44100,
                   .bits_per_sample = 32,
                   .sample_format = AudioFormat::F32};
    std::string extension = path.extension().string();
    if (extension.size() > 1 && decodable_format_from_extension(extension.substr(1))) {
        if (auto read = AudioFileDecoder(path).get_metadata())
            spec = *read;
    }
    std::string name = path.filename().string();
    return AudioDevice{.name = name.empty() ? "Unknown File" : name,
                       .spec = spec,
                       .device = std::make_unique<FileAudioStreamDevice>(path, spec, clock),
                       .is_default = false,
                       .device_type = AudioDeviceType::File};
}

}  // namespace razuvod::engine
