#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::rag {

// Turns texts into vectors of one fixed length. Calls block until the vectors are ready.
class Embedder {
  public:
    // Exactly one vector of dim() floats per text, in input order.
    virtual Result<std::vector<std::vector<float>>> embed(
        std::span<const std::string_view> texts) = 0;
    virtual std::size_t dim() const = 0;
    // The batch size ingestion uses when the configuration sets none.
    virtual std::optional<std::size_t> preferred_batch() const = 0;

    virtual ~Embedder() = default;
};

}  // namespace razuvod::rag
