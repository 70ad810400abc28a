#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace razuvod::engine {

// Sentence-level steps. A sentence ends after a line feed, ! ? 。 ！ or ？ (the full stop and
// 、 do not end one).

// Splits after each terminator, the terminator staying with its sentence. Closed sentences
// are kept as they are, even when they hold only white space and the terminator; an
// unterminated rest becomes the last sentence only when it is not blank.
std::vector<std::string> split_sentences(std::string_view text);
// The sentences as views into `text`.
std::vector<std::u32string_view> split_sentences(std::u32string_view text);

// The key under which sentences count as the same: the text without any white space and
// without the marks 。 、 ！ ？ ! ? … . at its end.
std::string normalize_sentence_key(std::string_view text);
std::u32string normalize_sentence_key(std::u32string_view text);

// What remove_repeated_sentences does with a sentence that occurs more than once.
enum class RepeatedSentences {
    KeepFirst,  // keep its first occurrence
    DropAll,    // leave out every occurrence
};

// Leaves out repeated sentences: those whose key has at least `min_key_chars` characters and
// occurs two or more times. The other sentences are kept unchanged and in order.
std::string remove_repeated_sentences(std::string_view text, std::size_t min_key_chars,
                                      RepeatedSentences repeated);
std::u32string remove_repeated_sentences(std::u32string_view text, std::size_t min_key_chars,
                                         RepeatedSentences repeated);

// Drops the sentences at the end of `prev` whose keys the key of `current` contains (and
// blank ones), so context handed on with `current` does not end with what `current` already
// says. Returns `prev` unchanged when either text is blank.
std::string trim_prev_tail_if_contained_in_current(std::string_view prev, std::string_view current);
std::u32string trim_prev_tail_if_contained_in_current(std::u32string_view prev,
                                                      std::u32string_view current);

}  // namespace razuvod::engine
