/*
 * Writes a duration as an object of whole seconds and leftover nanoseconds, and supplies the
 * catalogue's description of that same shape. The two must change together: the key names and
 * integer widths written are the ones described.
 */
#include "json/duration.hpp"

#include <cstdint>
#include <string_view>

#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::json {
namespace {

constexpr std::string_view DURATION_TYPE_IDENTITY = "razuvod_json::Duration";
constexpr std::int64_t NANOS_PER_SEC = 1'000'000'000;

NamedType define_duration(TypeCatalogue& /*catalogue*/) {
    NamedType entry;
    entry.name = "Duration";
    entry.module_path = "razuvod_json";
    entry.location = SourceLocation::here();
    entry.body = Structure{
        .shape = Shape::Record,
        .fields = {Field{.name = "secs", .type = Primitive::U64},
                   Field{.name = "nanos", .type = Primitive::U32}},
        .attributes = {},
    };
    return entry;
}

}  // namespace

void write_duration(Writer& writer, std::chrono::nanoseconds duration) {
    // Clamping comes before the unsigned casts, where a negative count would wrap to a huge
    // number. For 1,500,000,000 ns the object gets secs 1 and nanos 500000000; the remainder is at
    // most 999,999,999, which fits 32 bits.
    const std::int64_t total = duration.count() < 0 ? 0 : duration.count();
    writer.begin_object()
        .key("secs")
        .number(static_cast<std::uint64_t>(total / NANOS_PER_SEC))
        .key("nanos")
        .number(static_cast<std::uint32_t>(total % NANOS_PER_SEC))
        .end_object();
}

TypeDescription duration_type(TypeCatalogue& catalogue) {
    // The identity is the key of the entry, and the definition is passed as a function rather than
    // built here.
    return catalogue.named(DURATION_TYPE_IDENTITY, &define_duration);
}

}  // namespace razuvod::json
