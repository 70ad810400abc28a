/*
 * Keeps glossary groups, terms and mistakes in SQLite and feeds the stored terms to the text
 * matching functions. The public methods are thin: they hand the one shared connection to a free
 * function in the unnamed namespace and pass its result, with the caller's location, through
 * add_caller. Term reads go through row_to_term, which runs a second query for the mistakes of the
 * row. Writes that need several statements run in an immediate transaction, while single
 * statements rely on SQLite's own atomicity. Opening migrates the schema before an object exists,
 * so the queries can assume the tables.
 */
#include "transcript_data/glossary/glossary_database.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "sqlite/migrations.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "transcript_data/glossary/text_forms.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

// AUTOINCREMENT keeps ids of deleted rows from being handed out again, so a stale group id in a
// caller's list selects nothing instead of another group. SQLite treats NULLs as distinct in
// UNIQUE, so the same surface and reading may be stored twice without a group but not twice within
// one group. The CREATE statements have no IF NOT EXISTS and fail if run again on the same file.
constexpr std::string_view GLOSSARY_SCHEMA_V1 = R"sql(
CREATE TABLE glossary_groups (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE glossary_terms (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    surface TEXT NOT NULL,
    reading TEXT NOT NULL,
    normalized TEXT NOT NULL,
    pos TEXT NOT NULL,
    group_id INTEGER,
    use_llm INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (group_id) REFERENCES glossary_groups(id) ON DELETE SET NULL,
    UNIQUE(surface, reading, group_id)
);
CREATE TABLE glossary_mistakes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    term_id INTEGER NOT NULL,
    mistake TEXT NOT NULL,
    FOREIGN KEY (term_id) REFERENCES glossary_terms(id) ON DELETE CASCADE,
    UNIQUE(term_id, mistake)
);
CREATE INDEX idx_glossary_terms_group_id ON glossary_terms(group_id);
CREATE INDEX idx_glossary_terms_normalized ON glossary_terms(normalized);
CREATE INDEX idx_glossary_mistakes_term_id ON glossary_mistakes(term_id);
)sql";

// Applied by open_glossary_database. The entry count is part of the type, so adding a step means
// raising it too.
constexpr std::array<std::string_view, 1> GLOSSARY_MIGRATIONS = {GLOSSARY_SCHEMA_V1};

// The column order is a contract with row_to_term, which reads columns 0 to 6 by position. The
// text ends without a space, so callers append clauses that start with one.
constexpr std::string_view SELECT_TERMS =
    "SELECT id, surface, reading, normalized, pos, group_id, use_llm FROM glossary_terms";

// "?,?,?" for three ids. Only the count enters the SQL; the ids themselves are bound.
std::string placeholders(std::size_t count) {
    // SQLite limits the parameters of one statement, so a list beyond that limit fails when the
    // statement is prepared.
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        list += i == 0 ? "?" : ",?";
    }
    return list;
}

// Binds the ids to parameters 1 … n in list order.
Result<void> bind_ids(Statement& statement, std::span<const std::int64_t> ids) {
    // SQLite numbers parameters from 1, hence i + 1: ids {5, 9} put 5 in the first placeholder and
    // 9 in the second. The statement must have no other parameter ahead of the list, or the ids
    // would land in the wrong places. An empty list binds nothing.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        RZ_TRY(statement.bind(static_cast<int>(i + 1), ids[i]));
    }
    return {};
}

// An unknown term id gives an empty list, the same as a term without mistakes.
Result<std::vector<std::string>> select_mistakes(Connection& connection, std::int64_t term_id) {
    Statement statement = RZ_TRY(connection.prepare(
        "SELECT mistake FROM glossary_mistakes WHERE term_id = ?1 ORDER BY mistake"));
    RZ_TRY(statement.bind(1, term_id));
    std::vector<std::string> mistakes;
    while (RZ_TRY(statement.step())) {
        mistakes.push_back(RZ_TRY(statement.text_at(0)));
    }
    return mistakes;
}

