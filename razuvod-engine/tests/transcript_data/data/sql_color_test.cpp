/*
 * Checks a colour of four bytes in its database form, its JSON form and its random creation, along
 * with the conversions to CIELAB and from random bits to a fraction. The random tests are made
 * exact by a scripted source: draw turns a wanted fraction into a raw 64-bit value, repeated lines
 * up such values for several candidates, and the source hands them out in the order hue,
 * saturation, lightness. A candidate uses three draws, so the number taken tells how many
 * candidates were tried.
 */
#include "transcript_data/data/sql_color.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/sqlite_error.hpp"
#include "sqlite/statement.hpp"
#include "transcript_data/data/color_space.hpp"
#include "transcript_data/data/random_source.hpp"

namespace razuvod::engine {
namespace {

// All bits set, which gives the largest fraction that can be drawn, 1 - 2^-52.
constexpr std::uint64_t TOP = ~std::uint64_t{0};

// The 64-bit value whose top 52 bits give `fraction` exactly (a multiple of 2^-52).
constexpr std::uint64_t draw(double fraction) {
    // The factor is 2^52, and the shift moves the result above the 12 low bits that are dropped
    // later. For 0.5 this is 2^51 shifted to 2^63. The fraction must be at least 0 and below 1,
    // since 1.0 would shift its only bit out and give 0.
    return static_cast<std::uint64_t>(fraction * 4503599627370496.0) << 12;
}

// Hands out a fixed list of values; running past its end is a test failure.
class ScriptedSource final : public RandomSource {
  public:
    explicit ScriptedSource(std::vector<std::uint64_t> values) : values_(std::move(values)) {}

    std::uint64_t next_u64() override {
        // Past the end the source records a failure and returns 0 without reading beyond the list,
        // so the code under test can go on and the test still reports its other checks.
        if (taken_ == values_.size()) {
            ADD_FAILURE() << "more than " << values_.size() << " draws";
            return 0;
        }
        return values_[taken_++];
    }

    std::size_t taken() const { return taken_; }

  private:
    std::vector<std::uint64_t> values_;
    std::size_t taken_ = 0;
};

// The draws of `attempts` candidates, each with the same three fractions.
std::vector<std::uint64_t> repeated(std::size_t attempts, double hue, double saturation,
                                    double lightness) {
    std::vector<std::uint64_t> draws;
    for (std::size_t i = 0; i < attempts; ++i) {
        // The order must match the one in which a colour takes its draws: hue, saturation,
        // lightness.
        draws.insert(draws.end(), {draw(hue), draw(saturation), draw(lightness)});
    }
    return draws;
}

SQLColor rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return {r, g, b, a};
}

std::string written(const SQLColor& color) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, color);
    return out;
}

TEST(SQLColorTest, IsStoredAsItsFourBytesAndReadsBackEqual) {
    auto db = sqlite::Connection::open_in_memory();
    ASSERT_TRUE(db);
    // The column has no declared type, so SQLite stores the blob as it is given and converts
    // nothing.
    ASSERT_TRUE(db->execute_batch("CREATE TABLE colors (color)"));
    const SQLColor color = rgba(10, 20, 30, 255);
    const auto bytes = color.to_blob();
    ASSERT_TRUE(db->execute("INSERT INTO colors VALUES (?)", sqlite::Blob{bytes}));

    // hex lets the database show the stored bytes independently of from_sql: 10, 20, 30 and 255
    // appear as 0A, 14, 1E and FF. The second column holds the raw value for the read at index 1.
    auto row = db->prepare("SELECT hex(color), color FROM colors");
    ASSERT_TRUE(row->step().value());
    EXPECT_EQ(row->text_at(0).value(), "0A141EFF");
    auto read = SQLColor::from_sql(*row, 1);
    ASSERT_TRUE(read) << read.error().debug_string();
    EXPECT_EQ(*read, color);
}

