/*
 * Splits a text into lines, trims them and keeps those that can be classified. A line is first
 * tested against the cue words; only when no cue matches is it cut into tokens to look for a date
 * or a separated number, which makes it a deadline. Lines that pass neither test are dropped.
 */
#include "rag/meeting_graph/extract_meeting_graph_nodes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {
namespace {

struct CueRule {
    MeetingGraphNodeKind kind;
    std::array<std::string_view, 8> cues;  // unused places stay empty
};

// The first rule whose cue the line contains decides its kind.
constexpr std::array<CueRule, 3> CUE_RULES = {{
    {MeetingGraphNodeKind::Decision,
     {"決定した", "採用する", "承認した", "合意した", "とする", "decided", "approved"}},
    {MeetingGraphNodeKind::ActionItem,
     {"担当", "対応する", "確認する", "提出する", "次回までに", "TODO", "Action", "action"}},
    {MeetingGraphNodeKind::Deadline, {"次回まで", "今月中", "まで"}},
}};

// Rule order settles lines with cues of several kinds: "次回までに提出する" also contains the deadline cue
// "次回まで", yet becomes an ActionItem because that rule comes first.
std::optional<MeetingGraphNodeKind> cue_kind(std::string_view line) {
    for (const CueRule& rule : CUE_RULES) {
        // The empty check is needed because find with an empty cue succeeds at position 0, so an
        // unused place would match every line.
        const bool matches = std::ranges::any_of(rule.cues, [&](std::string_view cue) {
            return !cue.empty() && line.find(cue) != std::string_view::npos;
        });
        if (matches) {
            return rule.kind;
        }
    }
    return std::nullopt;
}

// A token that looks like a date or a number with separators: 2024/05/01, 5月1日,
// 03-1234-5678. Only ASCII digits count.
bool is_date_like(std::string_view token) {
    const auto digits = std::ranges::count_if(token, [](char c) { return c >= '0' && c <= '9'; });
    const auto has = [&](std::string_view part) {
        return token.find(part) != std::string_view::npos;
    };
    // "2024/05/01" passes the first test with eight digits and a slash; "5月1日" has only two digits
    // and needs both 月 and 日. "1/2" passes neither.
    return (digits >= 3 && (has("/") || has("-") || has("月"))) ||
           (digits >= 2 && has("月") && has("日"));
}

bool separates_tokens(char32_t c) {
    return utf8::is_white_space(c) || c == U'、' || c == U'。' || c == U',';
}

bool has_date_like_token(std::string_view line) {
    std::size_t start = 0;
    std::size_t pos = 0;
    // Runs once more at pos == line.size(), so that a last token with no separator after it is
    // tested too.
    while (pos <= line.size()) {
        const bool at_end = pos == line.size();
        const utf8::Decoded decoded =
            at_end ? utf8::Decoded{} : utf8::decode_at(line, pos, utf8::IllFormed::MaximalSubpart);
        if (at_end || separates_tokens(decoded.value)) {
            if (pos > start && is_date_like(line.substr(start, pos - start))) {
                return true;
            }
            if (at_end) {
                break;
            }
            // The next token begins after the whole separator, which may be several bytes long:
            // "、" takes three in UTF-8.
            start = pos + decoded.length;
        }
        pos += decoded.length;
    }
    return false;
}

std::optional<MeetingGraphNodeKind> line_kind(std::string_view line) {
    if (auto kind = cue_kind(line)) {
        return kind;
    }
    if (has_date_like_token(line)) {
        return MeetingGraphNodeKind::Deadline;
    }
    return std::nullopt;
}

}  // namespace

std::vector<MeetingGraphNode> extract_meeting_graph_nodes(std::string_view text) {
    std::vector<MeetingGraphNode> nodes;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a further newline, find gives npos and min cuts it to the text's size; start
        // then becomes size + 1 and ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = utf8::trim_white_space(text.substr(start, end - start));
        if (!line.empty()) {
            if (const auto kind = line_kind(line)) {
                nodes.push_back({*kind, std::string(line)});
            }
        }
        start = end + 1;
    }
    return nodes;
}

}  // namespace razuvod::rag
