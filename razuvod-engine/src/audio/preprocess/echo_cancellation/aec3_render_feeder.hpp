#pragma once

#include "audio/chain/audio_chain.hpp"
#include "audio/data.hpp"
#include "audio/preprocess/echo_cancellation/aec3_shared.hpp"
#include "audio/shared_flag.hpp"

namespace razuvod::engine {

// The stage on the system-audio line that hands every chunk to the echo canceller as far-end
// audio (while its flag is on) and passes it on unchanged.
class Aec3RenderFeeder {
  public:
    Aec3RenderFeeder(Aec3Shared canceller, SharedFlag enabled)
        : canceller_(std::move(canceller)), enabled_(std::move(enabled)) {}

    AudioChain<AudioWithGlobalTime> chain(AudioChain<AudioWithGlobalTime> chain) const;

  private:
    Aec3Shared canceller_;
    SharedFlag enabled_;
};

static_assert(AudioChainProcessor<Aec3RenderFeeder, AudioWithGlobalTime, AudioWithGlobalTime>);

}  // namespace razuvod::engine
