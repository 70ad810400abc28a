/*
 * Checks how the lines of meeting notes are turned into decision, action item and deadline nodes.
 * A table gives single lines with the kind they should get, or none, and a second test covers
 * splitting, trimming and order over several lines.
 */
#include "rag/meeting_graph/extract_meeting_graph_nodes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace razuvod::rag {
namespace {

using Kind = MeetingGraphNodeKind;

TEST(ExtractMeetingGraphNodes, EachLineIsClassifiedByTheFirstRuleItMatches) {
    struct Case {
        std::string line;
        std::optional<Kind> kind;
    };
    // The order of the rules matters where cues overlap: 次回までに資料を提出する also holds まで, which alone
    // makes これまでの経緯 a deadline, yet it is an action item. The counts of digits are per token:
    // 5月10日 has three, 5月1日 has two but both date characters, and 10月 has two with only one of
    // them.
    const Case cases[] = {
        // Cue words, in rule order: a decision wins over a deadline cue.
        {"本件は来週までに決定した。", Kind::Decision},
        {"新方式を採用する", Kind::Decision},
        {"We decided to ship", Kind::Decision},
        {"営業部が担当", Kind::ActionItem},
        {"TODO: send the minutes", Kind::ActionItem},
        {"todo: send the minutes", std::nullopt},
        {"Action: book a room", Kind::ActionItem},
        {"次回までに資料を提出する", Kind::ActionItem},
        {"これまでの経緯", Kind::Deadline},
        {"今月中に", Kind::Deadline},
        // Date-like tokens: 3 ASCII digits with / - 月, or 2 with both 月 and 日.
        {"納期 2024/05/01", Kind::Deadline},
        {"5月10日、打ち合わせ", Kind::Deadline},
        {"締切は5月1日", Kind::Deadline},
        {"連絡先 03-1234-5678", Kind::Deadline},
        {"10月", std::nullopt},
        {"1/2", std::nullopt},
        {"５月１０日", std::nullopt},
        {"12,3/4", std::nullopt},  // the comma cuts 12 from 3/4
        {"特になし", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto nodes = extract_meeting_graph_nodes(c.line);
        if (!c.kind) {
            EXPECT_TRUE(nodes.empty()) << c.line;
            // A line that matches no rule yields no node at all, not a node of some neutral kind.
            continue;
        }
        ASSERT_EQ(nodes.size(), 1u) << c.line;
        EXPECT_EQ(nodes[0], (MeetingGraphNode{*c.kind, c.line})) << c.line;
    }
}

TEST(ExtractMeetingGraphNodes, LinesAreTrimmedAndKeptInOrderWhateverTheLineEnds) {
    // 雑談 and the blank line yield nothing, the outer blanks are cut, the ideographic one included,
    // and the repeated line gives a second node because duplicates are kept.
    const std::string lf = "\u3000営業部が担当 \n\n雑談\n2024/05/01\n営業部が担当\n";
    // The same text with carriage returns must give equal nodes, so no \r may remain at the end of
    // a node's text.
    const std::string crlf = "\u3000営業部が担当 \r\n\r\n雑談\r\n2024/05/01\r\n営業部が担当\r\n";
    const std::vector<MeetingGraphNode> expected = {
        {Kind::ActionItem, "営業部が担当"},
        {Kind::Deadline, "2024/05/01"},
        {Kind::ActionItem, "営業部が担当"},
    };
    EXPECT_EQ(extract_meeting_graph_nodes(lf), expected);
    EXPECT_EQ(extract_meeting_graph_nodes(crlf), expected);
    EXPECT_EQ(extract_meeting_graph_nodes(""), std::vector<MeetingGraphNode>{});
    EXPECT_EQ(extract_meeting_graph_nodes(" \n\r\n\u3000\n"), std::vector<MeetingGraphNode>{});
}

}  // namespace
}  // namespace razuvod::rag