// Expects term_id in column 0 and mistake in column 1, as both callers select them. A failing step
// or column read returns the error and drops the entries gathered so far.
Result<std::vector<TermMistake>> collect_term_mistakes(Statement& statement) {
    std::vector<TermMistake> mistakes;
    while (RZ_TRY(statement.step())) {
        TermMistake entry;
        entry.term_id = RZ_TRY(statement.int64_at(0));
        entry.mistake = RZ_TRY(statement.text_at(1));
        mistakes.push_back(std::move(entry));
    }
    return mistakes;
}

// A row of SELECT_TERMS with the term's mistakes. A failing mistake query fails the term:
// a term shown without its mistakes could be saved back without them.
Result<GlossaryTerm> row_to_term(Connection& connection, const Statement& row) {
    GlossaryTerm term;
    term.id = RZ_TRY(row.int64_at(0));
    term.surface = RZ_TRY(row.text_at(1));
    term.reading = RZ_TRY(row.text_at(2));
    term.normalized = RZ_TRY(row.text_at(3));
    term.pos = PartOfSpeech::from_db_string(RZ_TRY(row.text_at(4)));
    // NULL marks an ungrouped term, so the column is tested before it is read as a number;
    // group_id is left untouched in that case.
    if (!row.is_null(5)) {
        term.group_id = RZ_TRY(row.int64_at(5));
    }
    term.use_llm = RZ_TRY(row.int64_at(6)) != 0;
    // This runs a new statement on the same connection while the caller's statement still stands
    // on its row, which SQLite allows. It costs one extra query per term.
    term.common_mistakes = RZ_TRY(select_mistakes(connection, *term.id));
    return term;
}

Result<std::vector<GlossaryTerm>> collect_terms(Connection& connection, Statement& statement) {
    std::vector<GlossaryTerm> terms;
    while (RZ_TRY(statement.step())) {
        terms.push_back(RZ_TRY(row_to_term(connection, statement)));
    }
    return terms;
}

// Terms with equal surfaces come in no fixed order, since surface is the sole sort key.
Result<std::vector<GlossaryTerm>> select_terms_by_group(Connection& connection,
                                                        std::span<const std::int64_t> group_ids) {
    std::string sql(SELECT_TERMS);
    if (group_ids.empty()) {
        sql += " WHERE group_id IS NULL ORDER BY surface";
    } else {
        // The IS NULL test is needed because NULL never matches an IN list. IN tests membership,
        // so a repeated id such as {3, 3} still yields a term of group 3 once.
        sql += " WHERE group_id IS NULL OR group_id IN (" + placeholders(group_ids.size()) +
               ") ORDER BY surface";
    }
    Statement statement = RZ_TRY(connection.prepare(sql));
    RZ_TRY(bind_ids(statement, group_ids));
    return collect_terms(connection, statement);
}

// A mistake already registered for the term fails on UNIQUE(term_id, mistake).
Result<void> insert_mistake(Connection& connection, std::int64_t term_id,
                            std::string_view mistake) {
    RZ_TRY(connection.execute("INSERT INTO glossary_mistakes (term_id, mistake) VALUES (?1, ?2)",
                              term_id, mistake));
    return {};
}

// Stops at the first failure and leaves earlier inserts in place, so callers wrap it in a
// transaction.
Result<void> insert_mistakes(Connection& connection, std::int64_t term_id,
                             const std::vector<std::string>& mistakes) {
    for (const std::string& mistake : mistakes) {
        RZ_TRY(insert_mistake(connection, term_id, mistake));
    }
    return {};
}

// The use_llm column is an INTEGER; row_to_term reads any non-zero value back as true.
std::int64_t db_flag(bool value) {
    return value ? 1 : 0;
}

