#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "ort/tensor.hpp"
#include "rag/embedding/token_rows.hpp"

namespace razuvod::rag {

// The unit-length vectors of the first `real_rows` rows of a call, read from the embedding
// model's first output. A two-dimensional output holds one pooled vector per row. A
// three-dimensional one, [rows, length, dim], holds one vector per position; a row's vector is
// then the mean over the positions whose attention mask is 1. Any other output fails with an
// error naming the model.
Result<std::vector<std::vector<float>>> sentence_vectors(
    const ort::Tensor& output, const TokenRows& rows, std::size_t real_rows,
    std::string_view model_name, Location where = std::source_location::current());

}  // namespace razuvod::rag
