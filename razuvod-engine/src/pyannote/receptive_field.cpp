/*
 * Computes how many input samples a stack of convolution and pooling layers sees for given output
 * frames, and where a frame is centred. Both general functions walk from the last layer back to
 * the first; the sincnet functions apply them to the fixed tables here.
 */
#include "pyannote/receptive_field.hpp"

#include <array>
#include <cstddef>

namespace razuvod::engine::pyannote {

namespace {

// Band-pass convolution, then pool, conv, pool, conv, pool.
constexpr std::array<std::int32_t, 6> SINCNET_KERNEL_SIZE{251, 3, 5, 3, 5, 3};
// Entry by entry, these tables describe the same layer as the kernel sizes, so they must keep
// equal length and order.
constexpr std::array<std::int32_t, 6> SINCNET_STRIDE{10, 3, 1, 3, 1, 3};
constexpr std::array<std::int32_t, 6> SINCNET_PADDING{0, 0, 0, 0, 0, 0};
constexpr std::array<std::int32_t, 6> SINCNET_DILATION{1, 1, 1, 1, 1, 1};

}  // namespace

// One output frame grows through the layers as 3, 7, 21, 25, 75 and 991 samples. The other spans
// must be at least as long as kernel_size.
std::int32_t multi_conv_receptive_field_size(std::int32_t num_frames,
                                             std::span<const std::int32_t> kernel_size,
                                             std::span<const std::int32_t> stride,
                                             std::span<const std::int32_t> dilation) {
    std::int32_t size = num_frames;
    // Testing before decrementing lets the unsigned index reach layer 0 and stop without wrapping.
    for (std::size_t layer = kernel_size.size(); layer-- > 0;) {
        size = dilation[layer] * (kernel_size[layer] - 1) + stride[layer] * (size - 1) + 1;
    }
    return size;
}

std::int32_t multi_conv_receptive_field_center(std::int32_t frame,
                                               std::span<const std::int32_t> kernel_size,
                                               std::span<const std::int32_t> stride,
                                               std::span<const std::int32_t> padding,
                                               std::span<const std::int32_t> dilation) {
    std::int32_t center = frame;
    for (std::size_t layer = kernel_size.size(); layer-- > 0;) {
        // Scales the index by the stride, then moves to the middle of the kernel. Frame 0 goes
        // through 1, 3, 10, 12, 37 and 495.
        center = center * stride[layer] + dilation[layer] * (kernel_size[layer] - 1) / 2 -
                 padding[layer];
    }
    return center;
}

std::int32_t sincnet_receptive_field_size(std::int32_t num_frames) {
    return multi_conv_receptive_field_size(num_frames, SINCNET_KERNEL_SIZE, SINCNET_STRIDE,
                                           SINCNET_DILATION);
}

std::int32_t sincnet_receptive_field_center(std::int32_t frame) {
    return multi_conv_receptive_field_center(frame, SINCNET_KERNEL_SIZE, SINCNET_STRIDE,
                                             SINCNET_PADDING, SINCNET_DILATION);
}

}  // namespace razuvod::engine::pyannote
