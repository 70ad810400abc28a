/*
 * Builds the rectangular id and mask matrices that a model call takes. frame_rows picks the matrix
 * size from the framing and then fills it through TokenRows::append, which cuts or pads each row
 * to one length. Ids and mask grow in step, so a row index finds matching slices in both.
 */
#include "rag/embedding/token_rows.hpp"

#include <algorithm>

namespace razuvod::rag {

TokenRows::TokenRows(std::size_t rows, std::size_t length, std::int64_t pad_id)
    : length_(length), pad_id_(pad_id) {
    ids_.reserve(rows * length);
    mask_.reserve(rows * length);
}

void TokenRows::append(std::span<const std::int64_t> ids) {
    const std::size_t kept = std::min(ids.size(), length_);
    ids_.insert(ids_.end(), ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept));
    mask_.insert(mask_.end(), kept, 1);
    // With length 8 and 5 ids, 3 padding ids and 3 zeros in the mask complete the row; a row of 8
    // or more ids adds none.
    ids_.insert(ids_.end(), length_ - kept, pad_id_);
    mask_.insert(mask_.end(), length_ - kept, 0);
    ++rows_;
}

std::span<const std::int64_t> TokenRows::row_ids(std::size_t row) const {
    return std::span(ids_).subspan(row * length_, length_);
}

std::span<const std::int64_t> TokenRows::row_mask(std::size_t row) const {
    return std::span(mask_).subspan(row * length_, length_);
}

TokenRows frame_rows(std::span<const std::vector<std::int64_t>> rows,
                     std::span<const std::int64_t> padding_row, const CallFraming& framing,
                     std::int64_t pad_id) {
    if (framing.open_shapes) {
        std::size_t longest = 0;
        for (const std::vector<std::int64_t>& row : rows) {
            longest = std::max(longest, row.size());
        }
        // Rows of 5 and 9 ids under a length limit of 8 make a matrix 8 wide, and the longer one
        // loses its last id.
        TokenRows framed(rows.size(), std::min(longest, framing.length), pad_id);
        for (const std::vector<std::int64_t>& row : rows) {
            framed.append(row);
        }
        return framed;
    }
    TokenRows framed(framing.batch, framing.length, pad_id);
    for (const std::vector<std::int64_t>& row : rows) {
        framed.append(row);
    }
    // Three texts in a batch of 8 leave five rows to fill here.
    for (std::size_t i = rows.size(); i < framing.batch; ++i) {
        framed.append(padding_row);
    }
    return framed;
}

}  // namespace razuvod::rag
