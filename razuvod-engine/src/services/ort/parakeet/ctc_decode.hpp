#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "services/ort/common/token_table.hpp"
#include "services/transcription.hpp"

namespace razuvod::engine {

// Per-frame log-probabilities, row-major [frames, classes].
struct CtcLogProbs {
    std::size_t frames = 0;
    std::size_t classes = 0;
    std::vector<float> values;

    std::span<const float> frame(std::size_t t) const {
        return std::span<const float>(values).subspan(t * classes, classes);
    }
    // Frames first … last (inclusive) as a matrix of their own.
    CtcLogProbs rows(std::size_t first, std::size_t last) const;
};

// The model's [D1, D2] block read as [frames, classes]: unchanged when D2 is the vocabulary
// size V or V + 1, transposed when only D1 is, otherwise unchanged.
CtcLogProbs orient_log_probs(std::span<const float> block, std::size_t d1, std::size_t d2,
                             std::size_t vocabulary);

// The blank: V when there are more than V classes and class V has a strictly greater mean over
// the frames than class 0, otherwise 0.
std::size_t ctc_blank_id(const CtcLogProbs& log_probs, std::size_t vocabulary);

// The frame's best class; among equal largest values the highest id wins.
std::size_t ctc_argmax(std::span<const float> frame);

// lse(a, b) = ln(e^a + e^b), exact when either side is −∞.
float log_sum_exp(float a, float b);

// The CTC prefix beam search: per frame the `top_k` best classes (plus the blank when it is a
// valid class outside them) extend at most `beam_width` beams; repeats without a blank between
// them stay on one prefix. Returns the best prefix (the last one among equal best scores).
std::vector<std::size_t> ctc_prefix_beam_search(const CtcLogProbs& log_probs, std::size_t blank,
                                                std::size_t beam_width, std::size_t top_k);

// Speech regions (first, last frame): runs of non-blank best classes closed by `silence_frames`
// blank frames; a region whose last speech frame is not after its first is dropped.
std::vector<std::pair<std::size_t, std::size_t>> ctc_speech_regions(const CtcLogProbs& log_probs,
                                                                    std::size_t blank,
                                                                    std::size_t silence_frames);

// The text of a prefix: ids of V or larger have none.
std::string ctc_prefix_text(std::span<const std::size_t> prefix, const TokenTable& tokens);

// How frames are timed and cut.
struct CtcTiming {
    float frame_seconds = 0.0f;      // duration of one output frame
    std::size_t silence_frames = 1;  // blank frames that close a region
};

// One segment per speech region, each decoded by the beam search; without regions one segment
// of the whole matrix from 0 to frames·frame_seconds.
std::vector<TranscriptionSegment> ctc_decode_beam(const CtcLogProbs& log_probs, std::size_t blank,
                                                  const CtcTiming& timing, std::size_t beam_width,
                                                  std::size_t top_k, const TokenTable& tokens);

// Greedy decoding: best class per frame, repeats collapsed, segments closed by silence; may
// give no segment.
std::vector<TranscriptionSegment> ctc_decode_greedy(const CtcLogProbs& log_probs, std::size_t blank,
                                                    const CtcTiming& timing,
                                                    const TokenTable& tokens);

}  // namespace razuvod::engine
