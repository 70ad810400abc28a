/*
 * Turns an embedding model's first output into one unit-length vector per real row of the call.
 * sentence_vectors goes by the number of dimensions: a two-dimensional output is sliced into rows,
 * while a three-dimensional one is sliced per row and averaged by masked_mean over the positions
 * the mask admits. Both branches end in scale_to_unit_length. Rows from real_rows on are not read,
 * so the padding rows of a fixed-shape call yield no vectors.
 */
#include "rag/embedding/sentence_vectors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error_stack/intake.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/vector/unit_length.hpp"

namespace razuvod::rag {
namespace {

// The mean of a row's vectors over its positions with mask 1 (zeros when there is none),
// summed in 64-bit floats in position order.
std::vector<float> masked_mean(std::span<const float> positions, std::span<const std::int64_t> mask,
                               std::size_t dim) {
    std::vector<double> sum(dim, 0.0);
    std::size_t count = 0;
    for (std::size_t p = 0; p < mask.size(); ++p) {
        // Padding positions also have output vectors; counting them would make the mean depend on
        // how far the row was padded.
        if (mask[p] != 1) {
            continue;
        }
        // Positions lie one after another: with dim 384, position 2 covers values 768 to 1151.
        const auto vector = positions.subspan(p * dim, dim);
        for (std::size_t j = 0; j < dim; ++j) {
            sum[j] += vector[j];
        }
        ++count;
    }
    std::vector<float> mean(dim, 0.0F);
    // A row without any mask 1 keeps its zeros, as dividing by a count of 0 would give NaN.
    if (count > 0) {
        for (std::size_t j = 0; j < dim; ++j) {
            mean[j] = static_cast<float>(sum[j] / static_cast<double>(count));
        }
    }
    return mean;
}

}  // namespace

Result<std::vector<std::vector<float>>> sentence_vectors(const ort::Tensor& output,
                                                         const TokenRows& rows,
                                                         std::size_t real_rows,
                                                         std::string_view model_name,
                                                         Location where) {
    const std::span<const float> values =
        RZ_TRY_AT(where, to_error_stack(output.f32_values(), where));
    const std::vector<std::int64_t>& shape = output.shape();
    std::vector<std::vector<float>> vectors;
    vectors.reserve(real_rows);
    if (shape.size() == 2) {
        // The width comes from the number of values: 1536 values over 4 rows give 384 each. Zero
        // rows are handled apart to avoid dividing by zero.
        const std::size_t per_row = rows.rows() == 0 ? 0 : values.size() / rows.rows();
        for (std::size_t i = 0; i < real_rows; ++i) {
            const auto row = values.subspan(i * per_row, per_row);
            scale_to_unit_length(vectors.emplace_back(row.begin(), row.end()));
        }
        return vectors;
    }
    // The slices below are cut by the length of the rows, so the output has to agree with the call
    // in both leading dimensions; otherwise it falls through to the error.
    if (shape.size() == 3 && shape[0] == static_cast<std::int64_t>(rows.rows()) &&
        shape[1] == static_cast<std::int64_t>(rows.length())) {
        const auto dim = static_cast<std::size_t>(shape[2]);
        for (std::size_t i = 0; i < real_rows; ++i) {
            const auto positions = values.subspan(i * rows.length() * dim, rows.length() * dim);
            scale_to_unit_length(
                vectors.emplace_back(masked_mean(positions, rows.row_mask(i), dim)));
        }
        return vectors;
    }
    return fail(RagError::embedder(fmt::format(
                    "The embedding model {} gives a first output of shape {} for rows of shape "
                    "[{}, {}]; it must be [rows, dim] or [rows, length, dim]",
                    model_name, shape, rows.rows(), rows.length())),
                where);
}

}  // namespace razuvod::rag
