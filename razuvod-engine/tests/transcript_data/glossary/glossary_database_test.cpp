/*
 * Exercises a glossary store kept in an SQLite file, from creating its schema through adding,
 * updating and deleting terms, groups and mistakes, to the errors it returns. The tests work on a
 * fresh file through db(), and several open a second connection with raw() to read or damage what
 * is stored. Results are checked through the store's own read methods, so a write is judged by
 * what comes back, and failed writes are followed by reads showing that nothing changed. Small
 * helpers reduce terms to surfaces and error stacks to SQLite result codes, which keeps the
 * expectations short.
 */
#include "transcript_data/glossary/glossary_database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "glossary_fixture.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/sqlite_error.hpp"

namespace razuvod::engine {
namespace {

using Ids = std::vector<std::int64_t>;

// Keeps the order of the list, so comparing the result checks sorting as well as membership.
std::vector<std::string> surfaces(const std::vector<GlossaryTerm>& terms) {
    std::vector<std::string> out;
    for (const GlossaryTerm& t : terms) {
        out.push_back(t.surface);
    }
    return out;
}

// The SQLite result code at the root of a failed operation, or -1 for another root.
int sqlite_code(const ErrorStack& stack) {
    // The downcast gives null when the root error has another type. The extended code is used
    // because unique and foreign key failures share the primary code SQLITE_CONSTRAINT and could
    // not be told apart by it.
    const auto* error = downcast<sqlite::SqliteError>(stack.error());
    return error == nullptr ? -1 : error->extended_code();
}

// The table text is pasted into the SQL as it stands, so it may carry a WHERE clause after the
// name, as the newer-schema test does. A count query yields exactly one row, so a single step is
// enough.
std::int64_t count_rows(sqlite::Connection& connection, const std::string& table) {
    auto statement = connection.prepare("SELECT count(*) FROM " + table);
    EXPECT_TRUE(statement->step().value());
    return statement->int64_at(0).value();
}

class GlossaryDatabaseTest : public GlossaryFixture {};

TEST_F(GlossaryDatabaseTest, ANewFileGetsTheSchemaAtVersionOneAndReopensUnchanged) {
    db();
    {
        sqlite::Connection connection = raw();
        EXPECT_EQ(sqlite::user_version(connection).value(), 1);
        // Ordering by rowid lists the objects as they were created, so the expectation fixes the
        // tables before their indexes. The filter leaves out SQLite's internal objects, such as
        // the automatic indexes behind unique rules.
        auto statement = connection.prepare(
            "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid");
        std::vector<std::string> objects;
        // step() gives true while there is a row, and text_at reads from the current one, so both
        // columns are taken before the next step.
        while (statement->step().value()) {
            objects.push_back(statement->text_at(0).value() + " " + statement->text_at(1).value());
        }
        EXPECT_EQ(objects, (std::vector<std::string>{
                               "table glossary_groups",
                               "table glossary_terms",
                               "table glossary_mistakes",
                               "index idx_glossary_terms_group_id",
                               "index idx_glossary_terms_normalized",
                               "index idx_glossary_mistakes_term_id",
                           }));
    }
    // Added through the first store and read through the reopened one, which shows that the term
    // reached the file and that a second opening does not clear it.
    const std::int64_t id = add(term("単位ベクトル", {"単位べクトル"}));

    // Opening again runs the migration list again: the file at version 1 is left alone.
    auto reopened = GlossaryDatabase::new_file(file());
    ASSERT_TRUE(reopened) << reopened.error().debug_string();
    EXPECT_EQ(reopened->get_term_by_id(id).value()->common_mistakes,
              std::vector<std::string>{"単位べクトル"});
}

TEST_F(GlossaryDatabaseTest, AFileFromANewerSchemaIsRefusedAndLeftAsItIs) {
    {
        // Opened directly and not through raw(), because raw() calls db() first and would create
        // the schema at version 1 before the newer version could be planted.
        auto connection = sqlite::Connection::open(file());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute_batch("CREATE TABLE later (x); PRAGMA user_version = 2"));
    }
    auto opened = GlossaryDatabase::new_file(file());
    ASSERT_FALSE(opened);
    // The root must be a MigrationError, so a refusal because of the version is told apart from a
    // plain SQLite failure.
    EXPECT_NE(downcast<sqlite::MigrationError>(opened.error().error()), nullptr)
        << opened.error().debug_string();

