/*
 * Counts what reading one document has used up and turns an overrun into an error naming the limit
 * passed. The spend methods share one check, which charges a counter only when the whole amount
 * fits, so a refused charge leaves the counter as it was. The error builders can also be called
 * directly, which is how a caller that tracks nesting itself reports too deep a level. Scaling
 * returns a changed copy of the limits and must come before the budget is built, since a budget
 * keeps its own copy.
 */
#include "rag/ingest/document_budget.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace razuvod::rag {
namespace {

// Whole mebibytes are printed as such and other amounts in bytes, so the message never rounds a
// limit: 67108864 gives "64 MiB of text", 1000 gives "1000 bytes of text".
std::string mebibytes(std::uint64_t bytes, std::string_view of) {
    constexpr std::uint64_t MIB = 1024 * 1024;
    return bytes % MIB == 0 ? fmt::format("{} MiB of {}", bytes / MIB, of)
                            : fmt::format("{} bytes of {}", bytes, of);
}

ErrorStack exceeded(std::string limit, Location where) {
    return ErrorStack::create(DocumentLimitError(std::move(limit)), where);
}

// Takes `bytes` from `spent` when they fit under `limit`.
bool take(std::uint64_t& spent, std::uint64_t limit, std::uint64_t bytes) {
    // Comparing with the remainder cannot wrap, as `spent + bytes` could for a huge `bytes`. The
    // subtraction relies on `spent` never passing `limit`, which this check maintains: with limit
    // 10 and 7 spent, 3 fits and 4 is refused.
    if (bytes > limit - spent) {
        return false;
    }
    spent += bytes;
    return true;
}

}  // namespace

DocumentLimits DocumentLimits::scaled_to_file(std::uint64_t file_bytes) const {
    DocumentLimits scaled = *this;
    // Dividing first detects a product that would pass the ceiling or overflow, and the max avoids
    // dividing by zero. With the defaults, 1,000,000 bytes give 32,000,000 objects, and anything
    // above 3,125,000 bytes gives the full 100,000,000.
    const std::uint64_t proportional =
        file_bytes > content_objects / std::max<std::uint64_t>(content_objects_per_file_byte, 1)
            ? content_objects
            : file_bytes * content_objects_per_file_byte;
    // The ceiling is applied last, so it wins over a floor set above it. By default a 10,000-byte
    // file works out at 320,000 and is raised to 4,000,000.
    scaled.content_objects =
        std::min(content_objects, std::max(content_objects_floor, proportional));
    return scaled;
}

void DocumentLimitError::write_text(std::string& out) const {
    out += "the document passes its limit of ";
    out += limit_;
}

void DocumentLimitError::write_debug(std::string& out) const {
    out += "DocumentLimitError { limit: ";
    write_quoted(out, limit_);
    out += " }";
}

bool is_document_limit_error(const ErrorStack& error) {
    return downcast<DocumentLimitError>(error.error()) != nullptr;
}

Result<void> DocumentBudget::spend_text(std::uint64_t bytes, Location where) {
    if (!take(text_, limits_.text_bytes, bytes)) {
        return std::unexpected(text_exceeded(where));
    }
    return {};
}

Result<void> DocumentBudget::spend_content(std::uint64_t bytes, Location where) {
    if (!take(content_, limits_.content_bytes, bytes)) {
        return std::unexpected(content_exceeded(where));
    }
    return {};
}

Result<void> DocumentBudget::spend_map(std::uint64_t bytes, Location where) {
    if (!take(map_, limits_.map_bytes, bytes)) {
        return std::unexpected(map_exceeded(where));
    }
    return {};
}

Result<void> DocumentBudget::spend_content_objects(std::uint64_t count, Location where) {
    if (!take(content_objects_, limits_.content_objects, count)) {
        return std::unexpected(content_objects_exceeded(where));
    }
    return {};
}

ErrorStack DocumentBudget::text_exceeded(Location where) const {
    return exceeded(mebibytes(limits_.text_bytes, "text"), where);
}

ErrorStack DocumentBudget::content_exceeded(Location where) const {
    return exceeded(mebibytes(limits_.content_bytes, "decoded content"), where);
}

ErrorStack DocumentBudget::map_exceeded(Location where) const {
    return exceeded(mebibytes(limits_.map_bytes, "decoded font maps"), where);
}

ErrorStack DocumentBudget::nesting_exceeded(Location where) const {
    return exceeded(fmt::format("{} levels of nesting", limits_.nesting_depth), where);
}

ErrorStack DocumentBudget::content_objects_exceeded(Location where) const {
    return exceeded(fmt::format("{} operands and operators of content", limits_.content_objects),
                    where);
}

}  // namespace razuvod::rag
