/*
 * Appends either rendering of a MeCab failure to the caller's string, leaving what that string
 * already holds in place.
 */
#include "mecab/mecab_error.hpp"

#include <iterator>

#include <fmt/format.h>

namespace razuvod::mecab {

void MecabError::write_text(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "MeCab dictionary {}: {}", folder_, message_);
}

void MecabError::write_debug(std::string& out) const {
    // Doubled braces make fmt print a single literal brace.
    fmt::format_to(std::back_inserter(out), "MecabError {{ folder: \"{}\", message: \"{}\" }}",
                   folder_, message_);
}

}  // namespace razuvod::mecab
