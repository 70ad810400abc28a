#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace razuvod::rag {

// The id and attention-mask matrices of one model call, row-major: every row holds exactly
// `length` positions.
class TokenRows {
  public:
    TokenRows(std::size_t rows, std::size_t length, std::int64_t pad_id);

    // Appends a row of these ids with mask 1, filled up with the padding id (mask 0) or cut to
    // the row length.
    void append(std::span<const std::int64_t> ids);

    std::size_t rows() const noexcept { return rows_; }
    std::size_t length() const noexcept { return length_; }
    const std::vector<std::int64_t>& ids() const noexcept { return ids_; }
    const std::vector<std::int64_t>& mask() const noexcept { return mask_; }
    std::span<const std::int64_t> row_ids(std::size_t row) const;
    std::span<const std::int64_t> row_mask(std::size_t row) const;

  private:
    std::size_t length_;
    std::size_t rows_ = 0;
    std::int64_t pad_id_;
    std::vector<std::int64_t> ids_;
    std::vector<std::int64_t> mask_;
};

}  // namespace razuvod::rag