// A mistake listed twice in the term breaks the unique key and fails the whole insert, so the term
// row is not kept either.
Result<std::int64_t> insert_term(Connection& connection, const GlossaryTerm& term) {
    // Immediate takes the write lock at the start, so a competing writer is met here and not
    // halfway through the statements.
    Transaction transaction =
        RZ_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    RZ_TRY(connection.execute(
        "INSERT INTO glossary_terms (surface, reading, normalized, pos, group_id, use_llm) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        term.surface, term.reading, generate_normalized(term.surface), term.pos.to_db_string(),
        term.group_id, db_flag(term.use_llm)));
    // Must be read before the mistakes go in: their inserts also move last_insert_rowid, and the
    // function would return a mistake's id in place of the term's.
    const std::int64_t id = connection.last_insert_rowid();
    RZ_TRY(insert_mistakes(connection, id, term.common_mistakes));
    RZ_TRY(transaction.commit());
    return id;
}

// An unknown id is no error for the UPDATE, which then matches no row; with an empty mistake list
// the call succeeds and changes nothing.
Result<void> rewrite_term(Connection& connection, std::int64_t id, const GlossaryTerm& term) {
    // Dropped uncommitted on any failure below, which rolls back: the old row and its mistakes
    // stay as they were.
    Transaction transaction =
        RZ_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    // normalized is computed again here so that it follows a changed surface; the value carried in
    // the term is not used.
    RZ_TRY(connection.execute(
        "UPDATE glossary_terms "
        "SET surface = ?1, reading = ?2, normalized = ?3, pos = ?4, group_id = ?5, use_llm = ?6 "
        "WHERE id = ?7",
        term.surface, term.reading, generate_normalized(term.surface), term.pos.to_db_string(),
        term.group_id, db_flag(term.use_llm), id));
    // The old mistakes go first, because inserting one that the term keeps would otherwise collide
    // with its existing row.
    RZ_TRY(connection.execute("DELETE FROM glossary_mistakes WHERE term_id = ?1", id));
    RZ_TRY(insert_mistakes(connection, id, term.common_mistakes));
    return transaction.commit();
}

Result<void> remove_group(Connection& connection, std::int64_t id) {
    Transaction transaction =
        RZ_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    // Terms have to go before the group. With foreign keys enforced, deleting the group first
    // would set their group_id to NULL, and they would survive as ungrouped terms that this DELETE
    // no longer finds.
    RZ_TRY(connection.execute("DELETE FROM glossary_terms WHERE group_id = ?1", id));
    RZ_TRY(connection.execute("DELETE FROM glossary_groups WHERE id = ?1", id));
    return transaction.commit();
}

// An unknown id is a success holding nullopt, so callers can tell it from a database error. The id
// is the primary key, so a single step is enough.
Result<std::optional<GlossaryTerm>> select_term(Connection& connection, std::int64_t id) {
    Statement statement = RZ_TRY(connection.prepare(std::string(SELECT_TERMS) + " WHERE id = ?1"));
    RZ_TRY(statement.bind(1, id));
    if (!RZ_TRY(statement.step())) {
        return std::nullopt;
    }
    return RZ_TRY(row_to_term(connection, statement));
}

Result<std::vector<GlossaryTerm>> select_all_terms(Connection& connection) {
    Statement statement =
        RZ_TRY(connection.prepare(std::string(SELECT_TERMS) + " ORDER BY surface"));
    return collect_terms(connection, statement);
}

Result<std::vector<GlossaryGroup>> select_all_groups(Connection& connection) {
    Statement statement =
        RZ_TRY(connection.prepare("SELECT id, name FROM glossary_groups ORDER BY name"));
    std::vector<GlossaryGroup> groups;
    while (RZ_TRY(statement.step())) {
        GlossaryGroup group;
        group.id = RZ_TRY(statement.int64_at(0));
        group.name = RZ_TRY(statement.text_at(1));
        groups.push_back(std::move(group));
    }
    return groups;
}

Result<std::vector<TermMistake>> select_all_mistakes(Connection& connection) {
    Statement statement = RZ_TRY(connection.prepare(
        "SELECT term_id, mistake FROM glossary_mistakes ORDER BY term_id, mistake"));
    return collect_term_mistakes(statement);
}

