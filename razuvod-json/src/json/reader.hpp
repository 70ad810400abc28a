#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::json {

struct ReadOptions {
    // Refuse an object that holds the same key twice; when false the last member wins.
    bool reject_duplicate_members = true;
    // The keys of the root object's members whose values are maps rather than records: a key
    // repeated directly inside such a map keeps the later member even when repeats are refused.
    std::span<const std::string_view> root_maps = {};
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

// A tree parsed from text together with the offset at which each of its values starts, so an
// error that a reader of the tree reports about a value (ReadError::value) gets its place in the
// text. The text must outlive it.
class LocatedTree {
  public:
    LocatedTree(LocatedTree&&) noexcept;
    LocatedTree& operator=(LocatedTree&&) noexcept;
    ~LocatedTree();

    const Tree& root() const { return *root_; }

    // Sets the error's position to where its value starts, when the value is one of this tree's.
    void locate(ReadError& error) const;

  private:
    friend ReadResult<LocatedTree> parse_located(std::string_view text, const ReadOptions& options);
    explicit LocatedTree(std::string_view text);

    std::string_view text_;
    // On the heap, so the root keeps its address (the key of its offset) when this moves.
    std::unique_ptr<Tree> root_;
    std::unordered_map<const Tree*, std::size_t> offsets_;
};

// As parse(), keeping the start offset of every value.
ReadResult<LocatedTree> parse_located(std::string_view text, const ReadOptions& options = {});

}  // namespace razuvod::json
