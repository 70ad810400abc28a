#pragma once

#include <cstdint>
#include <span>

namespace razuvod::engine::pyannote {

// Receptive field, in input samples, of a stack of convolutions and poolings (one list entry
// per layer, first layer first).
std::int32_t multi_conv_receptive_field_size(std::int32_t num_frames,
                                             std::span<const std::int32_t> kernel_size,
                                             std::span<const std::int32_t> stride,
                                             std::span<const std::int32_t> dilation);
std::int32_t multi_conv_receptive_field_center(std::int32_t frame,
                                               std::span<const std::int32_t> kernel_size,
                                               std::span<const std::int32_t> stride,
                                               std::span<const std::int32_t> padding,
                                               std::span<const std::int32_t> dilation);

// The same for the SincNet front end of the segmentation network: the samples that num_frames
// consecutive output frames see, and the sample at the centre of one frame's field.
std::int32_t sincnet_receptive_field_size(std::int32_t num_frames);
std::int32_t sincnet_receptive_field_center(std::int32_t frame);

}  // namespace razuvod::engine::pyannote
