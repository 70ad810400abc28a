/*
 * Finds phrases that follow themselves several times in a row, and either reports that there is
 * one or cuts each run down to its first copy. White space is taken out before the search, which
 * therefore sees visible characters only. Compression also records where each visible character
 * stood, so that it can map the kept ones back onto the original text; the yes/no test needs no
 * positions. Both try start positions from left to right through the same search class.
 */
#include "util/text_cleaning/consecutive_repeats.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine {
namespace {

// Bounds the work done for each start position. Longer units are tried only when min_unit_len
// itself is larger, because the constructor never lets the upper limit fall below it.
constexpr std::size_t MAX_UNIT_LEN = 32;

// A run of one unit followed by copies of itself: [start, start + unit_len) is the unit,
// [start + unit_len, end) the copies.
struct RepeatRun {
    std::size_t start = 0;
    std::size_t unit_len = 0;
    std::size_t end = 0;
};

// Keeps only a view of the characters it searches, so they must outlive the object and stay
// unchanged.
class RepeatSearch {
  public:
    // Both minimums are raised to 1: a unit of length zero would never move `end` forward in
    // run_at, and zero repeats would divide by zero in the constructor body.
    RepeatSearch(std::u32string_view chars, std::size_t min_unit_len, std::size_t min_repeats)
        : chars_(chars),
          min_unit_len_(std::max<std::size_t>(min_unit_len, 1)),
          min_repeats_(std::max<std::size_t>(min_repeats, 1)) {
        const std::size_t n = chars_.size();
        // A unit longer than n / min_repeats has no room for all its copies. With n = 10 and
        // minimums 2 and 3 the limit is min(10 / 3, 32) = 3, so lengths 2 and 3 are tried.
        max_unit_len_ = std::max(std::min(n / min_repeats_, MAX_UNIT_LEN), min_unit_len_);
    }

    // Too short to hold any run.
    bool too_short() const { return chars_.size() < min_unit_len_ * min_repeats_; }

    // The run starting at `start` with the shortest unit that repeats often enough.
    std::optional<RepeatRun> run_at(std::size_t start) const {
        const std::size_t n = chars_.size();
        // Going from short to long reports the smallest unit: "abababababab" is six copies of
        // "ab", not three of "abab".
        for (std::size_t unit_len = min_unit_len_; unit_len <= max_unit_len_; ++unit_len) {
            // Longer units need even more room, so no later length can fit either.
            if (start + unit_len * min_repeats_ > n) {
                break;
            }
            // Most lengths fail at the first character of the first copy (which exists when
            // at least two copies are needed).
            if (min_repeats_ >= 2 && chars_[start + unit_len] != chars_[start]) {
                continue;
            }
            const std::u32string_view unit = chars_.substr(start, unit_len);
            std::size_t copies = 1;
            std::size_t end = start + unit_len;
            // Goes on past min_repeats so that the run is taken whole. An incomplete copy at the
            // end stays outside: "abababa" with minimums 2 and 3 gives unit_len 2 and end 6.
            while (end + unit_len <= n && chars_.substr(end, unit_len) == unit) {
                ++copies;
                end += unit_len;
            }
            if (copies >= min_repeats_) {
                return RepeatRun{start, unit_len, end};
            }
        }
        return std::nullopt;
    }

  private:
    std::u32string_view chars_;
    std::size_t min_unit_len_;
    std::size_t min_repeats_;
    std::size_t max_unit_len_ = 0;
};

// The non-white-space characters of a text with their positions in it.
struct VisibleChars {
    std::u32string chars;
    std::vector<std::size_t> positions;
};

// Both members grow together: positions[k] is the index in `text` of chars[k], and the positions
// strictly increase.
VisibleChars visible_chars(std::u32string_view text) {
    VisibleChars visible;
    visible.chars.reserve(text.size());
    visible.positions.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!utf8::is_white_space(text[i])) {
            visible.chars.push_back(text[i]);
            visible.positions.push_back(i);
        }
    }
    return visible;
}

