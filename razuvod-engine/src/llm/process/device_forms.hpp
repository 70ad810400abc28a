#pragma once

#include "error_stack/result.hpp"
#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "llm/process/bare.hpp"

// The BARE forms of the compute-device descriptions the worker and the application exchange.
namespace razuvod::engine::llm::process {

// Backend and GGMLDeviceType: the variant index as a varint.
void encode(bare::Writer& writer, ggml::Backend backend);
void encode(bare::Writer& writer, ggml::GGMLDeviceType device_type);
Result<ggml::Backend> decode_backend(bare::Reader& reader);
Result<ggml::GGMLDeviceType> decode_device_type(bare::Reader& reader);

// GGMLDeviceInfo: name, backend, device type, then same_name_index, device_index and
// ggml_device_index as 8-byte little-endian numbers.
void encode(bare::Writer& writer, const GGMLDeviceInfo& device);
Result<GGMLDeviceInfo> decode_device_info(bare::Reader& reader);

}  // namespace razuvod::engine::llm::process
