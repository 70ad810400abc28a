/*
 * Breaks text into tokens for two FTS5 tokenizers and registers both on a connection. Registration
 * obtains the FTS5 interface through fts5_api_of and hands over the callbacks; FTS5 later calls
 * the tokenize functions, which pass each token with its byte offsets to the callback FTS5
 * supplies. The Japanese one uses surfaces already offered for exactly that text and otherwise
 * runs the analyser, while the default one is a thin wrapper over each_default_token. A code other
 * than SQLITE_OK from the callback stops the walk and goes back to FTS5 unchanged.
 */
#include "rag/lexical/fts5_tokenizers.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <new>
#include <string>

#include "mecab/analyser.hpp"
#include "rag/error/rag_error.hpp"
#include "sqlite/connection.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// The user data of the registration. FTS5 asks for a tokenizer instance per table; every
// instance is this one object, which only reads the shared analyser.
struct JapaneseTokenizer {
    std::shared_ptr<const mecab::Analyser> analyser;
    // May be null; each text is then parsed by the analyser.
    std::shared_ptr<const ParsedSurfaces> parsed;
};

// Hands the morpheme to FTS5 as its pieces between NUL bytes: a token holding a NUL breaks the
// index's term encoding. Returns FTS5's code.
int emit_without_nul(void* context, TokenCallback token, std::string_view surface, int begin) {
    std::size_t start = 0;
    // Equality is let through, but it only yields an empty last piece, which is skipped below;
    // start then becomes size + 1 and the loop ends.
    while (start <= surface.size()) {
        std::size_t end = surface.find('\0', start);
        if (end == std::string_view::npos) {
            end = surface.size();
        }
        if (end > start) {
            // Offsets stay those of the whole text, NULs counted: the surface "a\0b" at begin 10
            // gives "a" at 10 to 11 and "b" at 12 to 13.
            const int piece_begin = begin + static_cast<int>(start);
            if (const int rc = token(context, 0, surface.data() + start,
                                     static_cast<int>(end - start), piece_begin,
                                     piece_begin + static_cast<int>(end - start));
                rc != SQLITE_OK) {
                return rc;
            }
        }
        start = end + 1;
    }
    return SQLITE_OK;
}

// The handle is the registration's user data itself under another type, so japanese_tokenize must
// cast it back to JapaneseTokenizer.
int japanese_create(void* user_data, const char** /*args*/, int /*arg_count*/,
                    Fts5Tokenizer** out) {
    *out = static_cast<Fts5Tokenizer*>(user_data);
    return SQLITE_OK;
}

// Both tokenizers hand out a handle that no single table owns, the shared user data or a static,
// so dropping one table's instance must free nothing.
void no_delete(Fts5Tokenizer* /*tokenizer*/) {}

void japanese_destroy(void* user_data) {
    delete static_cast<JapaneseTokenizer*>(user_data);
}

