#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"

namespace razuvod::rag {

// What reading one document may cost. A hostile file of a few kilobytes can otherwise make a
// reader copy the same text, map or page without end.
struct DocumentLimits {
    // Bytes of text the reader gives out (the text-file limit).
    std::uint64_t text_bytes = 64ull * 1024 * 1024;
    // Bytes of decoded content streams, every page together.
    std::uint64_t content_bytes = 256ull * 1024 * 1024;
    // Bytes of decoded font maps, every font together.
    std::uint64_t map_bytes = 64ull * 1024 * 1024;
    // Nesting of arrays and dictionaries in a content stream.
    std::size_t nesting_depth = 64;
    // Operands, array elements and operators of content streams, every page together: what
    // bounds the work of content that compresses well, such as a TJ array of millions of
    // elements. A file's own allowance is scaled to its size (scaled_to_file).
    std::uint64_t content_objects = 100'000'000;
    std::uint64_t content_objects_per_file_byte = 32;
    std::uint64_t content_objects_floor = 4'000'000;

    // These limits for a file of `file_bytes`: content_objects_per_file_byte for each of its
    // bytes, at least content_objects_floor and at most content_objects. Content that
    // compresses a thousandfold thus costs work in proportion to the file, not to the content.
    DocumentLimits scaled_to_file(std::uint64_t file_bytes) const;
};

// A document that passed one of its limits.
//     text   "the document passes its limit of 64 MiB of text"
//     debug  DocumentLimitError { limit: "64 MiB of text" }
class DocumentLimitError final : public ErrorObject {
  public:
    explicit DocumentLimitError(std::string limit) : limit_(std::move(limit)) {}

    // The limit passed, with its unit: "64 MiB of text", "64 levels of nesting",
    // "4000000 operands and operators of content".
    const std::string& limit() const noexcept { return limit_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string limit_;
};

bool is_document_limit_error(const ErrorStack& error);

// The allowances left to one document; one budget serves every page, font and part of it.
class DocumentBudget {
  public:
    explicit DocumentBudget(DocumentLimits limits = {}) : limits_(limits) {}

    const DocumentLimits& limits() const noexcept { return limits_; }

    // Each takes `bytes` from its allowance; past it, the document's error naming the limit.
    Result<void> spend_text(std::uint64_t bytes, Location where = std::source_location::current());
    Result<void> spend_content(std::uint64_t bytes,
                               Location where = std::source_location::current());
    Result<void> spend_map(std::uint64_t bytes, Location where = std::source_location::current());
    Result<void> spend_content_objects(std::uint64_t count,
                                       Location where = std::source_location::current());

    std::uint64_t text_left() const noexcept { return limits_.text_bytes - text_; }
    std::uint64_t content_left() const noexcept { return limits_.content_bytes - content_; }
    std::uint64_t map_left() const noexcept { return limits_.map_bytes - map_; }

    ErrorStack text_exceeded(Location where = std::source_location::current()) const;
    ErrorStack content_exceeded(Location where = std::source_location::current()) const;
    ErrorStack map_exceeded(Location where = std::source_location::current()) const;
    ErrorStack nesting_exceeded(Location where = std::source_location::current()) const;
    ErrorStack content_objects_exceeded(Location where = std::source_location::current()) const;

  private:
    DocumentLimits limits_;
    std::uint64_t text_ = 0;
    std::uint64_t content_ = 0;
    std::uint64_t map_ = 0;
    std::uint64_t content_objects_ = 0;
};

}  // namespace razuvod::rag
