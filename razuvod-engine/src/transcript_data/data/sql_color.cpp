/*
 * Reads display colours from database rows, converts them to and from JSON, and picks random ones.
 * A pick draws hue, saturation and lightness from a random source and converts them to RGB bytes.
 * The distance-aware pick repeats this, comparing each candidate in CIELAB with the colours
 * already used, and stops at the first that is far enough away.
 */
#include "transcript_data/data/sql_color.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "error_stack/intake.hpp"
#include "json/record_form.hpp"
#include "sqlite/sqlite_error.hpp"
#include "sqlite/statement.hpp"
#include "transcript_data/data/color_space.hpp"
#include "transcript_data/data/module_paths.hpp"
#include "transcript_data/data/random_source.hpp"

namespace razuvod::engine {
namespace {

// The rename rule is switched off, so the keys are the member names as they stand. The same form
// serves writing, reading and the type definition.
constexpr auto SQL_COLOR_FORM =
    json::record_form<SQLColor>({.name = "SQLColor",
                                 .module_path = EMBEDDING_STORE_MODULE,
                                 .docs = " SQLite に保存可能な RGBA カラー値を表します。",
                                 .field_keys = json::RenameRule::None},
                                json::field("r", &SQLColor::r, " 赤チャンネル (0–255)"),
                                json::field("g", &SQLColor::g, " 緑チャンネル (0–255)"),
                                json::field("b", &SQLColor::b, " 青チャンネル (0–255)"),
                                json::field("a", &SQLColor::a, " 不透明度チャンネル (0–255)"));

// Opacity is dropped here, so two colours that differ only in it have distance 0.
Lab lab_of(const SQLColor& color) {
    return rgb_to_lab({color.r, color.g, color.b});
}

// The distance from the candidate to the nearest used colour.
double nearest_distance(const SQLColor& candidate, std::span<const Lab> used) {
    const Lab lab = lab_of(candidate);
    // Infinity is the neutral start for a minimum; an empty list would return it unchanged, but
    // the caller deals with that case before measuring.
    double nearest = std::numeric_limits<double>::infinity();
    for (const Lab& other : used) {
        nearest = std::min(nearest, cie76_distance(lab, other));
    }
    return nearest;
}

}  // namespace

Result<SQLColor> SQLColor::from_sql(const sqlite::Statement& row, int column, Location where) {
    const std::string_view type = row.column_type_name(column);
    // The storage class is checked before the bytes are fetched, so a wrong type is reported with
    // the column's name and actual type.
    if (type != "Blob") {
        return std::unexpected(
            to_error_stack(sqlite::SqliteError::invalid_column_type(column, row.column_name(column),
                                                                    std::string(type)),
                           where));
    }
    const std::vector<std::uint8_t> bytes = RZ_TRY(row.blob_at(column, where));
    // This check must precede the indexing below. Bytes after the fourth are ignored, while a
    // 3-byte value fails with "a colour needs 4 bytes, found 3".
    if (bytes.size() < 4) {
        return std::unexpected(to_error_stack(
            sqlite::SqliteError::conversion_failure(
                column, "Blob", "a colour needs 4 bytes, found " + std::to_string(bytes.size())),
            where));
    }
    return SQLColor{bytes[0], bytes[1], bytes[2], bytes[3]};
}

void write_json(json::Writer& writer, const SQLColor& color) {
    json::write_record<SQL_COLOR_FORM>(writer, color);
}

json::ReadResult<SQLColor> read_json(const json::Tree& value, json::As<SQLColor>) {
    return json::read_record<SQL_COLOR_FORM>(value);
}

json::TypeDescription SQLColor::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SQL_COLOR_FORM>(catalogue);
}

SQLColor SQLColor::random() {
    return random(thread_random_source());
}

SQLColor SQLColor::random(RandomSource& source) {
    // Three separate statements: the draws must be taken in this order.
    const double hue = 360.0 * unit_interval(source.next_u64());
    // With all three draws at 0, the hue is 0, saturation 0.6 and lightness 0.4, which converts to
    // the bytes 163, 40, 40.
    const double saturation = 0.6 + 0.4 * unit_interval(source.next_u64());
    const double lightness = 0.4 + 0.19999999999999996 * unit_interval(source.next_u64());
    const Rgb rgb = hsl_to_rgb(hue, saturation, lightness);
    return {rgb.r, rgb.g, rgb.b, 255};
}

SQLColor SQLColor::random_far_from(std::span<const SQLColor> used) {
    return random_far_from(used, thread_random_source());
}

SQLColor SQLColor::random_far_from(std::span<const SQLColor> used, RandomSource& source) {
    if (used.empty()) {
        return random(source);
    }
    std::vector<Lab> used_labs;
    used_labs.reserve(used.size());
    // The used colours are converted once up front, as they stay the same for every attempt.
    std::ranges::transform(used, std::back_inserter(used_labs), lab_of);

    SQLColor best;
    double best_distance = 0.0;
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        const SQLColor candidate = random(source);
        const double distance = nearest_distance(candidate, used_labs);
        if (distance >= MIN_DISTANCE) {
            return candidate;
        }
        // The first draw is taken even at distance 0, so the fallback is a real opaque colour and
        // not the default with all bytes zero. The strict comparison keeps the earlier draw on a
        // tie.
        if (attempt == 0 || distance > best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace razuvod::engine