int japanese_tokenize(Fts5Tokenizer* tokenizer, void* context, int /*flags*/, const char* text,
                      int length, TokenCallback token) {
    if (text == nullptr || length <= 0) {
        return SQLITE_OK;
    }
    // FTS5 is C code, so an exception has to become a result code before it returns there.
    try {
        const auto& self = *reinterpret_cast<const JapaneseTokenizer*>(tokenizer);
        const std::string_view whole(text, static_cast<std::size_t>(length));
        int rc = SQLITE_OK;
        // A hit needs the same bytes as the offered text; any other text, such as a query, falls
        // through to the analyser.
        if (const auto* surfaces = self.parsed ? self.parsed->find(whole) : nullptr) {
            for (const SurfaceSpan& surface : *surfaces) {
                rc = emit_without_nul(context, token, whole.substr(surface.begin, surface.size),
                                      static_cast<int>(surface.begin));
                if (rc != SQLITE_OK) {
                    break;
                }
            }
            return rc;
        }
        auto visited = self.analyser->visit(
            whole, [&](const mecab::MorphemeView& m) {
                // The visitor can only answer go on or stop, so the callback's code is kept in rc
                // for the return below.
                rc = emit_without_nul(context, token, m.surface, static_cast<int>(m.begin));
                return rc == SQLITE_OK;
            });
        return visited ? rc : SQLITE_ERROR;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (...) {
        return SQLITE_ERROR;
    }
}

bool is_alphanumeric(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
        return true;
    }
    // Numbers that are not Alphabetic count too: "7" is a decimal digit and "²" an other number,
    // while "_" is neither and separates tokens.
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

int default_create(void* /*user_data*/, const char** /*args*/, int /*arg_count*/,
                   Fts5Tokenizer** out) {
    // The tokenizer keeps no state; FTS5 only needs a non-null handle.
    static char handle;
    *out = reinterpret_cast<Fts5Tokenizer*>(&handle);
    return SQLITE_OK;
}

int default_tokenize(Fts5Tokenizer* /*tokenizer*/, void* context, int /*flags*/,
                     const char* data, int length, TokenCallback token) {
    if (data == nullptr || length <= 0) {
        return SQLITE_OK;
    }
    try {
        int rc = SQLITE_OK;
        each_default_token(std::string_view(data, static_cast<std::size_t>(length)),
                           [&](std::string_view lowered, std::size_t begin, std::size_t end) {
                               // The offsets cover the original run, not the lowered text, whose
                               // byte length can differ: the Kelvin sign takes three bytes, its
                               // lower case "k" one.
                               rc = token(context, 0, lowered.data(),
                                          static_cast<int>(lowered.size()),
                                          static_cast<int>(begin), static_cast<int>(end));
                               return rc == SQLITE_OK;
                           });
        return rc;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

}  // namespace

Result<fts5_api*> fts5_api_of(sqlite3* db, Location where) {
    fts5_api* api = nullptr;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &raw, nullptr);
    if (rc == SQLITE_OK) {
        // FTS5 writes its interface through this pointer while the statement steps. The type name
        // must be exactly this one, or api stays null.
        sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        rc = sqlite3_step(raw);
        rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
    }
    // Finalized ahead of the checks so that the failure paths release the statement as well; a
    // null statement is a no-op.
    sqlite3_finalize(raw);
    if (rc != SQLITE_OK) {
        return std::unexpected(sqlite::sqlite_failure(db, rc, where));
    }
    if (api == nullptr || api->iVersion < 2) {
        return fail(RagError::config("this SQLite has no FTS5 full-text search"), where);
    }
    return api;
}

void each_default_token(
    std::string_view text,
    const std::function<bool(std::string_view lowered, std::size_t begin, std::size_t end)>& token) {
    std::string lowered;
    std::size_t start = 0;
    // Hands over the run that ends at `end`; false when the receiver asked to stop.
    const auto flush = [&](std::size_t end) {
        // An empty or overlong run is skipped without ending the walk. Length is counted in
        // original bytes, and exactly 40 still passes: 13 three-byte characters (39) are kept, 14
        // (42) are dropped.
        const bool go_on = lowered.empty() || end - start > DEFAULT_TOKENIZER_MAX_TOKEN_BYTES ||
                           token(lowered, start, end);
        // An empty buffer is also the mark that no run is open, so it is cleared even when the run
        // was dropped.
        lowered.clear();
        return go_on;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        // Ill-formed bytes end a run just as punctuation does.
        if (c.well_formed && is_alphanumeric(c.value)) {
            if (lowered.empty()) {
                start = pos;
            }
            utf8::append(lowered, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.value))));
        } else if (!flush(pos)) {
            return;
        }
        pos += c.length;
    }
    // A run that reaches the end of the text has no separator after it to flush it. The answer no
    // longer matters here.
    flush(text.size());
}

Result<void> register_fts5_tokenizers(sqlite3* db, std::shared_ptr<const mecab::Analyser> analyser,
                                      std::shared_ptr<const ParsedSurfaces> parsed,
                                      Location where) {
    fts5_api* api = RZ_TRY_AT(where, fts5_api_of(db, where));

    // The names are passed as C strings through data(), which works because both constants view
    // whole string literals.
    fts5_tokenizer japanese{japanese_create, no_delete, japanese_tokenize};
    auto* user_data = new JapaneseTokenizer{std::move(analyser), std::move(parsed)};
    // A registered tokenizer's user data belongs to FTS5, which frees it through
    // japanese_destroy when the connection closes.
    if (const int rc = api->xCreateTokenizer(api, JAPANESE_TOKENIZER.data(),
                                             reinterpret_cast<void*>(user_data), &japanese,
                                             japanese_destroy);
        rc != SQLITE_OK) {
        // A failed registration leaves the object with this function, so it is freed here; after a
        // success only japanese_destroy may do so.
        delete user_data;
        return std::unexpected(sqlite::sqlite_failure(db, rc, where));
    }
    // No user data is registered here, hence no destroy callback. If this second registration
    // fails, the Japanese tokenizer stays registered on the connection.
    fts5_tokenizer standard{default_create, no_delete, default_tokenize};
    if (const int rc =
            api->xCreateTokenizer(api, DEFAULT_TOKENIZER.data(), nullptr, &standard, nullptr);
        rc != SQLITE_OK) {
        return std::unexpected(sqlite::sqlite_failure(db, rc, where));
    }
    return {};
}

}  // namespace razuvod::rag
