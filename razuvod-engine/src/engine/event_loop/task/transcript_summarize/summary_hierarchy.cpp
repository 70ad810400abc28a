/*
 * Condenses a growing list of summaries into fewer, broader ones. New or restored summaries land
 * in level 0, a compaction check decides whether to merge, and passes over the levels then push
 * batches upward while the cursors advance. levels_ and cursors_ are parallel vectors and must
 * stay the same length, with each cursor at most the size of its level. Reading the final input
 * changes nothing; it collects what lies past the cursors.
 */
#include "engine/event_loop/task/transcript_summarize/summary_hierarchy.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/event_loop/llm/llm_client_operations.hpp"
#include "engine/event_loop/task/transcript_summarize/log_target.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::uint32_t UNLIMITED_CALLS = std::numeric_limits<std::uint32_t>::max();

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(std::string_view text) {
    // The two bytes of "é", 0xC3 and 0xA9, count as one: the first passes the test, while the
    // second has the continuation bits 10. The mask also works where char is signed, since it
    // keeps just those two bits.
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char byte) { return (byte & 0xC0) != 0x80; }));
}

std::size_t total_chars(const SummaryHierarchyLevel& nodes) {
    std::size_t total = 0;
    for (const SummaryHierarchyNode& node : nodes) {
        total += char_count(node.text);
    }
    return total;
}

}  // namespace

SummaryHierarchyNode SummaryHierarchyNode::from_summary(const TranscriptSummaryV1& summary) {
    return {.summary_id = summary.id,
            .text = summary.summary,
            .global_start = summary.global_start,
            .global_end = summary.global_end,
            .is_final = summary.is_final};
}

SummaryHierarchy::SummaryHierarchy(LLMEventSender llm,
                                   std::optional<TranscriberBacklog> transcriber_backlog)
    : llm_(std::move(llm)), transcriber_backlog_(std::move(transcriber_backlog)) {}

void SummaryHierarchy::ensure_level0() {
    if (levels_.empty()) {
        levels_.emplace_back();
    }
}

void SummaryHierarchy::ensure_cursor_shape() {
    ensure_level0();
    // Resizing appends zeros for levels that have no cursor yet, so those count as fully unmerged;
    // existing cursors keep their positions.
    cursors_.resize(levels_.size(), 0);
}

void SummaryHierarchy::restore(const std::vector<TranscriptSummaryV1>& summaries) {
    SummaryHierarchyLevel level0;
    level0.reserve(summaries.size());
    for (const TranscriptSummaryV1& summary : summaries) {
        level0.push_back(SummaryHierarchyNode::from_summary(summary));
    }
    // Nodes and cursors are replaced together. A cursor kept from before would make restored
    // summaries look already merged, and the final input would leave them out.
    levels_ = {std::move(level0)};
    cursors_ = {0};
}

void SummaryHierarchy::push_intermediate_summary(const TranscriptSummaryV1& summary) {
    ensure_level0();
    // The cursor stays where it is, so the new node counts as not yet merged.
    levels_.front().push_back(SummaryHierarchyNode::from_summary(summary));
    ensure_cursor_shape();
}

std::vector<std::string> SummaryHierarchy::level_texts(const SummaryHierarchyLevel& nodes) {
    std::vector<std::string> texts;
    texts.reserve(nodes.size());
    for (const SummaryHierarchyNode& node : nodes) {
        texts.push_back(node.text);
    }
    return texts;
}

bool SummaryHierarchy::is_transcriber_caught_up() const {
    // The backlog is read anew at each call, and a lag of exactly 20 s still counts as caught up.
    return !transcriber_backlog_ || (*transcriber_backlog_)() <= MAX_CAUGHT_UP_BACKLOG;
}

bool SummaryHierarchy::should_compact_by_token_ratio(std::uint64_t tokens, std::uint64_t budget) {
    // ceil(budget * 0.55) in integers.
    const std::uint64_t share = (budget * 55 + 99) / 100;
    // A budget of 4000 gives a share of 2200, which is used as it is. A budget of 1000 gives 550,
    // raised to 1024, and one of 10000 gives 5500, lowered to 4096.
    return tokens >= std::clamp<std::uint64_t>(share, 1024, 4096);
}

std::optional<SummaryHierarchyLevel> SummaryHierarchy::next_batch_from_cursor(
    const SummaryHierarchyLevel& nodes, std::size_t start) {
    if (start >= nodes.size()) {
        return std::nullopt;
    }
    SummaryHierarchyLevel batch;
    std::size_t total = 0;
    for (std::size_t index = start; index < nodes.size(); ++index) {
        const std::size_t chars = char_count(nodes[index].text);
        // The first node enters whatever its length, so a batch is never empty and the cursor can
        // always advance. With nodes of 2000, 1500 and 100 characters, the first two fill the
        // batch to exactly 3500 and the third starts the next one.
        if (!batch.empty() && total + chars > MAX_BATCH_CHARS) {
            break;
        }
        batch.push_back(nodes[index]);
        total += chars;
    }
    return batch;
}