TEST(SQLColorTest, ReadsTheFirstFourBytesOfABlobAndRefusesAnythingElse) {
    // A blob of the wrong length and a value of the wrong type fail with different kinds. The
    // integer 4294967295 would fit in four bytes, yet it is refused because only blobs are
    // accepted. Bytes after the fourth are ignored.
    const struct {
        std::string value;  // an SQL literal
        std::optional<SQLColor> color;
        // Rows with a colour leave this value-initialised, and it is not looked at for them.
        sqlite::SqliteError::Kind error;
        std::string message;
    } cases[] = {
        {"x'0A141EFF'", rgba(10, 20, 30), {}, ""},
        {"x'0A141EFF0102'", rgba(10, 20, 30), {}, ""},
        {"x'0A141E'", std::nullopt, sqlite::SqliteError::Kind::ConversionFailure,
         "Conversion error from type Blob at index: 0, a colour needs 4 bytes, found 3"},
        {"x''", std::nullopt, sqlite::SqliteError::Kind::ConversionFailure,
         "Conversion error from type Blob at index: 0, a colour needs 4 bytes, found 0"},
        {"NULL", std::nullopt, sqlite::SqliteError::Kind::InvalidColumnType,
         "Invalid column type Null at index: 0, name: color"},
        {"'0A141EFF'", std::nullopt, sqlite::SqliteError::Kind::InvalidColumnType,
         "Invalid column type Text at index: 0, name: color"},
        {"4294967295", std::nullopt, sqlite::SqliteError::Kind::InvalidColumnType,
         "Invalid column type Integer at index: 0, name: color"},
    };
    auto db = sqlite::Connection::open_in_memory();
    ASSERT_TRUE(db);
    for (const auto& c : cases) {
        // The literal is selected directly, so no table is needed. The alias matters, because the
        // type errors quote the column name as color.
        auto row = db->prepare("SELECT " + c.value + " AS color");
        ASSERT_TRUE(row->step().value()) << c.value;
        auto read = SQLColor::from_sql(*row, 0);
        if (c.color) {
            ASSERT_TRUE(read) << c.value << ": " << read.error().debug_string();
            EXPECT_EQ(*read, *c.color) << c.value;
            continue;
        }
        ASSERT_FALSE(read) << c.value;
        const auto* error = downcast<sqlite::SqliteError>(read.error().error());
        // The test stops here on another error type, since the pointer is used on the next lines.
        ASSERT_NE(error, nullptr) << read.error().debug_string();
        EXPECT_EQ(error->kind(), c.error) << c.value;
        EXPECT_EQ(error->message(), c.message);
    }
}

TEST(SQLColorTest, JsonIsWrittenAsTheObjectAndReadAsTheObjectOrAnArray) {
    // Writing uses the fixed order r, g, b, a. Reading takes the keys in any order and skips
    // unknown ones, but it does not fill in a missing alpha.
    EXPECT_EQ(written(rgba(10, 20, 30, 255)), R"({"r":10,"g":20,"b":30,"a":255})");

    const struct {
        std::string text;
        std::optional<SQLColor> color;
        std::string error;
    } cases[] = {
        {R"({"a":255,"b":30,"g":20,"r":10})", rgba(10, 20, 30, 255), ""},
        {R"({"r":0,"g":0,"b":0,"a":0,"name":"x"})", rgba(0, 0, 0, 0), ""},
        {"[10,20,30,255]", rgba(10, 20, 30, 255), ""},
        {R"({"r":10,"g":20,"b":30})", std::nullopt, "missing field `a`"},
        {R"({"r":256,"g":20,"b":30,"a":255})", std::nullopt,
         "invalid value: integer `256`, expected u8"},
        {R"({"r":-1,"g":20,"b":30,"a":255})", std::nullopt,
         "invalid value: integer `-1`, expected u8"},
        {R"({"r":1.5,"g":20,"b":30,"a":255})", std::nullopt,
         "invalid type: floating point `1.5`, expected u8"},
        {"[10,20,30]", std::nullopt, "invalid length 3, expected struct SQLColor with 4 elements"},
        {"[10,20,30,255,0]", std::nullopt, "invalid length 5, expected fewer elements in array"},
        {R"("#0A141E")", std::nullopt,
         R"(invalid type: string "#0A141E", expected struct SQLColor)"},
    };
    for (const auto& c : cases) {
        // All the texts are valid JSON, so parsing must succeed even for the refused rows. The
        // expected error comes from turning the tree into a colour.
        auto tree = json::parse(c.text);
        ASSERT_TRUE(tree) << c.text;
        auto read = json::read<SQLColor>(*tree);
        if (c.color) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message;
            EXPECT_EQ(*read, *c.color) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().message, c.error) << c.text;
        }
    }
}

