#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"

namespace razuvod::sqlite {

class Connection;

// A schema migration that cannot be applied.
class MigrationError final : public ErrorObject {
  public:
    enum class Kind {
        // The database's user_version is above every migration this program knows:
        // a newer version of the program wrote it.
        DatabaseTooFarAhead,
        // The database's user_version is negative: no version of the program writes that.
        InvalidVersion,
    };

    static MigrationError database_too_far_ahead(std::int64_t found, std::size_t known);
    static MigrationError invalid_version(std::int64_t found, std::size_t known);

    Kind kind() const noexcept { return kind_; }
    std::int64_t found_version() const noexcept { return found_; }
    std::size_t known_version() const noexcept { return known_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    MigrationError(Kind kind, std::int64_t found, std::size_t known)
        : kind_(kind), found_(found), known_(known) {}

    Kind kind_;
    std::int64_t found_;
    std::size_t known_;
};

// One schema step: its SQL, then, when given, code that fills in data for the new schema.
struct Migration {
    std::string_view sql;
    std::function<Result<void>(Connection&)> fill{};
};

// Brings the schema up to date: user_version counts the migrations applied. The pending ones
// run in order, together with the new user_version, in one transaction: all or nothing.
// A database at a higher version than the list, or at a negative one, is refused and left
// unchanged.
Result<void> migrate(Connection& connection, std::span<const Migration> migrations,
                     Location where = std::source_location::current());
// The same for steps that are SQL alone.
Result<void> migrate(Connection& connection, std::span<const std::string_view> migrations,
                     Location where = std::source_location::current());

// The database's user_version.
Result<std::int64_t> user_version(Connection& connection,
                                  Location where = std::source_location::current());

}  // namespace razuvod::sqlite
