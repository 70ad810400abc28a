#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ort/ort_error.hpp"

struct OrtValue;

namespace razuvod::ort {

class Session;

// The element types this layer creates and reads.
enum class ElementType { Float32, Int64, Other };

// An owned ONNX Runtime value: an input made from a copy of the caller's data, or an output of
// a run. Move-only; reading gives views that live as long as the tensor.
class Tensor {
  public:
    // A tensor of the given shape holding a copy of the values, which must number the product
    // of the dimensions (every dimension at least 0).
    static OrtResult<Tensor> from_f32(std::span<const float> values,
                                      std::span<const std::int64_t> shape);
    static OrtResult<Tensor> from_i64(std::span<const std::int64_t> values,
                                      std::span<const std::int64_t> shape);

    Tensor(Tensor&& other) noexcept;
    Tensor& operator=(Tensor&& other) noexcept;
    Tensor(const Tensor&) = delete;
    Tensor& operator=(const Tensor&) = delete;
    ~Tensor();

    // Other for a value that is not a tensor (a sequence or a map) or holds another type.
    ElementType element_type() const noexcept { return element_type_; }
    // Empty for a value that is not a tensor.
    const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    std::size_t element_count() const noexcept { return element_count_; }

    // The values in row-major order; an error when the tensor holds another element type.
    OrtResult<std::span<const float>> f32_values() const;
    OrtResult<std::span<const std::int64_t>> i64_values() const;

  private:
    friend class Session;

    // Takes ownership of a value and reads its type and shape.
    static OrtResult<Tensor> adopt(OrtValue* value);

    explicit Tensor(OrtValue* value) noexcept : value_(value) {}
    OrtResult<const void*> data(ElementType wanted) const;

    OrtValue* value_ = nullptr;
    ElementType element_type_ = ElementType::Other;
    std::vector<std::int64_t> shape_;
    std::size_t element_count_ = 0;
};

}  // namespace razuvod::ort
