/*
 * Turns image bytes into small numbers by hashing them with SHA-256 and looking the digest up in a
 * bounded list. Equal bytes get the same number for as long as their entry stays listed. One
 * process-wide cache serves all callers of get_image_id, with a mutex around the lookup and the
 * counter.
 */
#include "llm/provider/llama_cpp/image_id.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "llm/provider/llama_cpp/log_target.hpp"
#include "log/log.hpp"

namespace razuvod::engine::llm {

namespace {

std::string hex(const Sha256Digest& digest) {
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        fmt::format_to(std::back_inserter(text), "{:02x}", byte);
    }
    return text;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // EVP_Digest fails only on exhausted memory or a broken OpenSSL; an identifier built from
    // a half-written digest would merge unrelated images, so that is fatal.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        std::abort();
    }
    return digest;
}

std::uint32_t ImageIdCache::id_of(std::span<const std::uint8_t> bytes) {
    // Hashed before the lock is taken, so a large image does not hold up other threads.
    const Sha256Digest digest = sha256(bytes);
    RZ_TRACE(LLAMA_CPP_LOG_TARGET, "Calculated image hash: {}", hex(digest));
    const std::scoped_lock lock(mutex_);
    // A hit leaves the entry where it is, so eviction follows insertion order, not last use.
    const auto found = std::ranges::find(entries_, digest, &decltype(entries_)::value_type::first);
    if (found != entries_.end()) {
        RZ_TRACE(LLAMA_CPP_LOG_TARGET, "Image hash found in cache, reusing ID: {}", found->second);
        return found->second;
    }
    if (next_id_ == std::numeric_limits<std::uint32_t>::max()) {
        RZ_WARN(LLAMA_CPP_LOG_TARGET,
                "Image ID counter has reached its maximum value and will be reset to 0. This may "
                "cause ID collisions.");
        next_id_ = 0;
    }
    const std::uint32_t id = next_id_++;
    entries_.emplace_back(digest, id);
    // With 100 entries held, the 101st new image drops the oldest; if that one returns, it gets a
    // new identifier.
    if (entries_.size() > CAPACITY) {
        entries_.pop_front();
    }
    RZ_TRACE(LLAMA_CPP_LOG_TARGET, "Image hash not found in cache, assigning new ID: {}", id);
    return id;
}

std::uint32_t get_image_id(std::span<const std::uint8_t> bytes) {
    // Built once on first use, even when several threads arrive together.
    static ImageIdCache cache;
    return cache.id_of(bytes);
}

}  // namespace razuvod::engine::llm