TEST(ColorSpaceTest, CielabOfReferenceColours) {
    const struct {
        Rgb rgb;
        double l, a, b;
    } cases[] = {
        {{255, 255, 255}, 100.0000, 0.0053, -0.0104},
        {{255, 0, 0}, 53.2329, 80.1093, 67.2201},
        {{0, 0, 0}, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const Lab lab = rgb_to_lab(c.rgb);
        // The reference values have four decimals, and 5e-5 is half a unit in the last of them.
        // White is not exactly neutral here: its a and b are 0.0053 and -0.0104.
        EXPECT_NEAR(lab.l, c.l, 5e-5);
        EXPECT_NEAR(lab.a, c.a, 5e-5);
        EXPECT_NEAR(lab.b, c.b, 5e-5);
    }
    // Black is at the origin, so the distance is the length of white's own vector. Its small a and
    // b change the 100 by less than a millionth, well within the tolerance.
    EXPECT_NEAR(cie76_distance(rgb_to_lab({255, 255, 255}), rgb_to_lab({0, 0, 0})), 100.0, 1e-3);
}

TEST(SQLColorTest, RandomTurnsItsThreeDrawsIntoAnOpaqueHslColour) {
    // One hue per 60-degree sector and their edges; saturation and lightness at both ends.
    const struct {
        std::uint64_t hue, saturation, lightness;
        SQLColor color;
    } cases[] = {
        {draw(0), draw(0), draw(0), rgba(163, 40, 40)},
        {draw(0.125), draw(0.75), draw(0.25), rgba(218, 166, 11)},
        {draw(0.25), TOP, TOP, rgba(152, 255, 50)},
        {draw(0.4375), draw(0.25), draw(0.875), rgba(70, 222, 165)},
        {draw(0.5), draw(0.5), draw(0.5), rgba(25, 229, 229)},
        {draw(0.625), draw(0), TOP, rgba(91, 122, 214)},
        {draw(0.75), draw(0.3125), draw(0.5), rgba(127, 35, 219)},
        {draw(0.875), draw(0.9375), draw(0.0625), rgba(207, 2, 156)},
        {TOP, TOP, TOP, rgba(255, 50, 51)},
    };
    for (const auto& c : cases) {
        ScriptedSource source({c.hue, c.saturation, c.lightness});
        EXPECT_EQ(SQLColor::random(source), c.color) << std::hex << c.hue;
        // The count of three must hold for any colour, as the tests below place the next candidate
        // at the fourth value of their scripts.
        EXPECT_EQ(source.taken(), 3U);
    }
}

TEST(SQLColorTest, RandomFarFromNothingIsRandom) {
    ScriptedSource source({draw(0.5), draw(0.5), draw(0.5)});
    // With no used colours there is nothing to keep away from, so the first candidate is returned
    // after its three draws.
    EXPECT_EQ(SQLColor::random_far_from({}, source), rgba(25, 229, 229));
    EXPECT_EQ(source.taken(), 3U);
}

TEST(SQLColorTest, TheFirstCandidateAtLeast36AwayIsTakenAtOnce) {
    // The first candidate is (163, 40, 40); the second (25, 229, 229).
    std::vector<std::uint64_t> draws = repeated(1, 0, 0, 0);
    // The script holds both candidates one after the other, and the two sources below each start
    // from its beginning.
    const auto second = repeated(1, 0.5, 0.5, 0.5);
    draws.insert(draws.end(), second.begin(), second.end());

    // 36.33 away from the first candidate: taken, after three draws. The used colour's alpha
    // does not count.
    ScriptedSource far(draws);
    const SQLColor far_used[] = {rgba(163, 40, 100, 0)};
    EXPECT_EQ(SQLColor::random_far_from(far_used, far), rgba(163, 40, 40));
    EXPECT_EQ(far.taken(), 3U);

    // 35.73 away: not enough, the next candidate is drawn.
    ScriptedSource near(draws);
    // Compared with the used colour above, only blue changes, from 100 to 99. That single step
    // brings the distance below 36, so the pair of checks pins the limit from both sides.
    const SQLColor near_used[] = {rgba(163, 40, 99)};
    EXPECT_EQ(SQLColor::random_far_from(near_used, near), rgba(25, 229, 229));
    // Six draws are two candidates: the search stops at the second and does not go on to its last
    // attempt.
    EXPECT_EQ(near.taken(), 6U);
}

TEST(SQLColorTest, WhenNoCandidateGets36AwayTheBestOfExactly64IsTaken) {
    // Candidate i has hue i/64 at saturation 0.8 and lightness 0.5. The palette is an RGB grid
    // of step 32, which no candidate gets 36 away from, plus every candidate but the 40th: that
    // one alone is not at distance 0.
    std::vector<std::uint64_t> draws;
    std::vector<SQLColor> candidates;
    for (int i = 0; i < SQLColor::MAX_ATTEMPTS; ++i) {
        // A hue of i/64 is a multiple of 2^-52, so draw gives it exactly and the candidates do not
        // depend on rounding.
        const std::vector<std::uint64_t> one = {draw(i / 64.0), draw(0.5), draw(0.5)};
        draws.insert(draws.end(), one.begin(), one.end());
        // A source of its own turns the three draws into the colour that the search will later get
        // from the same values, so the test need not work out the colours by itself.
        ScriptedSource single(one);
        candidates.push_back(SQLColor::random(single));
    }
    std::vector<SQLColor> palette;
    // The counters are int because an 8-bit one would wrap from 224 to 0 and never reach 256. Each
    // channel takes the 8 values from 0 to 224, which makes 512 grid colours.
    for (int r = 0; r < 256; r += 32) {
        for (int g = 0; g < 256; g += 32) {
            for (int b = 0; b < 256; b += 32) {
                palette.push_back(rgba(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                       static_cast<std::uint8_t>(b)));
            }
        }
    }
    for (int i = 0; i < SQLColor::MAX_ATTEMPTS; ++i) {
        // Index 39 is the 40th candidate. It alone keeps a distance above 0 to the palette, so it
        // must win although it stays below 36 and others come after it.
        if (i != 39) {
            palette.push_back(candidates[static_cast<std::size_t>(i)]);
        }
    }

    ScriptedSource source(draws);
    EXPECT_EQ(SQLColor::random_far_from(palette, source), candidates[39]);
    // All 64 attempts are used, 192 draws in total. The search must not stop when it meets the
    // best candidate, because it cannot know that no later one is better.
    EXPECT_EQ(source.taken(), 3U * SQLColor::MAX_ATTEMPTS);
}

TEST(SQLColorTest, OnEqualDistancesTheEarliestCandidateIsKept) {
    // Every candidate is itself a used colour: all at distance 0. The first differs from the
    // other 63.
    std::vector<std::uint64_t> draws = repeated(1, 0.5, 0.5, 0.5);
    const auto rest = repeated(SQLColor::MAX_ATTEMPTS - 1, 0, 0, 0);
    draws.insert(draws.end(), rest.begin(), rest.end());
    // Both colours that the script can produce are in use, so no candidate gets ahead of another.
    const SQLColor used[] = {rgba(163, 40, 40), rgba(25, 229, 229)};

    ScriptedSource source(draws);
    // A later candidate replaces the kept one only if it is farther away. If equal distances
    // replaced it too, the result would be (163, 40, 40).
    EXPECT_EQ(SQLColor::random_far_from(used, source), rgba(25, 229, 229));
    EXPECT_EQ(source.taken(), draws.size());
}

TEST(RandomSourceTest, TheTop52BitsMakeAFractionBelowOne) {
    EXPECT_EQ(unit_interval(0), 0.0);
    EXPECT_EQ(unit_interval(0xFFF), 0.0);  // the low 12 bits are dropped
    // The top 52 bits of 2^63 are 2^51, and 2^51 / 2^52 = 0.5.
    EXPECT_EQ(unit_interval(std::uint64_t{1} << 63), 0.5);
    // The largest input gives (2^52 - 1) / 2^52, so 1.0 is never reached and a range scaled by the
    // fraction keeps its upper end open.
    EXPECT_EQ(unit_interval(TOP), 1.0 - 0x1p-52);
}

}  // namespace
}  // namespace razuvod::engine