    auto connection = sqlite::Connection::open(file());
    // The refusal must leave no trace: the version is still 2, and no table or index whose name
    // starts with glossary was created.
    EXPECT_EQ(sqlite::user_version(*connection).value(), 2);
    EXPECT_EQ(count_rows(*connection, "sqlite_master WHERE name LIKE 'glossary%'"), 0);
}

// Looking for something that is not there succeeds: lists come back empty and a lookup by id gives
// nullopt, not an error.
TEST_F(GlossaryDatabaseTest, AnEmptyGlossaryListsNothing) {
    EXPECT_TRUE(db().get_all_terms().value().empty());
    EXPECT_TRUE(db().get_terms_by_group(Ids{}).value().empty());
    EXPECT_TRUE(db().get_terms_by_group(Ids{1, 2}).value().empty());
    EXPECT_TRUE(db().get_all_groups().value().empty());
    EXPECT_TRUE(db().get_all_mistakes().value().empty());
    EXPECT_TRUE(db().get_mistakes_by_group_ids(Ids{}).value().empty());
    EXPECT_TRUE(db().get_mistakes_by_term_id(1).value().empty());
    EXPECT_EQ(db().get_term_by_id(1).value(), std::nullopt);
}

TEST_F(GlossaryDatabaseTest, AddedTermsReadBackWithStoredIdsNormalisedSurfacesAndSortedMistakes) {
    // The half-width surface, the preset id and the preset normalized text show which fields the
    // store decides. The surface is kept as given, while the id 999 and the text "ignored" are
    // replaced by values of the store's own.
    GlossaryTerm given = term("単位ﾍﾞｸﾄﾙ", {"単位ベクター", "単位べクトル"});
    given.id = 999;
    given.normalized = "ignored";
    given.reading = "タンイベクトル";
    // An Other value whose text looks like the name of a kind must still come back as Other.
    given.pos = PartOfSpeech::other("Noun");
    given.use_llm = true;
    const std::int64_t id = add(given);

    GlossaryTerm expected = given;
    expected.id = id;
    expected.normalized = "単位ベクトル";
    // Mistakes come back in text order, not in the order they were given.
    expected.common_mistakes = {"単位べクトル", "単位ベクター"};
    EXPECT_EQ(db().get_term_by_id(id).value(), expected);
    EXPECT_EQ(db().get_all_terms().value(), std::vector<GlossaryTerm>{expected});
    EXPECT_NE(id, 999);
}

// In UTF-8, "B" is 0x42, "a" is 0x61, "b" is 0x62 and "あ" starts with 0xE3, so capitals come
// before small letters and kana after both. The terms are added in a different order, so insertion
// order cannot pass by chance.
TEST_F(GlossaryDatabaseTest, TermsListInSurfaceByteOrder) {
    add(term("b"));
    add(term("あ"));
    add(term("B"));
    add(term("a"));
    EXPECT_EQ(surfaces(db().get_all_terms().value()),
              (std::vector<std::string>{"B", "a", "b", "あ"}));
}

TEST_F(GlossaryDatabaseTest, GroupListsSelectTheUngroupedTermsPlusTheListedGroups) {
    // One term without a group and one in each of two groups, each with a mistake of its own, so
    // both result lists show exactly which terms a query reached.
    const std::int64_t g1 = group("g1");
    const std::int64_t g2 = group("g2");
    const std::int64_t free_id = add(term("free", {"f"}));
    const std::int64_t one_id = add(term("one", {"o"}, g1));
    const std::int64_t two_id = add(term("two", {"t"}, g2));

    // Repeating a group id or changing the order of the ids changes nothing: {g2, g1, g2} lists
    // each term once. An unknown id such as 12345 is not an error and leaves just the ungrouped
    // term.
    const struct {
        Ids groups;
        std::vector<std::string> terms;
        std::vector<TermMistake> mistakes;
    } cases[] = {
        // An empty list means the ungrouped terms for terms but every mistake for mistakes.
        {{}, {"free"}, {{free_id, "f"}, {one_id, "o"}, {two_id, "t"}}},
        {{g1}, {"free", "one"}, {{free_id, "f"}, {one_id, "o"}}},
        {{g2, g1, g2}, {"free", "one", "two"}, {{free_id, "f"}, {one_id, "o"}, {two_id, "t"}}},
        {{12345}, {"free"}, {{free_id, "f"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.groups));
        EXPECT_EQ(surfaces(db().get_terms_by_group(c.groups).value()), c.terms);
        EXPECT_EQ(db().get_mistakes_by_group_ids(c.groups).value(), c.mistakes);
    }
    EXPECT_EQ(db().get_all_mistakes().value(),
              (std::vector<TermMistake>{{free_id, "f"}, {one_id, "o"}, {two_id, "t"}}));
}

TEST_F(GlossaryDatabaseTest, UpdateRewritesTheRowAndReplacesTheMistakes) {
    const std::int64_t g = group("g");
    const std::int64_t id = add(term("old", {"a", "b"}));

    // The surface has full-width letters and an ideographic space. It is stored as typed, while
    // its normalized form becomes "new term" with ASCII letters and one plain space.
    GlossaryTerm changed = term("ｎｅｗ　term", {"c"}, g, true);
    changed.id = 777;  // the argument decides the row
    changed.reading = "ニュー";
    changed.pos = PartOfSpeech::Kind::Verb;
    ASSERT_TRUE(db().update_term(id, changed));

    GlossaryTerm expected = changed;
    expected.id = id;
    expected.normalized = "new term";
    EXPECT_EQ(db().get_term_by_id(id).value(), expected);
    // The new list replaces the old one instead of adding to it, so "a" and "b" must be gone.
    EXPECT_EQ(db().get_all_mistakes().value(), (std::vector<TermMistake>{{id, "c"}}));
}

TEST_F(GlossaryDatabaseTest, AFailedUpdateKeepsTheOldTermAndItsMistakes) {
    const std::int64_t id = add(term("old", {"a", "b"}));
    // Read from the store, so it already holds the assigned id and normalized text and can be
    // compared as a whole after the failure.
    const GlossaryTerm before = db().get_term_by_id(id).value().value();

    // The second insertion of "x" breaks the unique rule after the row was rewritten and the
    // old mistakes were deleted.
    auto updated = db().update_term(id, term("new", {"x", "y", "x"}));
    ASSERT_FALSE(updated);
    EXPECT_EQ(sqlite_code(updated.error()), SQLITE_CONSTRAINT_UNIQUE);

    // The row and both old mistakes must be back, which works only if the update's separate
    // statements are undone as one unit.
    EXPECT_EQ(db().get_term_by_id(id).value(), before);
    EXPECT_EQ(db().get_all_mistakes().value(), (std::vector<TermMistake>{{id, "a"}, {id, "b"}}));
}

TEST_F(GlossaryDatabaseTest, AFailedAddStoresNothing) {
    // The repeated "a" breaks the unique rule part way through the list. Neither the term nor the
    // mistakes ahead of the repeat may stay behind.
    auto added = db().add_term(term("t", {"a", "b", "a"}));
    ASSERT_FALSE(added);
    EXPECT_EQ(sqlite_code(added.error()), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_TRUE(db().get_all_terms().value().empty());
    EXPECT_TRUE(db().get_all_mistakes().value().empty());
}

TEST_F(GlossaryDatabaseTest, UpdatingAMissingIdChangesNothing) {
    add(term("kept", {"k"}));
    // An update that matches no row is not an error in itself. It fails below only because a
    // mistake is then inserted for a term id that does not exist, so the outcome depends on
    // whether the given term has mistakes.
    EXPECT_TRUE(db().update_term(4242, term("ghost")));

    auto with_mistakes = db().update_term(4242, term("ghost", {"g"}));
    ASSERT_FALSE(with_mistakes);
    EXPECT_EQ(sqlite_code(with_mistakes.error()), SQLITE_CONSTRAINT_FOREIGNKEY);
    // Neither call may create the ghost term or touch the one already stored.
    EXPECT_EQ(surfaces(db().get_all_terms().value()), std::vector<std::string>{"kept"});
    EXPECT_EQ(db().get_all_mistakes().value().size(), 1u);
}

TEST_F(GlossaryDatabaseTest, DeletingATermOrAGroupTakesTheirMistakesAlong) {
    const std::int64_t g = group("g");
    const std::int64_t keep = add(term("keep", {"k"}));
    const std::int64_t grouped = add(term("grouped", {"g1", "g2"}, g));
    const std::int64_t single = add(term("single", {"s"}));

    // The group takes its term along, and that term takes "g1" and "g2", so the ungrouped "keep"
    // and its mistake are all that is left.
    ASSERT_TRUE(db().delete_term(single));
    ASSERT_TRUE(db().delete_group(g));
    EXPECT_EQ(surfaces(db().get_all_terms().value()), std::vector<std::string>{"keep"});
    EXPECT_TRUE(db().get_all_groups().value().empty());
    EXPECT_TRUE(db().get_mistakes_by_term_id(grouped).value().empty());
    EXPECT_EQ(db().get_all_mistakes().value(), (std::vector<TermMistake>{{keep, "k"}}));

    // Missing rows: nothing to do, no error.
    EXPECT_TRUE(db().delete_term(single));
    EXPECT_TRUE(db().delete_group(g));
    EXPECT_TRUE(db().delete_mistake(keep, "absent"));
}

TEST_F(GlossaryDatabaseTest, AFailedGroupDeletionKeepsTheGroupsTerms) {
    const std::int64_t g = group("g");
    add(term("grouped", {"m"}, g));
    sqlite::Connection connection = raw();
    // RAISE(ABORT) undoes just the statement that fired the trigger. If the group's terms were
    // deleted by an earlier statement, they come back only when the store rolls back the whole
    // deletion, which the reads below check.
    ASSERT_TRUE(connection.execute_batch(
        "CREATE TRIGGER refuse BEFORE DELETE ON glossary_groups BEGIN SELECT RAISE(ABORT, "
        "'refused'); END"));

    ASSERT_FALSE(db().delete_group(g));
    EXPECT_EQ(surfaces(db().get_terms_by_group(Ids{g}).value()),
              std::vector<std::string>{"grouped"});
    EXPECT_EQ(db().get_all_mistakes().value().size(), 1u);
}

TEST_F(GlossaryDatabaseTest, GroupsListByNameAndRefuseADuplicateName) {
    // "b" is created before "a", so the list below matches only if it is sorted by name and not by
    // id.
    const std::int64_t b = group("b");
    const std::int64_t a = group("a");
    auto duplicate = db().create_group("a");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(sqlite_code(duplicate.error()), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(db().get_all_groups().value(), (std::vector<GlossaryGroup>{{a, "a"}, {b, "b"}}));
}

TEST_F(GlossaryDatabaseTest, UniqueRulesOnTermsAndMistakes) {
    const std::int64_t g = group("g");
    // NULL group ids never collide, so two ungrouped twins are both stored.
    add(term("twin"));
    add(term("twin"));
    // The same term may stand in a group beside its ungrouped twins. A second copy in that same
    // group is refused, because there the group ids are equal and not NULL.
    add(term("twin", {}, g));
    auto grouped_twin = db().add_term(term("twin", {}, g));
    ASSERT_FALSE(grouped_twin);
    EXPECT_EQ(sqlite_code(grouped_twin.error()), SQLITE_CONSTRAINT_UNIQUE);

    const std::int64_t id = add(term("t"));
    ASSERT_TRUE(db().add_mistake(id, "m"));
    // Repeating a text for one term breaks the unique rule, while an unknown term id or group id
    // breaks a foreign key. The extended codes keep the two apart.
    EXPECT_EQ(sqlite_code(db().add_mistake(id, "m").error()), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(sqlite_code(db().add_mistake(98765, "m").error()), SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_EQ(sqlite_code(db().add_term(term("x", {}, 98765)).error()),
              SQLITE_CONSTRAINT_FOREIGNKEY);

    ASSERT_TRUE(db().delete_mistake(id, "m"));
    EXPECT_TRUE(db().get_mistakes_by_term_id(id).value().empty());
}

TEST_F(GlossaryDatabaseTest, StoredColumnsReadBackByTheirRules) {
    const std::int64_t id = add(term("t"));
    // Planting the column text through a second connection tests reading by itself, apart from
    // what the store would write. The UPDATE needs no WHERE because the table holds a single term.
    sqlite::Connection connection = raw();
    // A known kind name is read as that kind, and text after the prefix "Other:" as free text.
    // Text that is neither, such as "noun" or an empty string, becomes Other with the whole text.
    // The prefix is removed once, so "Other:Other:x" gives "Other:x".
    const struct {
        std::string pos_text;
        PartOfSpeech pos;
    } cases[] = {
        {"Verb", PartOfSpeech::Kind::Verb},
        {"noun", PartOfSpeech::other("noun")},
        {"", PartOfSpeech::other("")},
        {"Other:", PartOfSpeech::other("")},
        {"Other:Other:x", PartOfSpeech::other("Other:x")},
        {"Other:Noun", PartOfSpeech::other("Noun")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos_text);
        // Any non-zero integer is true.
        ASSERT_TRUE(
            connection.execute("UPDATE glossary_terms SET pos = ?1, use_llm = 5", c.pos_text));
        const GlossaryTerm read = db().get_term_by_id(id).value().value();
        EXPECT_EQ(read.pos, c.pos);
        EXPECT_TRUE(read.use_llm);
    }

    // What the store writes for each kind reads back as the same kind.
    for (const PartOfSpeech& pos : {PartOfSpeech(PartOfSpeech::Kind::Particle),
                                    PartOfSpeech::other("Noun"), PartOfSpeech::other("")}) {
        // update_term rewrites the whole row, so the lambda builds a complete term in which only
        // pos differs between rounds.
        ASSERT_TRUE(db().update_term(id, [&] {
            GlossaryTerm t = term("t");
            t.pos = pos;
            return t;
        }()));
        EXPECT_EQ(db().get_term_by_id(id).value()->pos, pos);
    }
}

// A term cannot be listed without its mistakes: shown empty, it could be saved back empty.
TEST_F(GlossaryDatabaseTest, AFailingMistakeQueryFailsTheTermList) {
    add(term("t", {"m"}));
    sqlite::Connection connection = raw();
    // The rename leaves the term rows in place but makes queries that name glossary_mistakes fail.
    // All three ways of reading terms must then report an error and not return terms with empty
    // mistake lists.
    ASSERT_TRUE(connection.execute_batch("ALTER TABLE glossary_mistakes RENAME TO moved"));

    EXPECT_FALSE(db().get_all_terms());
    EXPECT_FALSE(db().get_terms_by_group(Ids{}));
    EXPECT_FALSE(db().get_term_by_id(1));
}

TEST_F(GlossaryDatabaseTest, ErrorsCarryTheCallersLocation) {
    group("g");
    // This gives the number of the line below, so the create_group call must stay directly under
    // it and on one line.
    const std::uint32_t line = __LINE__ + 1;
    auto duplicate = db().create_group("g");
    ASSERT_FALSE(duplicate);
    const auto& callers = duplicate.error().callers();
    ASSERT_FALSE(callers.empty());
    // The last entry in the list of callers must be the call made by this test, by line and by
    // file.
    EXPECT_EQ(callers.back().line, line);
    EXPECT_STREQ(callers.back().file, __FILE__);
}

}  // namespace
}  // namespace razuvod::engine
