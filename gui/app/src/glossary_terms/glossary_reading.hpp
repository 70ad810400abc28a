#pragma once

// The katakana reading proposed for a glossary term: the base pronunciations of the UniDic
// words the surface segments into.

#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "error_stack/result.hpp"
#include "mecab/analyser.hpp"

namespace razuvod::app::glossary {

// The dictionary the readings come from, loaded on the first reading and shared by all later
// ones; a failed load is final, every reading then fails with DictionaryNotAvailable.
class ReadingDictionary {
  public:
    using Loader = std::function<Result<std::shared_ptr<const mecab::Analyser>>()>;

    explicit ReadingDictionary(Loader load) : load_(std::move(load)) {}

    // The process's dictionary: the UniDic analyser the whole application shares.
    static ReadingDictionary& process();

    // The base pronunciations (the 12th feature column) of the surface's words, joined; words
    // with fewer columns or an empty one ("*") add nothing. Neither the input nor the output is
    // normalised.
    Result<std::string> reading(std::string_view surface,
                                Location where = std::source_location::current());

  private:
    Loader load_;
    std::once_flag loaded_;
    std::shared_ptr<const mecab::Analyser> analyser_;
};

}  // namespace razuvod::app::glossary

namespace razuvod::app::commands::bodies {

CommandResult<Text> transcript_generate_reading_for_glossary_term(Text surface);

}  // namespace razuvod::app::commands::bodies
