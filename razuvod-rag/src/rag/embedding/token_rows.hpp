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

// How the rows of one model call are laid out. A model with a fixed input dimension takes
// exactly `batch` rows of exactly `length` positions, the rows the texts leave free being
// padding rows. A model whose input dimensions are all open takes the real rows only, each
// padded to the longest of them: one short query then costs one short row.
struct CallFraming {
    bool open_shapes = false;
    std::size_t batch = 1;
    std::size_t length = 0;
};

// The matrices of one call over these rows (at most `batch` of them), each cut to the call's
// length; `padding_row` fills the free rows of a fixed-shape call.
TokenRows frame_rows(std::span<const std::vector<std::int64_t>> rows,
                     std::span<const std::int64_t> padding_row, const CallFraming& framing,
                     std::int64_t pad_id);

}  // namespace razuvod::rag
