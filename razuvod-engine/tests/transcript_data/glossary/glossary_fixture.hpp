/*
 * Gives glossary tests a store in a temporary folder of their own, with short builders for terms
 * and groups. The store is opened on the first db() call and kept until the test ends; raw(),
 * add() and group() go through db(), so the schema exists before they touch the file. Failures in
 * these helpers are thrown with the error text, which spares tests a check after each call.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite/connection.hpp"
#include "transcript_data/glossary/glossary_database.hpp"

namespace razuvod::engine {

// A glossary file in a fresh temporary folder, removed with the folder.
class GlossaryFixture : public ::testing::Test {
  protected:
    GlossaryFixture() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "razuvod-glossary-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // real folder name is known only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        folder_ = pattern;
    }
    ~GlossaryFixture() override {
        // The store is closed before its file is removed. Removal errors go into an ignored code,
        // because an exception must not leave a destructor.
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path file() const { return folder_ / GLOSSARY_DATABASE_FILE_NAME; }

    GlossaryDatabase& db() {
        // Opened on first use, so a test can prepare the file itself before the store sees it.
        if (!db_) {
            auto opened = GlossaryDatabase::new_file(file());
            if (!opened) {
                throw std::runtime_error(opened.error().debug_string());
            }
            db_.emplace(std::move(*opened));
        }
        return *db_;
    }

    // A second connection to the same file, for looking behind the store's back and for
    // planting faults.
    sqlite::Connection raw() {
        db();
        auto connection = sqlite::Connection::open(file());
        if (!connection) {
            throw std::runtime_error(connection.error().debug_string());
        }
        return std::move(*connection);
    }

    std::int64_t add(const GlossaryTerm& term) {
        auto id = db().add_term(term);
        if (!id) {
            throw std::runtime_error(id.error().debug_string());
        }
        return *id;
    }

    std::int64_t group(const std::string& name) {
        auto id = db().create_group(name);
        if (!id) {
            throw std::runtime_error(id.error().debug_string());
        }
        return *id;
    }

  private:
    std::filesystem::path folder_;
    std::optional<GlossaryDatabase> db_;
};

// Leaves id and normalized unset, since the store fills them in when the term is added.
inline GlossaryTerm term(std::string surface, std::vector<std::string> mistakes = {},
                         std::optional<std::int64_t> group_id = std::nullopt,
                         bool use_llm = false) {
    GlossaryTerm t;
    t.surface = std::move(surface);
    t.reading = "ヨミ";
    t.pos = PartOfSpeech::Kind::TechnicalTerm;
    t.group_id = group_id;
    t.common_mistakes = std::move(mistakes);
    t.use_llm = use_llm;
    return t;
}

}  // namespace razuvod::engine
