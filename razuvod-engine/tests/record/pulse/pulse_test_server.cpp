/*
 * Drives a PulseAudio server for tests: it loads and unloads modules, reads and sets the default
 * sink, and plays clips. Requests to the server take the connection lock, start an asynchronous
 * libpulse operation and await it, while a callback may write the answer into a local of the
 * caller. Indexes of loaded modules are kept so that the destructor can unload what is left. A
 * player borrows the connection and is fed from a stream callback, so it must be destroyed before
 * the connection.
 */
#include "pulse_test_server.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace razuvod::engine::testing {
namespace {

// A refused load arrives here as PA_INVALID_INDEX.
void on_index(pa_context* /*context*/, std::uint32_t index, void* out) {
    *static_cast<std::uint32_t*>(out) = index;
}

// libpulse owns the info and its strings only for the length of the callback, so the name is
// copied. On failure info is null and the output stays as it was.
void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* out) {
    if (info != nullptr && info->default_sink_name != nullptr)
        *static_cast<std::string*>(out) = info->default_sink_name;
}

}  // namespace

Result<std::unique_ptr<PulseTestServer>> PulseTestServer::reach() {
    auto connection = RZ_TRY(PulseConnection::connect(std::nullopt));
    return std::unique_ptr<PulseTestServer>(new PulseTestServer(std::move(connection)));
}

PulseTestServer::~PulseTestServer() {
    // Works on a copy because unload_module erases from modules_ during the loop. Reverse order
    // removes later modules before the earlier ones they may build on: 20, 21 unload as 21, 20.
    std::vector<std::uint32_t> modules = modules_;
    std::reverse(modules.begin(), modules.end());
    for (std::uint32_t index : modules)
        (void)unload_module(index);
}

std::string PulseTestServer::unique_name(const std::string& suffix) {
    // The counter is shared by the whole process and the process id separates parallel runs,
    // giving names such as rz4711_1_sink and rz4711_2_sink.
    static std::atomic<int> counter = 0;
    return "rz" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" + suffix;
}

Result<std::uint32_t> PulseTestServer::load_module(const std::string& name,
                                                   const std::string& arguments) {
    std::uint32_t index = PA_INVALID_INDEX;
    {
        auto lock = connection_->lock();
        RZ_TRY(connection_->await(pa_context_load_module(connection_->context(), name.c_str(),
                                                         arguments.c_str(), &on_index, &index),
                                  "module load"));
    }
    // The operation can complete although the module did not load, so the index decides. Only a
    // valid index is recorded for the destructor.
    if (index == PA_INVALID_INDEX)
        return std::unexpected(pulse_error(PA_ERR_MODINITFAILED, "module load " + name));
    modules_.push_back(index);
    return index;
}

Result<void> PulseTestServer::unload_module(std::uint32_t index) {
    // Forgotten before the server is asked, so the destructor does not try again after a failed
    // unload.
    std::erase(modules_, index);
    auto lock = connection_->lock();
    return connection_->await(
        pa_context_unload_module(connection_->context(), index, nullptr, nullptr), "module unload");
}

Result<std::string> PulseTestServer::default_sink() {
    // Stays empty, and is returned as a success, when the server names no default sink.
    std::string sink;
    auto lock = connection_->lock();
    RZ_TRY(connection_->await(
        pa_context_get_server_info(connection_->context(), &on_server_info, &sink),
        "server information"));
    return sink;
}

Result<void> PulseTestServer::set_default_sink(const std::string& name) {
    auto lock = connection_->lock();
    return connection_->await(
        pa_context_set_default_sink(connection_->context(), name.c_str(), nullptr, nullptr),
        "default sink change");
}

Result<std::unique_ptr<PulsePlayer>> PulsePlayer::start(PulseConnection& connection,
                                                        const std::string& sink,
                                                        std::vector<float> samples,
                                                        std::uint32_t sample_rate) {
    // Half a second of silence first: a sink rewinds when a stream joins it, and its monitor
    // never sees what was rewound, so the start of what is played can be lost.
    samples.insert(samples.begin(), sample_rate / 2, 0.0F);
    // Declared before the lock, so on an early return the lock is released first and the player's
    // destructor then takes it itself.
    std::unique_ptr<PulsePlayer> player(new PulsePlayer(connection, std::move(samples)));
    auto lock = connection.lock();
    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32NE, .rate = sample_rate, .channels = 1};
    player->stream_ = pa_stream_new(connection.context(), "Razuvod test clip", &spec, nullptr);
    if (player->stream_ == nullptr)
        return std::unexpected(pulse_error(connection.error_code(), "playback stream"));
    // The callback gets the raw address, which stays the same when the unique_ptr is moved out to
    // the caller.
    pa_stream_set_write_callback(player->stream_, &PulsePlayer::on_writable, player.get());
    // The server holds the whole clip before it plays any of it: a player that a busy machine
    // keeps from writing in time would leave gaps of silence in the sink.
    const auto clip_bytes = static_cast<std::uint32_t>(player->samples_.size() * sizeof(float));
    // One second at 16000 Hz becomes 8000 + 16000 samples, or 96000 bytes. The value -1 leaves a
    // field to the server.
    const pa_buffer_attr whole_clip{.maxlength = clip_bytes,
                                    .tlength = clip_bytes,
                                    .prebuf = clip_bytes,
                                    .minreq = static_cast<std::uint32_t>(-1),
                                    .fragsize = static_cast<std::uint32_t>(-1)};
    if (pa_stream_connect_playback(player->stream_, sink.c_str(), &whole_clip, PA_STREAM_NOFLAGS,
                                   nullptr, nullptr) < 0)
        return std::unexpected(pulse_error(connection.error_code(), "playback"));
    pa_stream* stream = player->stream_;
    // A refused stream never becomes ready, so the wait also ends on a failed or terminated state.
    // The check below tells the two outcomes apart.
    connection.wait_until([stream] {
        const auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return std::unexpected(pulse_error(connection.error_code(), "playback"));
    return player;
}

PulsePlayer::~PulsePlayer() {
    if (stream_ == nullptr)
        return;
    auto lock = connection_.lock();
    // Clearing the callback under the lock keeps it from running on a player that is being
    // destroyed.
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void PulsePlayer::on_writable(pa_stream* stream, std::size_t bytes, void* self) {
    auto* player = static_cast<PulsePlayer*>(self);
    const std::size_t left = player->samples_.size() - player->written_;
    // The request is in bytes, the bookkeeping in samples: 8000 bytes ask for 2000 samples, but
    // with 500 left only 500 are written.
    const std::size_t count = std::min(left, bytes / sizeof(float));
    if (count == 0)
        return;
    // Without a free callback libpulse copies the data. Offset 0 with a relative seek appends to
    // what was written before.
    pa_stream_write(stream, player->samples_.data() + player->written_, count * sizeof(float),
                    nullptr, 0, PA_SEEK_RELATIVE);
    player->written_ += count;
}

}  // namespace razuvod::engine::testing
