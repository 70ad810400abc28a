/*
 * Checks two ways of handling known mistakes in a text: finding them as spans tied to their terms,
 * and replacing them with a term's surface. The plain functions are tested first with terms built
 * in memory, then the database methods, which choose terms by group and by use_llm before doing
 * the same work. Finding ignores letter case, while replacing compares exactly. Matches are
 * reduced to Found, so an expected result fits on a short row.
 */
#include "transcript_data/glossary/mistake_detection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glossary_fixture.hpp"
#include "transcript_data/glossary/glossary_database.hpp"

namespace razuvod::engine {
namespace {

using Ids = std::vector<std::int64_t>;

// A match seen as its span, its text and the ids of its terms.
struct Found {
    // The range is half-open and counts characters, not bytes: "ミス" in "日本語ミス" runs from 3 to 5,
    // although each of these characters takes three bytes in UTF-8.
    std::size_t start;
    std::size_t end;
    std::string text;
    std::vector<std::int64_t> term_ids;

    bool operator==(const Found&) const = default;
    // GoogleTest finds this function through the argument's type and uses it to show readable
    // values when a comparison fails.
    friend void PrintTo(const Found& f, std::ostream* os) {
        *os << "(" << f.start << "," << f.end << " \"" << f.text << "\" ids "
            << ::testing::PrintToString(f.term_ids) << ")";
    }
};

std::vector<Found> found(const std::vector<GlossaryMatch>& matches) {
    std::vector<Found> out;
    for (const GlossaryMatch& m : matches) {
        Found f{m.start, m.end, m.text, {}};
        for (const GlossaryTerm& t : m.terms) {
            // value() requires every matched term to have an id, which holds for terms made by
            // stored() and for those read from the database.
            f.term_ids.push_back(t.id.value());
        }
        out.push_back(std::move(f));
    }
    return out;
}

// Builds a term as if read from the database, with an id already set. The id is also part of the
// surface, so stored(3, ...) has the surface "surface3".
GlossaryTerm stored(std::int64_t id, std::vector<std::string> mistakes) {
    GlossaryTerm t = term("surface" + std::to_string(id), std::move(mistakes));
    t.id = id;
    return t;
}

TEST(GlossaryDetection, FindsEverySpanIgnoringLetterCaseOnly) {
    // Matches are listed by start, and overlapping or nested ones are all kept: "aa" in "aaa"
    // gives 0 to 2 and 1 to 3. Terms sharing a span are gathered into one match, as with ids 3 and
    // 7, and a term with two case forms of one mistake appears there once. An empty mistake
    // matches nothing.
    const struct {
        std::string name;
        std::string text;
        std::vector<GlossaryTerm> terms;
        std::vector<Found> expected;
    } cases[] = {
        {"empty text", "", {stored(1, {"a"})}, {}},
        {"mistake longer than the text", "ab", {stored(1, {"abc"})}, {}},
        {"empty mistake", "ab", {stored(1, {""})}, {}},
        {"capital mistake, small text", "x abc x", {stored(1, {"ABC"})}, {{2, 5, "abc", {1}}}},
        {"text keeps its own letters", "AbC", {stored(1, {"abc"})}, {{0, 3, "AbC", {1}}}},
        {"every occurrence", "ab ab", {stored(1, {"ab"})}, {{0, 2, "ab", {1}}, {3, 5, "ab", {1}}}},
        {"a mistake overlapping itself",
         "aaa",
         {stored(1, {"aa"})},
         {{0, 2, "aa", {1}}, {1, 3, "aa", {1}}}},
        {"overlapping mistakes",
         "abc",
         {stored(1, {"ab", "bc"})},
         {{0, 2, "ab", {1}}, {1, 3, "bc", {1}}}},
        {"nested mistakes",
         "abc",
         {stored(1, {"abc"}), stored(2, {"b"})},
         {{0, 3, "abc", {1}}, {1, 2, "b", {2}}}},
        {"two terms, one mistake",
         "xyz",
         {stored(3, {"y"}), stored(7, {"y"})},
         {{1, 2, "y", {3, 7}}}},
        {"one term, two case forms", "ab", {stored(1, {"AB", "ab"})}, {{0, 2, "ab", {1}}}},
        {"positions count characters", "日本語ミス", {stored(1, {"ミス"})}, {{3, 5, "ミス", {1}}}},
        {"Japanese inside English",
         "the 単位べクトル norm",
         {stored(1, {"単位べクトル"})},
         {{4, 10, "単位べクトル", {1}}}},
        {"half-width is not full-width", "単位ベクトル", {stored(1, {"単位ﾍﾞｸﾄﾙ"})}, {}},
        {"full-width is not ASCII", "ＡＢＣ", {stored(1, {"abc"})}, {}},
        {"white space compared as it stands", "a  b", {stored(1, {"a b"})}, {}},
        // The mistake is lower-cased as a word (final sigma), the text character by character.
        {"final sigma in the mistake", "οδος", {stored(1, {"ΟΔΟΣ"})}, {{0, 4, "οδος", {1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(find_glossary_matches(c.text, c.terms)), c.expected);
    }
}

TEST(GlossaryDetection, MatchesCarryCompleteCopiesOfTheirTerms) {
    // Only "y" occurs in the text, yet the match must carry the whole term, including the mistake
    // "x" and fields that play no part in the search.
    GlossaryTerm t = stored(4, {"x", "y"});
    t.reading = "エックス";
    t.group_id = 9;
    t.use_llm = true;
    const auto matches = find_glossary_matches("y", std::vector<GlossaryTerm>{t});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].terms, std::vector<GlossaryTerm>{t});
}

TEST(GlossaryReplacement, ReplacesEachMistakeExactlyLeftToRight) {
    // Each mistake is replaced throughout the text before the next one starts, on the result so
    // far: "ab" with the mistakes "a" and "cb" becomes "cb" and then "c". Within one mistake the
    // search goes on behind the inserted surface, so "aaa" gives "ba" and putting "abc" in place
    // of "b" does not repeat without end.
    const struct {
        std::string name;
        std::string text;
        std::string surface;
        std::vector<std::string> mistakes;
        std::string expected;
    } cases[] = {
        {"empty text", "", "X", {"a"}, ""},
        {"every occurrence", "foo bar foo", "X", {"foo"}, "X bar X"},
        {"case-sensitive", "Foo foo", "X", {"foo"}, "Foo X"},
        {"no overlap", "aaa", "b", {"aa"}, "ba"},
        {"an inserted surface is not searched again", "b", "abc", {"b"}, "abc"},
        {"existing surfaces are not protected", "abc", "abc", {"b"}, "aabcc"},
        {"mistakes apply in list order", "ab", "c", {"a", "cb"}, "c"},
        {"empty mistake skipped", "ab", "X", {"", "b"}, "aX"},
        {"half-width is not full-width",
         "単位ベクトル",
         "単位ベクトル",
         {"単位ﾍﾞｸﾄﾙ"},
         "単位ベクトル"},
        {"Japanese",
         "これは単位べクトルです",
         "単位ベクトル",
         {"単位べクトル"},
         "これは単位ベクトルです"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlossaryTerm t = term(c.surface, c.mistakes);
        EXPECT_EQ(replace_by_glossary_term(c.text, t), c.expected);
    }
}

class GlossaryDatabaseDetection : public GlossaryFixture {};

TEST_F(GlossaryDatabaseDetection, DetectionSelectsTermsByGroupAndLlmFlag) {
    const std::int64_t g = group("g");
    const std::int64_t other = group("other");
    // FreeLlm and FreeDirect share the mistake "aa", so only the term id in a match tells which of
    // them the flag selected.
    const std::int64_t free_llm = add(term("FreeLlm", {"aa"}, std::nullopt, true));
    const std::int64_t free_direct = add(term("FreeDirect", {"aa"}));
    const std::int64_t grouped_llm = add(term("GroupLlm", {"bb"}, g, true));
    // Its mistake "cc" is in the text, but its group is not listed in any case, so a match at 6 to
    // 8 would mean that the group filter failed.
    add(term("OtherLlm", {"cc"}, other, true));

    const std::string text = "aa bb cc";
    // The flag picks terms whose use_llm has that same value; false does not mean all terms. With
    // {g, g} and false, the group adds nothing, because its only term is marked for the LLM.
    const struct {
        Ids groups;
        bool use_llm;
        std::vector<Found> expected;
    } cases[] = {
        {{}, true, {{0, 2, "aa", {free_llm}}}},
        {{}, false, {{0, 2, "aa", {free_direct}}}},
        // The ungrouped terms come from both queries and are still reported once.
        {{g}, true, {{0, 2, "aa", {free_llm}}, {3, 5, "bb", {grouped_llm}}}},
        {{g, g}, false, {{0, 2, "aa", {free_direct}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.groups) + (c.use_llm ? " llm" : " direct"));
        auto matches = db().detect_mistakes_in_text(text, c.groups, c.use_llm);
        ASSERT_TRUE(matches) << matches.error().debug_string();
        EXPECT_EQ(found(*matches), c.expected);
    }
}

TEST_F(GlossaryDatabaseDetection, SimpleReplacementAppliesDirectTermsInSurfaceOrder) {
    const std::int64_t g = group("g");
    // "Beta" sorts before "Gamma": "beta" becomes "Beta", which Gamma's mistake then rewrites.
    add(term("Beta", {"beta"}));
    add(term("Gamma", {"Beta"}));
    // Here the term that could rewrite comes first, so the later surface stays.
    add(term("Delta", {"Zeta"}));
    add(term("Zeta", {"zeta"}));
    // Left to the LLM, and a term of a group not selected.
    add(term("Llm", {"llm"}, std::nullopt, true));
    add(term("Grouped", {"grouped"}, g));

    // "beta" becomes "Beta" and then "Gamma", and "zeta" becomes "Zeta". The word "llm" stays in
    // both calls because its term is flagged, while "grouped" turns into "Grouped" only when g is
    // selected.
    const std::string text = "beta zeta llm grouped";
    EXPECT_EQ(db().detect_simple_mistakes_in_text(text, Ids{}).value(), "Gamma Zeta llm grouped");
    EXPECT_EQ(db().detect_simple_mistakes_in_text(text, Ids{g}).value(), "Gamma Zeta llm Grouped");
    EXPECT_EQ(db().detect_simple_mistakes_in_text("", Ids{g}).value(), "");
}

}  // namespace
}  // namespace razuvod::engine
