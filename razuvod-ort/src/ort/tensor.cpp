/*
 * Copies the caller's numbers into ONNX Runtime values and gives typed read access to them. The
 * two factories go through create_copy, which checks the value count against the shape, and hand
 * the new value to adopt, which takes ownership and caches its type, shape and element count.
 * Reads check the cached type first and ask the runtime only for the data pointer. A null value_
 * marks a tensor that was moved from, which the destructor leaves alone.
 */
#include "ort/tensor.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "error_stack/result.hpp"
#include "ort/ort_api.hpp"

namespace razuvod::ort {

namespace {

// Used only for error messages; the shape {2, 3} becomes "[2, 3]" and an empty shape "[]".
std::string shape_text(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

const char* element_name(ElementType type) {
    switch (type) {
        case ElementType::Float32:
            return "f32";
        case ElementType::Int64:
            return "i64";
        case ElementType::Other:
            break;
    }
    return "another type";
}

ElementType element_type_of(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
            return ElementType::Float32;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            return ElementType::Int64;
        default:
            return ElementType::Other;
    }
}

// A tensor owned by ONNX Runtime's default allocator, holding a copy of the values.
OrtResult<OrtValue*> create_copy(const void* values, std::size_t count, std::size_t element_size,
                                 std::span<const std::int64_t> shape,
                                 ONNXTensorElementDataType type) {
    // Starts at 1 so that an empty shape, a scalar, needs exactly one value. The shape [2, 3]
    // needs 6, and one zero dimension brings the product to 0.
    std::size_t expected = 1;
    for (const std::int64_t dim : shape) {
        // Checked before the cast below, which would turn -1 into a huge unsigned factor.
        if (dim < 0) {
            return std::unexpected(detail::invalid_argument("negative dimension in tensor shape " +
                                                            shape_text(shape)));
        }
        expected *= static_cast<std::size_t>(dim);
    }
    if (expected != count) {
        return std::unexpected(detail::invalid_argument("a tensor of shape " + shape_text(shape) +
                                                        " needs " + std::to_string(expected) +
                                                        " values, got " + std::to_string(count)));
    }
    const OrtApi& api = *RZ_TRY(detail::api());
    // The default allocator belongs to ONNX Runtime, so nothing here releases it.
    OrtAllocator* allocator = nullptr;
    RZ_TRY(detail::check(api, api.GetAllocatorWithDefaultOptions(&allocator)));
    OrtValue* value = nullptr;
    RZ_TRY(detail::check(
        api, api.CreateTensorAsOrtValue(allocator, shape.data(), shape.size(), type, &value)));
    void* data = nullptr;
    // The new value has no owner yet, so this failure is handled by hand: an early return through
    // RZ_TRY would leak it.
    if (auto got = detail::check(api, api.GetTensorMutableData(value, &data)); !got) {
        api.ReleaseValue(value);
        return std::unexpected(std::move(got).error());
    }
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) {
        std::memcpy(data, values, count * element_size);
    }
    return value;
}

}  // namespace

OrtResult<Tensor> Tensor::from_f32(std::span<const float> values,
                                   std::span<const std::int64_t> shape) {
    return adopt(RZ_TRY(create_copy(values.data(), values.size(), sizeof(float), shape,
                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)));
}

OrtResult<Tensor> Tensor::from_i64(std::span<const std::int64_t> values,
                                   std::span<const std::int64_t> shape) {
    return adopt(RZ_TRY(create_copy(values.data(), values.size(), sizeof(std::int64_t), shape,
                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)));
}

OrtResult<Tensor> Tensor::adopt(OrtValue* value) {
    // Owned from here on, so every early return releases it.
    Tensor tensor(value);
    // A value can only have been made through the API, so the result is dereferenced without a
    // check.
    const OrtApi& api = **detail::api();
    ONNXType kind = ONNX_TYPE_UNKNOWN;
    RZ_TRY(detail::check(api, api.GetValueType(value, &kind)));
    // A sequence or map is still returned as an owned value, with the defaults left in place: type
    // Other, an empty shape and a count of 0.
    if (kind != ONNX_TYPE_TENSOR) {
        return tensor;
    }
    OrtTensorTypeAndShapeInfo* info = nullptr;
    RZ_TRY(detail::check(api, api.GetTensorTypeAndShape(value, &info)));
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t rank = 0;
    // The outcome is kept in a variable instead of returning at once, so that info is released on
    // every path. Each later step runs only if the ones before it succeeded.
    OrtResult<void> read = detail::check(api, api.GetTensorElementType(info, &type));
    if (read) {
        read = detail::check(api, api.GetDimensionsCount(info, &rank));
    }
    if (read) {
        // GetDimensions writes rank numbers into the caller's buffer, so the vector needs its full
        // size first.
        tensor.shape_.resize(rank);
        read = detail::check(api, api.GetDimensions(info, tensor.shape_.data(), rank));
    }
    if (read) {
        read = detail::check(api, api.GetTensorShapeElementCount(info, &tensor.element_count_));
    }
    api.ReleaseTensorTypeAndShapeInfo(info);
    RZ_TRY(std::move(read));
    tensor.element_type_ = element_type_of(type);
    return tensor;
}

// Nulling the source's pointer keeps two destructors from releasing one value. Its count drops to
// 0 as well, so a typed read of the source gives an empty view and does not reach the null value.
Tensor::Tensor(Tensor&& other) noexcept
    : value_(std::exchange(other.value_, nullptr)),
      element_type_(other.element_type_),
      shape_(std::move(other.shape_)),
      element_count_(std::exchange(other.element_count_, 0)) {}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
    if (this != &other) {
        // Takes over the present value, which is released when old goes out of scope at the end of
        // this block.
        Tensor old(std::move(*this));
        value_ = std::exchange(other.value_, nullptr);
        element_type_ = other.element_type_;
        shape_ = std::move(other.shape_);
        element_count_ = std::exchange(other.element_count_, 0);
    }
    return *this;
}

Tensor::~Tensor() {
    if (value_ != nullptr) {
        (*detail::api())->ReleaseValue(value_);
    }
}

OrtResult<const void*> Tensor::data(ElementType wanted) const {
    if (element_type_ != wanted) {
        return std::unexpected(detail::invalid_argument(std::string("the tensor holds ") +
                                                        element_name(element_type_) +
                                                        " values, not " + element_name(wanted)));
    }
    // The type check comes first, so an empty tensor still refuses the wrong type. The null
    // returned here becomes a span of size 0 in the callers.
    if (element_count_ == 0) {
        return nullptr;
    }
    const OrtApi& api = **detail::api();
    void* data = nullptr;
    RZ_TRY(detail::check(api, api.GetTensorMutableData(value_, &data)));
    return data;
}

OrtResult<std::span<const float>> Tensor::f32_values() const {
    const void* data = RZ_TRY(this->data(ElementType::Float32));
    return std::span<const float>(static_cast<const float*>(data), element_count_);
}

OrtResult<std::span<const std::int64_t>> Tensor::i64_values() const {
    const void* data = RZ_TRY(this->data(ElementType::Int64));
    return std::span<const std::int64_t>(static_cast<const std::int64_t*>(data), element_count_);
}

}  // namespace razuvod::ort
