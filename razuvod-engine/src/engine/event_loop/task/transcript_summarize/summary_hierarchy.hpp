#pragma once

// The summarize task's multi-level summary hierarchy. Level 0 holds the intermediate summaries
// in session order; when a level grows too large for the model's input, consecutive runs of
// it (batches of at most 3500 characters) are merged by the model into one node of the next
// level. Each level's cursor marks its first node not yet merged upward. Nodes are never
// removed, so the final summary reads each level from its cursor on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::engine {

struct SummaryHierarchyNode {
    // The stored intermediate summary the node was made from, also after promotions; none
    // for nodes the model merged.
    std::optional<std::int64_t> summary_id;
    std::string text;
    // Session time (s) of the first and the last covered speech.
    double global_start = 0.0;
    double global_end = 0.0;
    bool is_final = false;

    bool operator==(const SummaryHierarchyNode&) const = default;

    static SummaryHierarchyNode from_summary(const TranscriptSummaryV1& summary);
};

using SummaryHierarchyLevel = std::vector<SummaryHierarchyNode>;

// How much audio the transcriber has queued and not yet processed.
using TranscriberBacklog = std::function<std::chrono::nanoseconds()>;

class SummaryHierarchy {
  public:
    // Batches hold at most this many characters unless they are a single longer node.
    static constexpr std::size_t MAX_BATCH_CHARS = 3500;
    // Without a token estimate, level 0 is compacted from this many characters on.
    static constexpr std::size_t COMPACT_CHARS = 4000;
    // No live compaction while the transcriber lags further behind.
    static constexpr std::chrono::seconds MAX_CAUGHT_UP_BACKLOG{20};

    // Without a backlog reader the transcriber always counts as caught up.
    SummaryHierarchy(LLMEventSender llm, std::optional<TranscriberBacklog> transcriber_backlog);

    // Live (force false): at most one model merge, and only when the transcriber keeps up and
    // level 0 has grown past the threshold. Forced (before the final summary): merges until no
    // level has a mergeable batch.
    Result<void> maybe_compact(bool force, Location where = std::source_location::current());

    // Moves the next batch of the level up one level: a single node (one too long to share a
    // batch) as a copy, more nodes merged by the model while `llm_calls` is below the budget.
    // False when nothing moved; a lone node at the end of its level waits for company.
    Result<bool> compact_one_batch_at_level(std::size_t level_idx, std::uint32_t& llm_calls,
                                            std::uint32_t llm_call_budget,
                                            Location where = std::source_location::current());

    void push_intermediate_summary(const TranscriptSummaryV1& summary);

    // Starts again from `summaries` as level 0 (nothing merged); empty gives one empty level.
    void restore(const std::vector<TranscriptSummaryV1>& summaries);

    // The texts the final summary is made from, in session order: each level from its cursor
    // on, highest level first; when that is nothing, the highest non-empty level whole.
    std::vector<std::string> final_input() const;

    bool is_transcriber_caught_up() const;

    // tokens >= clamp(ceil(budget * 0.55), 1024, 4096).
    static bool should_compact_by_token_ratio(std::uint64_t tokens, std::uint64_t budget);

    // The first batch from `start`, as copies; none when start is past the end.
    static std::optional<SummaryHierarchyLevel> next_batch_from_cursor(
        const SummaryHierarchyLevel& nodes, std::size_t start);

    static std::vector<std::string> level_texts(const SummaryHierarchyLevel& nodes);

    const std::vector<SummaryHierarchyLevel>& levels() const { return levels_; }
    const std::vector<std::size_t>& cursors() const { return cursors_; }

  private:
    void ensure_level0();
    void ensure_cursor_shape();
    Result<bool> should_compact_live(Location where);
    // Passes over every level that exists at each pass's start, one batch per level, until a
    // pass moves nothing or the model calls reach the budget.
    Result<void> compact(std::uint32_t llm_call_budget, Location where);

    LLMEventSender llm_;
    std::optional<TranscriberBacklog> transcriber_backlog_;
    std::vector<SummaryHierarchyLevel> levels_{SummaryHierarchyLevel{}};
    std::vector<std::size_t> cursors_{0};
};

}  // namespace razuvod::engine
