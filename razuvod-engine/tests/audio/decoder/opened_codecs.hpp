#pragma once

// The codecs FFmpeg opens. The test program that links opened_codecs.cpp defines avcodec_open2;
// its definition comes first in symbol lookup, so every codec opened in the process, by the
// decoder or by FFmpeg's own stream probing, passes through it on the way to FFmpeg's.

#include <string>
#include <vector>

namespace razuvod::engine::testing {

// Records the codecs opened while alive.
class OpenedCodecs {
  public:
    OpenedCodecs();
    ~OpenedCodecs();
    OpenedCodecs(const OpenedCodecs&) = delete;
    OpenedCodecs& operator=(const OpenedCodecs&) = delete;

    // The names of the codecs opened since construction that are not audio decoders.
    std::vector<std::string> other_than_audio_decoders() const;
};

}  // namespace razuvod::engine::testing
