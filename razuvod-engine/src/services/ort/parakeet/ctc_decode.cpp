/*
 * Turns a CTC model's log probabilities, one row per frame, into timed text segments. The output
 * is first brought into frame-by-class order and its blank class is found; after that there are
 * two ways to decode. The beam way splits the frames into speech regions at long runs of blanks
 * and runs a prefix beam search in each, while the greedy way takes the best class per frame and
 * cuts segments in the same pass. Both decoders need the same blank id, as it separates repeated
 * tokens and marks silence.
 */
#include "services/ort/parakeet/ctc_decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace razuvod::engine {
namespace {

// The logarithm of probability 0, which leaves the other operand unchanged in log_sum_exp.
constexpr float LOG_ZERO = -std::numeric_limits<float>::infinity();

using Prefix = std::vector<std::size_t>;

// Log probabilities of the paths that give one prefix, split into those ending in blank (p_b) and
// those ending in a token (p_nb). The split is needed because a repeated token counts as new only
// after a blank.
struct BeamScores {
    float p_b = LOG_ZERO;
    float p_nb = LOG_ZERO;
};

void add_to(float& entry, float value) {
    entry = log_sum_exp(entry, value);
}

float column_mean(const CtcLogProbs& log_probs, std::size_t column) {
    float sum = 0.0f;
    for (std::size_t t = 0; t < log_probs.frames; ++t) {
        sum += log_probs.frame(t)[column];
    }
    return sum / static_cast<float>(log_probs.frames);
}

}  // namespace

// The last row is included, so rows(2, 4) holds three frames; it must lie below the frame count.
CtcLogProbs CtcLogProbs::rows(std::size_t first, std::size_t last) const {
    const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first * classes);
    const auto end = values.begin() + static_cast<std::ptrdiff_t>((last + 1) * classes);
    return CtcLogProbs{last + 1 - first, classes, std::vector<float>(begin, end)};
}

CtcLogProbs orient_log_probs(std::span<const float> block, std::size_t d1, std::size_t d2,
                             std::size_t vocabulary) {
    const auto is_class_count = [vocabulary](std::size_t d) {
        // The model may have one class more than the table has tokens, for the blank.
        return d == vocabulary || d == vocabulary + 1;
    };
    // The block is kept as it is when its second dimension fits, even if both do, and also when
    // neither does. With 1024 tokens, a 1025 × 200 block is transposed into 200 frames of 1025
    // classes.
    if (is_class_count(d2) || !is_class_count(d1)) {
        return CtcLogProbs{d1, d2, std::vector<float>(block.begin(), block.end())};
    }
    CtcLogProbs transposed{d2, d1, std::vector<float>(block.size())};
    for (std::size_t c = 0; c < d1; ++c) {
        for (std::size_t t = 0; t < d2; ++t) {
            transposed.values[t * d1 + c] = block[c * d2 + t];
        }
    }
    return transposed;
}

std::size_t ctc_blank_id(const CtcLogProbs& log_probs, std::size_t vocabulary) {
    // Without a column at index vocabulary, the blank can only be class 0.
    if (log_probs.classes <= vocabulary) {
        return 0;
    }
    // The blank usually dominates CTC output, so the likelier of the two columns on average is
    // taken. A tie gives 0, and so do zero frames, where both means are NaN and the comparison is
    // false.
    return column_mean(log_probs, vocabulary) > column_mean(log_probs, 0) ? vocabulary : 0;
}

std::size_t ctc_argmax(std::span<const float> frame) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < frame.size(); ++c) {
        // On a tie the later class wins: {0.1, 0.7, 0.7} gives 2. An empty frame gives 0.
        if (frame[c] >= frame[best]) {
            best = c;
        }
    }
    return best;
}

