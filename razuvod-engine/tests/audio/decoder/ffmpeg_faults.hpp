#pragma once

// Failing FFmpeg calls on demand. The test program that links ffmpeg_faults.cpp defines the
// FFmpeg functions the decoder calls to allocate, and the decoder's flush; its definitions come
// first in symbol lookup, forward to FFmpeg's own and fail only the call they were told to. Only
// calls made from this program's own code (the decoder) are counted: FFmpeg's calls among its
// own libraries pass through untouched.

#include <string>
#include <vector>

namespace razuvod::engine::testing {

// Fails the decoder's `index`-th watched call (0-based) and records the calls until disarmed.
class FfmpegFault {
  public:
    explicit FfmpegFault(int index);
    ~FfmpegFault();
    FfmpegFault(const FfmpegFault&) = delete;
    FfmpegFault& operator=(const FfmpegFault&) = delete;

    // The watched calls the decoder made since construction, by function name.
    std::vector<std::string> calls() const;
};

}  // namespace razuvod::engine::testing