Result<bool> SummaryHierarchy::compact_one_batch_at_level(std::size_t level_idx,
                                                          std::uint32_t& llm_calls,
                                                          std::uint32_t llm_call_budget,
                                                          Location where) {
    ensure_cursor_shape();
    if (level_idx >= levels_.size() || cursors_[level_idx] >= levels_[level_idx].size()) {
        return false;
    }
    const std::size_t cursor_before = cursors_[level_idx];
    const std::size_t level_len = levels_[level_idx].size();
    // The check above puts the cursor inside the level, so a batch of at least one node exists. It
    // holds copies, so adding a level below can't invalidate it.
    SummaryHierarchyLevel batch = *next_batch_from_cursor(levels_[level_idx], cursor_before);
    const log::Fields position{{"level_idx", level_idx},
                               {"cursor_before", cursor_before},
                               {"level_len", level_len},
                               {"batch_len", batch.size()}};
    // This stop also lets a forced run end: otherwise the last node would move up, open a new
    // level, be alone there and move up again without limit.
    if (batch.size() == 1 && cursor_before + 1 == level_len) {
        RZ_TRACE(TRANSCRIPT_SUMMARIZE_LOG_TARGET, position,
                 "TranscriptSummarize compact: keep tail singleton batch for future merge");
        return false;
    }
    log::Fields started = position;
    started.push_back({"llm_calls_before", llm_calls});
    started.push_back({"llm_call_budget", llm_call_budget});
    RZ_TRACE(TRANSCRIPT_SUMMARIZE_LOG_TARGET, started,
             "TranscriptSummarize compact: start one batch");

    SummaryHierarchyNode merged;
    if (batch.size() == 1) {
        // Too long to share a batch with its successor: moves up unchanged, at no cost.
        merged = batch.front();
    } else {
        // Tested after the single-node case, because moving one node up needs no model call. The
        // cursor hasn't moved yet, so the batch stays available for a later run.
        if (llm_calls >= llm_call_budget) {
            return false;
        }
        // A failed model call returns from here with levels and cursors unchanged, so the next
        // attempt starts with the same batch.
        std::string text = RZ_TRY_AT(
            where, create_summary_multiple_default_with_auto_recovery(llm_, level_texts(batch)));
        ++llm_calls;
        // The merged span runs from the first node's start to the last node's end, which relies on
        // the level being in session order.
        merged = {.summary_id = std::nullopt,
                  .text = std::move(text),
                  .global_start = batch.front().global_start,
                  .global_end = batch.back().global_end,
                  .is_final = false};
    }
    // A level and its cursor are added together to keep the two vectors in step. Adding one may
    // move the levels in memory, so they are reached by index here and not through a kept
    // reference.
    if (level_idx + 1 == levels_.size()) {
        levels_.emplace_back();
        cursors_.push_back(0);
    }
    levels_[level_idx + 1].push_back(std::move(merged));
    // Must go with the push above: without the advance the same text would appear in two levels of
    // the final input, and without the push it would be missing from it.
    cursors_[level_idx] += batch.size();
    RZ_TRACE(TRANSCRIPT_SUMMARIZE_LOG_TARGET,
             log::Fields{{"level_idx", level_idx},
                         {"cursor_before", cursor_before},
                         {"cursor_after", cursors_[level_idx]},
                         {"level_len_after", levels_[level_idx].size()},
                         {"upper_level_idx", level_idx + 1},
                         {"upper_level_len", levels_[level_idx + 1].size()},
                         {"llm_calls_after", llm_calls}},
             "TranscriptSummarize compact: finish one batch");
    return true;
}

Result<void> SummaryHierarchy::compact(std::uint32_t llm_call_budget, Location where) {
    std::uint32_t llm_calls = 0;
    for (;;) {
        bool progress = false;
        // Fixed for the pass, so a level opened during it waits for the next pass. Going upward
        // from level 0 lets nodes that have just moved up be merged further in the same pass.
        const std::size_t level_count = levels_.size();
        for (std::size_t level = 0; level < level_count && llm_calls < llm_call_budget; ++level) {
            progress |= RZ_TRY_AT(
                where, compact_one_batch_at_level(level, llm_calls, llm_call_budget, where));
        }
        if (!progress || llm_calls >= llm_call_budget) {
            return {};
        }
    }
}

Result<bool> SummaryHierarchy::should_compact_live(Location where) {
    // Checked first, so a lagging transcriber causes no token requests to the model side.
    if (!is_transcriber_caught_up()) {
        return false;
    }
    const OptionalTokenCount budget =
        RZ_TRY_AT(where, get_summary_multiple_default_token_budget(llm_));
    // A missing or zero budget, or a missing estimate, leads to the character count at the end
    // instead of an error. A failed request is still returned to the caller.
    if (budget && *budget != 0) {
        const OptionalTokenCount tokens = RZ_TRY_AT(
            where, estimate_summary_multiple_default_input_tokens(llm_, level_texts(levels_[0])));
        if (tokens) {
            return should_compact_by_token_ratio(*tokens, *budget);
        }
    }
    return total_chars(levels_[0]) >= COMPACT_CHARS;
}

Result<void> SummaryHierarchy::maybe_compact(bool force, Location where) {
    ensure_cursor_shape();
    // Upper levels are filled from the level below, so with level 0 empty there is nothing to
    // merge anywhere.
    if (levels_[0].empty()) {
        return {};
    }
    if (force) {
        return compact(UNLIMITED_CALLS, where);
    }
    if (!RZ_TRY_AT(where, should_compact_live(where))) {
        return {};
    }
    return compact(1, where);
}

std::vector<std::string> SummaryHierarchy::final_input() const {
    std::vector<std::string> texts;
    // Merging starts at the front of a level, so higher levels cover earlier speech. If level 0
    // has five nodes with its cursor at 4, and level 1 has two with its cursor at 0, the result is
    // the two merged texts followed by the fifth node's.
    for (std::size_t level = levels_.size(); level-- > 0;) {
        const std::size_t cursor = level < cursors_.size() ? cursors_[level] : 0;
        for (std::size_t index = cursor; index < levels_[level].size(); ++index) {
            texts.push_back(levels_[level][index].text);
        }
    }
    if (!texts.empty()) {
        return texts;
    }
    for (std::size_t level = levels_.size(); level-- > 0;) {
        if (!levels_[level].empty()) {
            return level_texts(levels_[level]);
        }
    }
    return {};
}

}  // namespace razuvod::engine