float log_sum_exp(float a, float b) {
    // These early returns also avoid subtracting infinity from infinity, which would give NaN.
    if (a == LOG_ZERO) {
        return b;
    }
    if (b == LOG_ZERO) {
        return a;
    }
    // Taking out the larger value keeps the exponentials from vanishing: for −1000 and −1000 both
    // would be 0 in a float, but this gives −1000 + ln 2, about −999.31.
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::vector<std::size_t> ctc_prefix_beam_search(const CtcLogProbs& log_probs, std::size_t blank,
                                                std::size_t beam_width, std::size_t top_k) {
    // Before any frame the empty prefix has probability 1, stored as 0 in log form, and counts as
    // ending in blank.
    std::vector<std::pair<Prefix, BeamScores>> beams{{Prefix{}, BeamScores{0.0f, LOG_ZERO}}};
    std::vector<std::pair<std::size_t, float>> candidates;
    for (std::size_t t = 0; t < log_probs.frames; ++t) {
        const auto frame = log_probs.frame(t);
        candidates.clear();
        for (std::size_t c = 0; c < frame.size(); ++c) {
            candidates.emplace_back(c, frame[c]);
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        candidates.resize(std::min(candidates.size(), top_k));
        const bool blank_listed = std::any_of(candidates.begin(), candidates.end(),
                                              [blank](const auto& c) { return c.first == blank; });
        // The blank is kept even outside the top_k, so each prefix can pass through a frame
        // unchanged. A frame may therefore have top_k + 1 candidates.
        if (blank < frame.size() && !blank_listed) {
            candidates.emplace_back(blank, frame[blank]);
        }

        // Keyed by prefix so that different paths to the same tokens add up their probabilities
        // instead of competing.
        std::map<Prefix, BeamScores> next;
        for (const auto& [prefix, scores] : beams) {
            for (const auto& [c, lp] : candidates) {
                if (c == blank) {
                    add_to(next[prefix].p_b, log_sum_exp(scores.p_b, scores.p_nb) + lp);
                    continue;
                }
                Prefix extended = prefix;
                extended.push_back(c);
                // A repeat splits in two. With prefix {7} and class 7, paths that ended in 7 merge
                // into the same token and stay at {7}, while paths that ended in blank start a
                // second one and give {7, 7}.
                if (!prefix.empty() && prefix.back() == c) {
                    add_to(next[prefix].p_nb, scores.p_nb + lp);
                    add_to(next[extended].p_nb, scores.p_b + lp);
                } else {
                    add_to(next[extended].p_nb, log_sum_exp(scores.p_b, scores.p_nb) + lp);
                }
            }
        }
        beams.assign(next.begin(), next.end());
        std::sort(beams.begin(), beams.end(), [](const auto& a, const auto& b) {
            return log_sum_exp(a.second.p_b, a.second.p_nb) >
                   log_sum_exp(b.second.p_b, b.second.p_nb);
        });
        // Pruning waits until the whole frame is done, because a prefix may still gain probability
        // from a later beam.
        beams.resize(std::min(beams.size(), beam_width));
    }
    const std::pair<Prefix, BeamScores>* best = nullptr;
    float best_score = LOG_ZERO;
    for (const auto& beam : beams) {
        const float score = log_sum_exp(beam.second.p_b, beam.second.p_nb);
        // Among equal scores the last beam wins. With no frames the result is the empty prefix, as
        // it is with a beam width of 0 once a frame has been read.
        if (best == nullptr || score >= best_score) {
            best = &beam;
            best_score = score;
        }
    }
    return best == nullptr ? Prefix{} : best->first;
}

std::vector<std::pair<std::size_t, std::size_t>> ctc_speech_regions(const CtcLogProbs& log_probs,
                                                                    std::size_t blank,
                                                                    std::size_t silence_frames) {
    std::vector<std::pair<std::size_t, std::size_t>> regions;
    bool open = false;
    std::size_t start = 0;
    std::size_t last_speech = 0;
    std::size_t blanks = 0;
    const auto close = [&] {
        // Both ends are frames with speech, so a region of just one frame is dropped here.
        if (last_speech > start) {
            regions.emplace_back(start, last_speech);
        }
        open = false;
    };
    for (std::size_t t = 0; t < log_probs.frames; ++t) {
        if (ctc_argmax(log_probs.frame(t)) != blank) {
            if (!open) {
                open = true;
                start = t;
            }
            last_speech = t;
            blanks = 0;
            continue;
        }
        ++blanks;
        // With silence_frames = 3, speech in frames 2 to 4 and blanks in 5 to 7 close the region
        // (2, 4) at frame 7. Shorter pauses stay inside a region, since speech resets the count.
        if (open && blanks >= silence_frames) {
            close();
        }
    }
    if (open) {
        close();
    }
    return regions;
}

std::string ctc_prefix_text(std::span<const std::size_t> prefix, const TokenTable& tokens) {
    std::string text;
    for (const std::size_t id : prefix) {
        // Ids past the table have no text and are skipped.
        if (id < tokens.size()) {
            append_token_text(text, tokens[id]);
        }
    }
    return text;
}

std::vector<TranscriptionSegment> ctc_decode_beam(const CtcLogProbs& log_probs, std::size_t blank,
                                                  const CtcTiming& timing, std::size_t beam_width,
                                                  std::size_t top_k, const TokenTable& tokens) {
    const auto regions = ctc_speech_regions(log_probs, blank, timing.silence_frames);
    std::vector<TranscriptionSegment> segments;
    // Without any region the whole input is still decoded as one segment, so the result always
    // holds at least one, possibly with empty text.
    if (regions.empty()) {
        const auto prefix = ctc_prefix_beam_search(log_probs, blank, beam_width, top_k);
        segments.push_back(
            TranscriptionSegment{ctc_prefix_text(prefix, tokens), std::nullopt, 0.0f,
                                 static_cast<float>(log_probs.frames) * timing.frame_seconds});
        return segments;
    }
    for (const auto& [first, last] : regions) {
        // Each region is searched on its own copy of the rows, so no context carries over from the
        // one before.
        const auto prefix =
            ctc_prefix_beam_search(log_probs.rows(first, last), blank, beam_width, top_k);
        // One is added to the last frame because the region includes it: at 0.08 seconds per
        // frame, (2, 4) runs from 0.16 to 0.40.
        segments.push_back(
            TranscriptionSegment{ctc_prefix_text(prefix, tokens), std::nullopt,
                                 static_cast<float>(first) * timing.frame_seconds,
                                 static_cast<float>(last + 1) * timing.frame_seconds});
    }
    return segments;
}

std::vector<TranscriptionSegment> ctc_decode_greedy(const CtcLogProbs& log_probs, std::size_t blank,
                                                    const CtcTiming& timing,
                                                    const TokenTable& tokens) {
    std::vector<TranscriptionSegment> segments;
    std::string text;
    std::size_t first_token = 0;
    bool has_first_token = false;
    std::size_t last_token = 0;
    std::optional<std::size_t> previous;
    std::size_t since_token = 0;
    const auto record = [&](float start, float end) {
        // Only spans of positive length are recorded.
        if (end > start) {
            segments.push_back(TranscriptionSegment{text, std::nullopt, start, end});
        }
    };
    for (std::size_t t = 0; t < log_probs.frames; ++t) {
        const std::size_t a = ctc_argmax(log_probs.frame(t));
        if (a == blank) {
            // Remembering the blank makes the same token count as new when it follows.
            previous = blank;
            ++since_token;
            if (!text.empty() && since_token >= timing.silence_frames) {
                // The end is the frame where the last token first appeared, not the end of the
                // silence: tokens from frame 5 to frame 20 at 0.08 seconds give 0.40 to 1.60.
                record(timing.frame_seconds * static_cast<float>(first_token),
                       timing.frame_seconds * static_cast<float>(last_token));
                text.clear();
                has_first_token = false;
            }
            continue;
        }
        // A repeated token also counts as speech, so this is reset before repeats are skipped.
        since_token = 0;
        if (previous == a) {
            continue;
        }
        // Set before the table check, so an id without text still separates two equal tokens
        // around it.
        previous = a;
        if (a >= tokens.size()) {
            continue;
        }
        if (!has_first_token) {
            first_token = t;
            has_first_token = true;
        }
        append_token_text(text, tokens[a]);
        last_token = t;
    }
    // Text still open at the end of the input has no closing silence, so its segment runs to the
    // last frame's end: from frame 5 of 50 at 0.08 seconds, 0.40 to 4.00.
    if (!text.empty()) {
        record(timing.frame_seconds * static_cast<float>(first_token),
               timing.frame_seconds * static_cast<float>(log_probs.frames));
    }
    return segments;
}

}  // namespace razuvod::engine
