#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::engine {

// Why a set of points could not be clustered.
class HdbscanError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t {
        // A minimum cluster size below 2 or a minimum sample count of 0 (value: the size or count).
        InvalidParameter,
        // Fewer points than the minimum sample count (value: the number of points).
        TooFewPoints,
        // A point whose length differs from the first point's (value: its index).
        RaggedPoints,
        // A point holding a NaN or an infinity (value: its index).
        NonFiniteValue,
    };

    HdbscanError(Kind kind, std::size_t value) : kind_(kind), value_(value) {}

    Kind kind() const noexcept { return kind_; }
    std::size_t value() const noexcept { return value_; }

    void write_text(std::string& out) const override;
    // HdbscanError { kind: NonFiniteValue, value: 4 }
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
    std::size_t value_;
};

}  // namespace razuvod::engine