// The subquery picks the same terms as select_terms_by_group does for a non-empty list.
Result<std::vector<TermMistake>> select_mistakes_by_group_ids(
    Connection& connection, std::span<const std::int64_t> group_ids) {
    if (group_ids.empty()) {
        return select_all_mistakes(connection);
    }
    Statement statement = RZ_TRY(connection.prepare(
        "SELECT term_id, mistake FROM glossary_mistakes WHERE term_id IN "
        "(SELECT id FROM glossary_terms WHERE group_id IS NULL OR group_id IN (" +
        placeholders(group_ids.size()) + ")) ORDER BY term_id, mistake"));
    RZ_TRY(bind_ids(statement, group_ids));
    return collect_term_mistakes(statement);
}

// The ungrouped terms and those of the listed groups whose use_llm equals the flag, each once,
// ordered by id.
Result<std::vector<GlossaryTerm>> select_detection_terms(Connection& connection,
                                                         std::span<const std::int64_t> group_ids,
                                                         bool use_llm) {
    // The empty list selects the ungrouped terms. The second query returns them again beside the
    // grouped ones, which is why duplicates are removed below.
    std::vector<GlossaryTerm> terms = RZ_TRY(select_terms_by_group(connection, {}));
    std::vector<GlossaryTerm> grouped = RZ_TRY(select_terms_by_group(connection, group_ids));
    std::ranges::move(grouped, std::back_inserter(terms));
    std::erase_if(terms, [&](const GlossaryTerm& term) { return term.use_llm != use_llm; });
    // unique drops only neighbours, so equal ids must first be brought together. With ungrouped
    // term 4 and term 2 in a listed group, the two queries give 4, then 2 and 4 in surface order;
    // sorting makes 2, 4, 4 and unique leaves 2, 4.
    std::ranges::stable_sort(terms, {}, &GlossaryTerm::id);
    const auto repeated = std::ranges::unique(terms, {}, &GlossaryTerm::id);
    terms.erase(repeated.begin(), repeated.end());
    return terms;
}

// One DELETE needs no explicit transaction, and an unknown id is not an error. The mistakes follow
// through ON DELETE CASCADE, which SQLite applies only while foreign key enforcement is on for the
// connection.
Result<void> remove_term(Connection& connection, std::int64_t id) {
    RZ_TRY(connection.execute("DELETE FROM glossary_terms WHERE id = ?1", id));
    return {};
}

// A name that is already taken fails on the UNIQUE column.
Result<std::int64_t> insert_group(Connection& connection, std::string_view name) {
    RZ_TRY(connection.execute("INSERT INTO glossary_groups (name) VALUES (?1)", name));
    return connection.last_insert_rowid();
}

// Matches the stored text exactly; a pair that is not registered deletes nothing and still
// succeeds.
Result<void> remove_mistake(Connection& connection, std::int64_t term_id,
                            std::string_view mistake) {
    RZ_TRY(connection.execute("DELETE FROM glossary_mistakes WHERE term_id = ?1 AND mistake = ?2",
                              term_id, mistake));
    return {};
}

// The terms reach the matcher in id order, unlike in replace_mistakes, where they come in surface
// order.
Result<std::vector<GlossaryMatch>> detect_matches(Connection& connection, std::string_view text,
                                                  std::span<const std::int64_t> group_ids,
                                                  bool use_llm) {
    const std::vector<GlossaryTerm> terms =
        RZ_TRY(select_detection_terms(connection, group_ids, use_llm));
    return find_glossary_matches(text, terms);
}

// No use_llm filter is applied here: terms with either flag value are passed on. Their surface
// order matters, since a replacement changes the text that later terms are applied to.
Result<std::string> replace_mistakes(Connection& connection, std::string_view text,
                                     std::span<const std::int64_t> group_ids) {
    const std::vector<GlossaryTerm> terms = RZ_TRY(select_terms_by_group(connection, group_ids));
    return replace_glossary_mistakes(text, terms);
}

