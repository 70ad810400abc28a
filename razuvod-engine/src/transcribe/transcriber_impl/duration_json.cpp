/*
 * Writes a duration as whole seconds plus the remaining nanoseconds, and describes that record for
 * the type catalogue. The keys and integer widths in write_duration_json and define_duration must
 * be changed together, since nothing here checks one against the other.
 */
#include "transcribe/transcriber_impl/duration_json.hpp"

#include <cstdint>
#include <string_view>

#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view DURATION_TYPE_IDENTITY = "razuvod_json::Duration";
constexpr std::int64_t NANOS_PER_SEC = 1'000'000'000;

json::NamedType define_duration(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "Duration";
    entry.module_path = "razuvod_json";
    entry.location = json::SourceLocation::here();
    entry.body = json::Structure{
        .shape = json::Shape::Record,
        .fields = {json::Field{.name = "secs", .type = json::Primitive::U64},
                   json::Field{.name = "nanos", .type = json::Primitive::U32}},
        .attributes = {},
    };
    return entry;
}

}  // namespace

void write_duration_json(json::Writer& writer, std::chrono::nanoseconds duration) {
    // Clamped before the casts, because a negative count would become a huge unsigned number.
    const std::int64_t total = duration.count() < 0 ? 0 : duration.count();
    // 1,500,000,000 ns gives secs 1 and nanos 500,000,000; the remainder stays below NANOS_PER_SEC
    // and so fits 32 bits.
    writer.begin_object()
        .key("secs")
        .number(static_cast<std::uint64_t>(total / NANOS_PER_SEC))
        .key("nanos")
        .number(static_cast<std::uint32_t>(total % NANOS_PER_SEC))
        .end_object();
}

json::TypeDescription duration_type(json::TypeCatalogue& catalogue) {
    return catalogue.named(DURATION_TYPE_IDENTITY, &define_duration);
}

}  // namespace razuvod::engine
