#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/analyzer/analysed_text.hpp"

struct sqlite3;
struct fts5_api;

namespace razuvod::mecab {
class Analyser;
}

namespace razuvod::rag {

// The full-text index's own tokenizers, registered on a connection before it touches the index.
// "razuvod_japanese": the analyser's morphemes, their surfaces unchanged (the written-form
// field). "razuvod_default": runs of Alphabetic or Numeric characters (as ICU sees them),
// lower-cased, a run over 40 bytes dropped (the reading field).
inline constexpr std::string_view JAPANESE_TOKENIZER = "razuvod_japanese";
inline constexpr std::string_view DEFAULT_TOKENIZER = "razuvod_default";
inline constexpr std::size_t DEFAULT_TOKENIZER_MAX_TOKEN_BYTES = 40;

// The tokens of "razuvod_default" in text order: each lower-cased run with the byte range it
// covers, until `token` returns false.
void each_default_token(
    std::string_view text,
    const std::function<bool(std::string_view lowered, std::size_t begin, std::size_t end)>& token);

// The surfaces of the one text a writer is about to insert, from the parse that also made its
// reading: "razuvod_japanese" hands them to FTS5 for that text instead of parsing it again. A
// text's tokens depend on nothing but its bytes, so a text found here is tokenized exactly as a
// parse would. Set and read on the thread that uses the connection.
class ParsedSurfaces {
  public:
    // `text` and `surfaces` must outlive the offer, which lasts until clear().
    void offer(std::string_view text, std::span<const SurfaceSpan> surfaces) noexcept {
        text_ = text;
        surfaces_ = surfaces;
        offered_ = true;
    }
    void clear() noexcept { offered_ = false; }
    // The surfaces offered for exactly these bytes, or nothing.
    const std::span<const SurfaceSpan>* find(std::string_view text) const noexcept {
        return offered_ && text == text_ ? &surfaces_ : nullptr;
    }

  private:
    std::string_view text_;
    std::span<const SurfaceSpan> surfaces_;
    bool offered_ = false;
};

// The connection's FTS5 interface, through which tokenizers and auxiliary functions are
// registered.
Result<fts5_api*> fts5_api_of(sqlite3* db, Location where = std::source_location::current());

// `parsed`, when given, is looked in before the analyser parses a text.
Result<void> register_fts5_tokenizers(sqlite3* db, std::shared_ptr<const mecab::Analyser> analyser,
                                      std::shared_ptr<const ParsedSurfaces> parsed = nullptr,
                                      Location where = std::source_location::current());

}  // namespace razuvod::rag