std::u32string without_white_space(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char32_t c) { return !utf8::is_white_space(c); });
    return out;
}

bool has_white_space(std::u32string_view text) {
    return std::any_of(text.begin(), text.end(), utf8::is_white_space);
}

}  // namespace

std::u32string compress_consecutive_repeats(std::u32string_view text, std::size_t min_unit_len,
                                            std::size_t min_repeats) {
    const VisibleChars visible = visible_chars(text);
    const RepeatSearch search(visible.chars, min_unit_len, min_repeats);
    if (search.too_short()) {
        return std::u32string(text);
    }

    const std::size_t n = visible.chars.size();
    std::vector<bool> kept(n, true);
    bool dropped_any = false;
    std::size_t p = 0;
    // The scan resumes at the end of a run, so runs never overlap and the first copy of one is
    // never dropped as part of another.
    while (p < n) {
        const std::optional<RepeatRun> run = search.run_at(p);
        if (!run) {
            ++p;
            continue;
        }
        const std::size_t first_copy = run->start + run->unit_len;
        std::fill(kept.begin() + static_cast<std::ptrdiff_t>(first_copy),
                  kept.begin() + static_cast<std::ptrdiff_t>(run->end), false);
        // With min_repeats 1 a run can be the unit alone, with no copies to drop; such runs must
        // not trigger the rebuild, which would lose white space at the edges.
        dropped_any = dropped_any || run->end > first_copy;
        p = run->end;
    }
    if (!dropped_any) {
        return std::u32string(text);
    }

    // Copy each maximal stretch of kept characters as it stood in the text; between two
    // stretches put one space when the text between them held white space.
    std::u32string out;
    out.reserve(text.size());
    std::optional<std::size_t> previous_end;  // text position after the last stretch copied
    std::size_t i = 0;
    while (i < n) {
        if (!kept[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        // Neighbours here are neighbours among the visible characters. The text between
        // positions[i] and positions[j] is copied as a whole, which is how white space inside the
        // stretch survives.
        while (j + 1 < n && kept[j + 1]) {
            ++j;
        }
        const std::size_t from = visible.positions[i];
        const std::size_t to = visible.positions[j] + 1;
        // No stretch precedes the first one, so it gets no space before it. In "ha ha ha!" the
        // kept stretches are "ha" (0 to 2) and "!" (from 8); the gap " ha ha" holds white space,
        // so the result is "ha !".
        if (previous_end && has_white_space(text.substr(*previous_end, from - *previous_end))) {
            out.push_back(U' ');
        }
        out.append(text.substr(from, to - from));
        previous_end = to;
        i = j + 1;
    }
    return out;
}

std::string compress_consecutive_repeats(std::string_view text, std::size_t min_unit_len,
                                         std::size_t min_repeats) {
    return utf8::encode(compress_consecutive_repeats(
        utf8::decode(text, utf8::IllFormed::MaximalSubpart), min_unit_len, min_repeats));
}

bool contains_consecutive_repeat(std::u32string_view text, std::size_t min_unit_len,
                                 std::size_t min_repeats) {
    // Needs a name of its own, because the search only views these characters.
    const std::u32string chars = without_white_space(text);
    const RepeatSearch search(chars, min_unit_len, min_repeats);
    if (search.too_short()) {
        return false;
    }
    for (std::size_t p = 0; p < chars.size(); ++p) {
        // The first run found settles the answer; its extent does not matter here.
        if (search.run_at(p)) {
            return true;
        }
    }
    return false;
}

bool contains_consecutive_repeat(std::string_view text, std::size_t min_unit_len,
                                 std::size_t min_repeats) {
    return contains_consecutive_repeat(utf8::decode(text, utf8::IllFormed::MaximalSubpart),
                                       min_unit_len, min_repeats);
}

}  // namespace razuvod::engine
