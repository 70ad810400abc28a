#pragma once

#include <cstddef>
#include <string_view>

#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::json {

struct ReadOptions {
    // Refuse an object that holds the same key twice; when false the last member wins.
    bool reject_duplicate_members = true;
    // Deepest nesting of arrays and objects accepted; deeper text is refused before it is
    // built, so no later recursive walk over the tree can exhaust the stack.
    std::size_t max_depth = 128;
};

// Reads one JSON value from `text`, which must hold nothing else but white space.
// Errors carry their position: a syntax error where the reader stopped (a NUL byte is refused
// where it stands, as any other character that starts no token), a duplicate member
// (ReadErrorKind::DuplicateMember, "duplicate field `{key}`") at the opening quote of its
// second occurrence, a nesting too deep at the bracket that exceeds the limit.
ReadResult<Tree> parse(std::string_view text, const ReadOptions& options = {});

}  // namespace razuvod::json
