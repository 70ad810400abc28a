// The buffer_duration stage: stamped chunks in, pieces of one fixed duration out.
#include <utility>

#include "audio/chain/audio_chain.hpp"

namespace razuvod::engine::detail {
namespace {

using Duration = std::chrono::nanoseconds;
using Piece = std::optional<AudioWithGlobalTimeConverter>;

// Room of the report channel.
constexpr std::size_t REPORT_CAPACITY = 10;

class BufferDuration {
  public:
    BufferDuration(const AudioSpec& spec, std::shared_ptr<const SharedDuration> chunk_length,
                   std::optional<rt::BroadcastSender<Duration>> report)
        : buffer_(spec), chunk_length_(std::move(chunk_length)), report_(std::move(report)) {}

    Result<void> run(rt::Receiver<AudioWithGlobalTime>& input, rt::Sender<Piece>& output,
                     const rt::Clock& clock, Duration timeout) {
        for (;;) {
            auto item = input.recv_timeout(clock, timeout);
            if (item) {
                RZ_TRY(buffer_.push(std::move(*item)));
                RZ_TRY(send_whole_pieces(output));
            } else if (item.error().is_timeout()) {
                RZ_TRY(flush(output));
            } else {
                RZ_TRY(flush(output));
                RZ_TRY(publish());
                return {};
            }
            RZ_TRY(publish());
        }
    }

  private:
    // While a whole chunk length is buffered, sends exactly that much. The length is read
    // after each push, so a change takes effect with the next item.
    Result<void> send_whole_pieces(rt::Sender<Piece>& output) {
        const Duration length = chunk_length_->get();
        while (RZ_TRY(buffer_.queue.duration()) >= length) {
            const std::size_t frames_before = buffer_.queue.frames();
            AudioWithGlobalTimeConverter piece = RZ_TRY(buffer_.pop(length));
            if (buffer_.queue.frames() == frames_before) {
                // A length below one frame takes nothing: stop rather than spin.
                break;
            }
            RZ_TRY(send_on(output, Piece(std::move(piece))));
        }
        return {};
    }

    // Everything buffered as one piece, or the absent value when nothing is.
    Result<void> flush(rt::Sender<Piece>& output) {
        const Duration held = RZ_TRY(buffer_.queue.duration());
        if (held > Duration::zero()) {
            return add_caller(send_on(output, Piece(RZ_TRY(buffer_.pop(held)))));
        }
        return add_caller(send_on(output, Piece()));
    }

    Result<void> publish() {
        if (!report_) {
            return {};
        }
        if (!report_->send(RZ_TRY(buffer_.queue.duration()))) {
            return std::unexpected(channel_send_error());
        }
        return {};
    }

    AudioWithGlobalTimeConverter buffer_;
    std::shared_ptr<const SharedDuration> chunk_length_;
    std::optional<rt::BroadcastSender<Duration>> report_;
};

}  // namespace

AudioChain<Piece> start_buffer_duration(AudioChain<AudioWithGlobalTime>&& chain,
                                        const AudioSpec& spec,
                                        std::shared_ptr<const SharedDuration> chunk_length,
                                        Duration timeout, bool report) {
    std::optional<rt::BroadcastSender<Duration>> report_sender;
    if (report) {
        rt::Broadcast<Duration> channel(REPORT_CAPACITY);
        report_sender.emplace(std::move(channel.sender));
        chain.duration_receivers.push_back(std::move(channel.receiver));
    }
    const rt::Clock& clock = *chain.clock;
    return std::move(chain).append<Piece>(
        "audio-buffer-dur",
        [stage = BufferDuration(spec, std::move(chunk_length), std::move(report_sender)), &clock,
         timeout](rt::Receiver<AudioWithGlobalTime>& input, rt::Sender<Piece>& output) mutable {
            return stage.run(input, output, clock, timeout);
        });
}

}  // namespace razuvod::engine::detail
