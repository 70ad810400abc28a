/*
 * Builds a reading by segmenting the surface and joining one feature column of its words. The
 * analyser is loaded behind a once flag on first use, then kept for the object's life; the command
 * goes through the one process-wide dictionary.
 */
#include "glossary_terms/glossary_reading.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "log/log.hpp"

namespace razuvod::app::glossary {
namespace {

// UniDic's base pronunciation column.
constexpr std::size_t BASE_PRONUNCIATION = 11;
// How MeCab's compiled dictionaries write an empty column (a symbol's pronunciation).
constexpr std::string_view EMPTY_COLUMN = "*";

constexpr std::string_view TARGET = "razuvod_lib::glossary_terms";

}  // namespace

ReadingDictionary& ReadingDictionary::process() {
    // Constructing it loads nothing; the loader is only stored until the first reading.
    static ReadingDictionary dictionary([] { return mecab::Analyser::unidic(); });
    return dictionary;
}

Result<std::string> ReadingDictionary::reading(std::string_view surface, Location where) {
    // Concurrent first callers wait here for one load. A failed result still completes the call
    // and sets the flag, so the failure is logged once and not tried again.
    std::call_once(loaded_, [this] {
        Result<std::shared_ptr<const mecab::Analyser>> loaded = load_();
        if (loaded) {
            analyser_ = std::move(*loaded);
        } else {
            RZ_ERROR(TARGET, "Failed to load the reading dictionary: {}",
                     loaded.error().debug_string());
        }
    });
    if (!analyser_) {
        return fail(Error::dictionary_not_available(), where);
    }
    const std::vector<mecab::Morpheme> words = RZ_TRY_AT(where, analyser_->segment(surface));
    std::string reading;
    for (const mecab::Morpheme& word : words) {
        // The size test must come first: index 11 exists only with 12 or more columns.
        if (word.features.size() > BASE_PRONUNCIATION &&
            word.features[BASE_PRONUNCIATION] != EMPTY_COLUMN) {
            reading += word.features[BASE_PRONUNCIATION];
        }
    }
    return reading;
}

}  // namespace razuvod::app::glossary

namespace razuvod::app::commands::bodies {

CommandResult<Text> transcript_generate_reading_for_glossary_term(Text surface) {
    return process_result_sync(
        [&] { return glossary::ReadingDictionary::process().reading(surface); });
}

}  // namespace razuvod::app::commands::bodies
