#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/vector_search_policy.hpp"

namespace faiss {
struct Index;
}

namespace razuvod::rag {

// The approximate index of a vector table: faiss's IVF over an HNSW quantizer with 8-bit scalar
// quantisation and inner-product distance, over unit vectors, each labelled with its table
// rowid. Every faiss exception is caught here and comes back as RagError::VectorIndex; a build
// runs on at most min(4, cores) OpenMP threads, a search of one query on its caller's thread
// alone. Searches may run from many threads at once.
class AnnIndex {
  public:
    // Trains and fills an index on `rows` unit vectors of `dim` floats, vector i labelled
    // labels[i].
    static Result<AnnIndex> build(std::span<const float> unit_vectors,
                                  std::span<const std::int64_t> labels, std::size_t dim,
                                  const IndexBuildParams& params);
    // Reads an index that write() made; anything else, or one of another dimension, fails.
    static Result<AnnIndex> read(std::string_view bytes, std::size_t dim);

    // The index in faiss's file format.
    Result<std::string> write() const;
    // The labels of the (at most) k nearest vectors to a unit query, nearest first.
    Result<std::vector<std::int64_t>> search(std::span<const float> unit_query, std::size_t k,
                                             const AnnSearchParams& params) const;
    std::size_t size() const;

  private:
    explicit AnnIndex(std::shared_ptr<const faiss::Index> index) : index_(std::move(index)) {}

    std::shared_ptr<const faiss::Index> index_;
};

// The OpenMP thread cap of faiss: min(4, cores).
int ann_thread_cap();

}  // namespace razuvod::rag
