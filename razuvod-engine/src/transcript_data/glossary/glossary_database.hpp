#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "sqlite/connection.hpp"
#include "transcript_data/glossary/glossary_term.hpp"
#include "transcript_data/glossary/mistake_detection.hpp"

namespace razuvod::engine {

// The file name of the glossary in the application data directory.
inline constexpr std::string_view GLOSSARY_DATABASE_FILE_NAME = "glossary_database.db";

// One registered mistake of a term.
struct TermMistake {
    std::int64_t term_id = 0;
    std::string mistake{};

    bool operator==(const TermMistake&) const = default;
};

// The user glossary: groups, terms and their registered mistakes in one SQLite file. It holds
// the connection and nothing else; every operation reads the file anew. One owner uses it at a
// time (the glossary service loop).
//
// Group lists select the terms in force: the ungrouped terms always, plus the terms of the
// listed groups. Lists may be empty and may repeat an id.
class GlossaryDatabase {
  public:
    // Opens the file read-write (created when missing) and brings its schema up to date; a file
    // written by a newer schema is refused.
    static Result<GlossaryDatabase> new_file(const std::filesystem::path& path,
                                             Location where = std::source_location::current());

    // Stores the term and its mistakes in one transaction and returns the new id. The term's
    // own id and normalized form are ignored; the normalized form is computed from surface.
    Result<std::int64_t> add_term(const GlossaryTerm& term,
                                  Location where = std::source_location::current());
    // Rewrites the term's row and replaces its mistakes, in one transaction: on failure the old
    // row and mistakes stay. The id argument decides the row.
    Result<void> update_term(std::int64_t id, const GlossaryTerm& term,
                             Location where = std::source_location::current());
    // The term's mistakes go with it.
    Result<void> delete_term(std::int64_t id, Location where = std::source_location::current());
    Result<std::optional<GlossaryTerm>> get_term_by_id(
        std::int64_t id, Location where = std::source_location::current());
    // Ordered by surface (byte order).
    Result<std::vector<GlossaryTerm>> get_all_terms(
        Location where = std::source_location::current());
    // The ungrouped terms plus those of the listed groups, ordered by surface.
    Result<std::vector<GlossaryTerm>> get_terms_by_group(
        std::span<const std::int64_t> group_ids, Location where = std::source_location::current());

    Result<std::int64_t> create_group(std::string_view name,
                                      Location where = std::source_location::current());
    // Deletes the group's terms (and their mistakes), then the group, in one transaction.
    Result<void> delete_group(std::int64_t id, Location where = std::source_location::current());
    // Ordered by name.
    Result<std::vector<GlossaryGroup>> get_all_groups(
        Location where = std::source_location::current());

    Result<void> add_mistake(std::int64_t term_id, std::string_view mistake,
                             Location where = std::source_location::current());
    Result<void> delete_mistake(std::int64_t term_id, std::string_view mistake,
                                Location where = std::source_location::current());
    // Ordered by mistake text.
    Result<std::vector<std::string>> get_mistakes_by_term_id(
        std::int64_t term_id, Location where = std::source_location::current());
    // Ordered by term id, then mistake.
    Result<std::vector<TermMistake>> get_all_mistakes(
        Location where = std::source_location::current());
    // An empty list gives every mistake (unlike get_terms_by_group); otherwise those of the
    // ungrouped terms and of the listed groups' terms. Ordered by term id, then mistake.
    Result<std::vector<TermMistake>> get_mistakes_by_group_ids(
        std::span<const std::int64_t> group_ids, Location where = std::source_location::current());

    // Where the selected terms' mistakes occur in the text, for the terms whose use_llm equals
    // the flag. The text is not changed.
    Result<std::vector<GlossaryMatch>> detect_mistakes_in_text(
        std::string_view text, std::span<const std::int64_t> group_ids, bool use_llm,
        Location where = std::source_location::current());
    // The text with the mistakes of the selected terms whose use_llm is false replaced by their
    // surfaces, term after term in surface order.
    Result<std::string> detect_simple_mistakes_in_text(
        std::string_view text, std::span<const std::int64_t> group_ids,
        Location where = std::source_location::current());

  private:
    explicit GlossaryDatabase(sqlite::Connection connection) : connection_(std::move(connection)) {}

    sqlite::Connection connection_;
};

}  // namespace razuvod::engine
