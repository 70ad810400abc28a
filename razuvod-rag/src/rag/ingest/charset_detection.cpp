#include "rag/ingest/charset_detection.hpp"

#include <unicode/ucsdet.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "rag/ingest/script_evidence.hpp"

namespace razuvod::rag {
namespace {

struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

// How many points of the detector's confidence (0 to 100) a Japanese guess may lie below the
// best guess and still be chosen by the bias.
constexpr int32_t COMPARABLE_CONFIDENCE = 20;

struct CharsetCandidate {
    WhatwgEncoding encoding;
    int32_t confidence = 0;
};

bool is_japanese(const WhatwgEncoding& encoding) {
    return encoding.name == "Shift_JIS" || encoding.name == "EUC-JP" ||
           encoding.name == "ISO-2022-JP";
}

bool is_utf16(const WhatwgEncoding& encoding) {
    return encoding.name == "UTF-16LE" || encoding.name == "UTF-16BE";
}

// The detector's names that may become a guess, as encodings of the standard. UTF-8 is decided
// before detection, UTF-32 is no encoding of the standard, and neither are the EBCDIC forms;
// ISO-2022-CN and ISO-2022-KR are its "replacement" encoding, which decodes nothing. UTF-16
// without a byte-order mark stays a guess.
std::optional<WhatwgEncoding> candidate_encoding(std::string_view detector_name) {
    if (detector_name == "UTF-8" || detector_name.starts_with("UTF-32") ||
        detector_name.starts_with("IBM42")) {
        return std::nullopt;
    }
    std::optional<WhatwgEncoding> encoding = encoding_for_label(detector_name);
    if (!encoding.has_value() || encoding->icu_converter.empty()) {
        return std::nullopt;
    }
    return encoding;
}

// The detector's candidates, best first.
std::vector<CharsetCandidate> ranked_candidates(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status) || bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return {};
    }
    ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status) || matches == nullptr) {
        return {};
    }
    std::vector<CharsetCandidate> candidates;
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode match_status = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &match_status);
        const int32_t confidence = ucsdet_getConfidence(matches[i], &match_status);
        if (U_FAILURE(match_status) || name == nullptr) {
            continue;
        }
        if (std::optional<WhatwgEncoding> encoding = candidate_encoding(name)) {
            candidates.push_back({*encoding, confidence});
        }
    }
    return candidates;
}

// ICU scores the two byte orders of UTF-16 without a mark alike when no ASCII tells them apart:
// the order whose text keeps to the scripts its characters suggest goes first.
void order_utf16_by_script(std::string_view bytes, std::vector<CharsetCandidate>& candidates) {
    const auto first = std::find_if(candidates.begin(), candidates.end(),
                                    [](const CharsetCandidate& c) { return is_utf16(c.encoding); });
    if (first == candidates.end()) {
        return;
    }
    const auto second =
        std::find_if(std::next(first), candidates.end(),
                     [](const CharsetCandidate& c) { return is_utf16(c.encoding); });
    if (second == candidates.end()) {
        return;
    }
    const auto coherence = [&](const WhatwgEncoding& encoding) {
        const std::optional<std::string> text = decode_strict_with_bom(bytes, encoding);
        return text.has_value() ? coherent_script_characters(*text) : 0;
    };
    if (coherence(second->encoding) > coherence(first->encoding)) {
        std::swap(first->encoding, second->encoding);
    }
}

// The evidence a Japanese reading of the bytes needs to be chosen over the best-ranked guess:
// kana when it scored within COMPARABLE_CONFIDENCE points of it, ideographs alone only at its
// confidence; none when it scored lower still.
std::optional<JapaneseEvidence> evidence_needed(const CharsetCandidate& candidate,
                                                const CharsetCandidate& best) {
    if (candidate.confidence >= best.confidence) {
        return JapaneseEvidence::Ideographs;
    }
    if (candidate.confidence + COMPARABLE_CONFIDENCE >= best.confidence) {
        return JapaneseEvidence::Kana;
    }
    return std::nullopt;
}

// Whether UTF-16 text is Japanese: kana, and nearly every character of the Japanese writing
// system or neutral.
bool is_japanese_utf16(std::string_view text) {
    return japanese_evidence(text) == JapaneseEvidence::Kana && keeps_to_its_scripts(text);
}

// The text of the candidate when its decoder accepts the bytes and, for a Japanese guess, the
// text reads as Japanese with at least the evidence asked.
std::optional<std::string> accepted_text(std::string_view bytes, const CharsetCandidate& candidate,
                                         JapaneseEvidence least) {
    std::optional<std::string> text = decode_strict_with_bom(bytes, candidate.encoding);
    if (text.has_value() && is_japanese(candidate.encoding) && japanese_evidence(*text) < least) {
        return std::nullopt;
    }
    return text;
}

// The Japanese bias: the best-ranked Japanese reading of the bytes that has the evidence its
// confidence needs (evidence_needed), a Japanese guess or UTF-16 without a mark whose text is
// Japanese; else the most confident guess whose decoder accepts the bytes, a Japanese one only
// when its text reads as Japanese (kana, or ideographs alone). None when no candidate decodes
// the bytes. The two byte orders of UTF-16 are ranked by their scripts only once a UTF-16
// candidate is reached, since that decodes the bytes twice.
std::optional<DetectedEncoding> first_decoding_guess(std::string_view bytes,
                                                     std::vector<CharsetCandidate>& candidates) {
    bool utf16_ordered = false;
    const auto reach = [&](std::size_t i) -> const CharsetCandidate& {
        if (!utf16_ordered && is_utf16(candidates[i].encoding)) {
            order_utf16_by_script(bytes, candidates);
            utf16_ordered = true;
        }
        return candidates[i];
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::optional<JapaneseEvidence> needed =
            evidence_needed(candidates[i], candidates.front());
        if (!needed.has_value()) {
            continue;
        }
        const CharsetCandidate& candidate = reach(i);
        if (is_japanese(candidate.encoding)) {
            if (std::optional<std::string> text = accepted_text(bytes, candidate, *needed)) {
                return DetectedEncoding{candidate.encoding, std::move(text)};
            }
        } else if (is_utf16(candidate.encoding)) {
            std::optional<std::string> text = decode_strict_with_bom(bytes, candidate.encoding);
            if (text.has_value() && is_japanese_utf16(*text)) {
                return DetectedEncoding{candidate.encoding, std::move(text)};
            }
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CharsetCandidate& candidate = reach(i);
        if (std::optional<std::string> text =
                accepted_text(bytes, candidate, JapaneseEvidence::Ideographs)) {
            return DetectedEncoding{candidate.encoding, std::move(text)};
        }
    }
    return std::nullopt;
}

}  // namespace

DetectedEncoding detect_legacy_encoding(std::string_view bytes) {
    std::vector<CharsetCandidate> candidates = ranked_candidates(bytes);
    if (std::optional<DetectedEncoding> guess = first_decoding_guess(bytes, candidates)) {
        return *std::move(guess);
    }
    // Nothing decodes: the best-ranked guess fails, or windows-1252, the standard's fallback for
    // unlabelled legacy text, when the detector proposes nothing usable.
    const WhatwgEncoding guess =
        candidates.empty() ? *encoding_for_label("windows-1252") : candidates.front().encoding;
    return {guess, decode_strict_with_bom(bytes, guess)};
}

}  // namespace razuvod::rag
