#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <utility>

// Small identifiers for images, derived from their bytes, so that the prompt cache recognises an
// image it has seen without keeping its bytes.
namespace razuvod::engine::llm {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The last CAPACITY new images by digest, each with the identifier it was given. Identifiers
// count up from 1; the counter's largest value is never handed out and wraps it to 0.
class ImageIdCache {
  public:
    static constexpr std::size_t CAPACITY = 100;

    explicit ImageIdCache(std::uint32_t next_id = 1) : next_id_(next_id) {}

    std::uint32_t id_of(std::span<const std::uint8_t> bytes);

  private:
    std::mutex mutex_;
    std::deque<std::pair<Sha256Digest, std::uint32_t>> entries_;
    std::uint32_t next_id_;
};

// The identifier of an image from the process-wide cache; any thread may ask.
std::uint32_t get_image_id(std::span<const std::uint8_t> bytes);

}  // namespace razuvod::engine::llm