// The connection closes again when the migration fails.
Result<Connection> open_glossary_database(const std::filesystem::path& path) {
    Connection connection = RZ_TRY(Connection::open(path));
    RZ_TRY(sqlite::migrate(connection, GLOSSARY_MIGRATIONS));
    return connection;
}

}  // namespace

// The object is built after the migration has succeeded, so a GlossaryDatabase never holds a
// connection whose schema step failed.
Result<GlossaryDatabase> GlossaryDatabase::new_file(const std::filesystem::path& path,
                                                    Location where) {
    return GlossaryDatabase(RZ_TRY_AT(where, open_glossary_database(path)));
}

Result<std::int64_t> GlossaryDatabase::add_term(const GlossaryTerm& term, Location where) {
    return add_caller(insert_term(connection_, term), where);
}

Result<void> GlossaryDatabase::update_term(std::int64_t id, const GlossaryTerm& term,
                                           Location where) {
    return add_caller(rewrite_term(connection_, id, term), where);
}

Result<void> GlossaryDatabase::delete_term(std::int64_t id, Location where) {
    return add_caller(remove_term(connection_, id), where);
}

Result<std::optional<GlossaryTerm>> GlossaryDatabase::get_term_by_id(std::int64_t id,
                                                                     Location where) {
    return add_caller(select_term(connection_, id), where);
}

Result<std::vector<GlossaryTerm>> GlossaryDatabase::get_all_terms(Location where) {
    return add_caller(select_all_terms(connection_), where);
}

Result<std::vector<GlossaryTerm>> GlossaryDatabase::get_terms_by_group(
    std::span<const std::int64_t> group_ids, Location where) {
    return add_caller(select_terms_by_group(connection_, group_ids), where);
}

Result<std::int64_t> GlossaryDatabase::create_group(std::string_view name, Location where) {
    return add_caller(insert_group(connection_, name), where);
}

Result<void> GlossaryDatabase::delete_group(std::int64_t id, Location where) {
    return add_caller(remove_group(connection_, id), where);
}

Result<std::vector<GlossaryGroup>> GlossaryDatabase::get_all_groups(Location where) {
    return add_caller(select_all_groups(connection_), where);
}

// Runs as a single insert outside any explicit transaction, so several calls in a row are not
// atomic together; update_term replaces a whole list at once.
Result<void> GlossaryDatabase::add_mistake(std::int64_t term_id, std::string_view mistake,
                                           Location where) {
    return add_caller(insert_mistake(connection_, term_id, mistake), where);
}

Result<void> GlossaryDatabase::delete_mistake(std::int64_t term_id, std::string_view mistake,
                                              Location where) {
    return add_caller(remove_mistake(connection_, term_id, mistake), where);
}

Result<std::vector<std::string>> GlossaryDatabase::get_mistakes_by_term_id(std::int64_t term_id,
                                                                           Location where) {
    return add_caller(select_mistakes(connection_, term_id), where);
}

Result<std::vector<TermMistake>> GlossaryDatabase::get_all_mistakes(Location where) {
    return add_caller(select_all_mistakes(connection_), where);
}

Result<std::vector<TermMistake>> GlossaryDatabase::get_mistakes_by_group_ids(
    std::span<const std::int64_t> group_ids, Location where) {
    return add_caller(select_mistakes_by_group_ids(connection_, group_ids), where);
}

// Terms and mistakes are queried again on each call, so an edit takes effect at the next
// detection, at the price of one mistake query per term read.
Result<std::vector<GlossaryMatch>> GlossaryDatabase::detect_mistakes_in_text(
    std::string_view text, std::span<const std::int64_t> group_ids, bool use_llm, Location where) {
    return add_caller(detect_matches(connection_, text, group_ids, use_llm), where);
}

Result<std::string> GlossaryDatabase::detect_simple_mistakes_in_text(
    std::string_view text, std::span<const std::int64_t> group_ids, Location where) {
    return add_caller(replace_mistakes(connection_, text, group_ids), where);
}

}  // namespace razuvod::engine
