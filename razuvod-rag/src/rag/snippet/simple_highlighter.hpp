#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/snippet/snippet_generator.hpp"

namespace razuvod::mecab {
class Analyser;
}

namespace razuvod::rag {

// Cuts a window of the chunk text around the first place the query occurs and marks the query's
// words with <b>…</b>. A query word counts where it is a whole morpheme of the text, not a part
// of a longer one; every piece of the chunk text is HTML-escaped.
class SimpleHighlighter final : public SnippetGenerator {
  public:
    // Bytes of the window before the first match, and from its start to the window's end.
    static constexpr std::size_t BYTES_BEFORE_MATCH = 40;
    static constexpr std::size_t BYTES_FROM_MATCH = 100;
    // The length of a snippet without a match.
    static constexpr std::size_t TRUNCATED_BYTES = 100;

    // Over the process's UniDic analyser; fails when its dictionary cannot be loaded.
    static Result<std::shared_ptr<SimpleHighlighter>> create(
        Location where = std::source_location::current());

    explicit SimpleHighlighter(std::shared_ptr<const mecab::Analyser> analyser)
        : analyser_(std::move(analyser)) {}

    // Fails only when the analyser fails on the text or the query.
    Result<std::string> generate(std::string_view chunk_text, std::string_view query) override;

    // The text when it has at most 100 bytes; else its start up to the first character boundary
    // at or after byte 100, then "...". Not escaped.
    static std::string truncate(std::string_view text);

  private:
    std::shared_ptr<const mecab::Analyser> analyser_;
};

}  // namespace razuvod::rag
