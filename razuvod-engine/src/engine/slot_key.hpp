#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace razuvod::engine {

// One slot of a slot map and one generation of it.
struct KeyData {
    static constexpr std::uint32_t NULL_INDEX = std::numeric_limits<std::uint32_t>::max();

    std::uint32_t idx = NULL_INDEX;
    std::uint32_t version = 1;

    // The empty key, which never matches a value.
    static constexpr KeyData null() { return {}; }
    constexpr bool is_null() const { return idx == NULL_INDEX; }

    // "3v5", or "null".
    std::string debug_string() const;

    friend constexpr auto operator<=>(const KeyData&, const KeyData&) = default;
};

// A key of one slot map. Each map has its own key type, so a key of one map cannot be used
// with another; `Tag` names the type.
template <class Tag>
struct SlotKey {
    KeyData data{};

    static constexpr SlotKey null() { return {}; }
    constexpr bool is_null() const { return data.is_null(); }

    // "TranscriptInstanceKey(3v5)", "TranscriptInstanceKey(null)".
    std::string debug_string() const {
        std::string out(Tag::NAME);
        out += '(';
        out += data.debug_string();
        out += ')';
        return out;
    }

    friend constexpr auto operator<=>(const SlotKey&, const SlotKey&) = default;
};

struct TranscriptInstanceKeyTag {
    static constexpr std::string_view NAME = "TranscriptInstanceKey";
};
struct TranscriptAudioPipelineKeyTag {
    static constexpr std::string_view NAME = "TranscriptAudioPipelineKey";
};
struct TranscriptProofreadKeyTag {
    static constexpr std::string_view NAME = "TranscriptProofreadKey";
};
struct TranscriptSummarizeKeyTag {
    static constexpr std::string_view NAME = "TranscriptSummarizeKey";
};
struct TranscriptTranslateKeyTag {
    static constexpr std::string_view NAME = "TranscriptTranslateKey";
};

// A transcript-instance loop.
using TranscriptInstanceKey = SlotKey<TranscriptInstanceKeyTag>;
// An audio-pipeline loop.
using TranscriptAudioPipelineKey = SlotKey<TranscriptAudioPipelineKeyTag>;
// The proofread, summarize and translate background-task loops.
using TranscriptProofreadKey = SlotKey<TranscriptProofreadKeyTag>;
using TranscriptSummarizeKey = SlotKey<TranscriptSummarizeKeyTag>;
using TranscriptTranslateKey = SlotKey<TranscriptTranslateKeyTag>;

}  // namespace razuvod::engine

template <class Tag>
struct std::hash<razuvod::engine::SlotKey<Tag>> {
    std::size_t operator()(const razuvod::engine::SlotKey<Tag>& key) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{key.data.version} << 32) | key.data.idx);
    }
};
