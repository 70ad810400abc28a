/*
 * Wraps a faiss inverted-file index whose partitions are found through an HNSW graph. Building
 * trains and fills it, writing and reading carry it through a byte string, and searching returns
 * row labels without scores. These operations run inside one guard that sets the thread count and
 * turns exceptions into error results. The finished index is held as shared and const, so copies
 * of an AnnIndex use the same one.
 */
#include "rag/store/ann_index.hpp"

#include <faiss/IndexHNSW.h>
#include <faiss/IndexIVF.h>
#include <faiss/IndexScalarQuantizer.h>
#include <faiss/impl/HNSW.h>
#include <faiss/impl/io.h>
#include <faiss/index_io.h>
#include <omp.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "rag/error/rag_error.hpp"
#include "runtime/processors.hpp"

namespace razuvod::rag {
namespace {

constexpr int MAX_THREADS = 4;
// faiss's default sample per partition (256) is kept; the partitioning trains 50 rounds.
constexpr int TRAINING_ITERATIONS = 50;

// Runs `work` on at most `threads` of faiss's threads, turning any exception into a stack.
template <class F>
auto faiss_guarded(int threads, F&& work) -> std::invoke_result_t<F&> {
    // OpenMP keeps this setting for the calling thread, so a build and a search on different
    // threads do not disturb each other. It outlasts the call, hence each operation sets its own.
    omp_set_num_threads(threads);
    try {
        return work();
    } catch (const std::exception& error) {
        return fail(RagError::vector_index(error.what()));
    } catch (...) {
        return fail(RagError::vector_index("unknown faiss failure"));
    }
}

}  // namespace

int ann_thread_cap() {
    const auto cores = static_cast<int>(rt::logical_processors());
    // 16 processors give 4 threads, 2 give 2, and a reported 0 still gives 1.
    return std::clamp(cores, 1, MAX_THREADS);
}

Result<AnnIndex> AnnIndex::build(std::span<const float> unit_vectors,
                                 std::span<const std::int64_t> labels, std::size_t dim,
                                 const IndexBuildParams& params) {
    return faiss_guarded(ann_thread_cap(), [&]() -> Result<AnnIndex> {
        const auto d = static_cast<faiss::Index::idx_t>(dim);
        auto* quantizer = new faiss::IndexHNSWFlat(static_cast<int>(d), params.hnsw_m,
                                                   faiss::METRIC_INNER_PRODUCT);
        // Must be set before training, which inserts the partition centroids into this graph.
        quantizer->hnsw.efConstruction = params.ef_construction;
        auto index = std::make_shared<faiss::IndexIVFScalarQuantizer>(
            quantizer, d, params.partitions, faiss::ScalarQuantizer::QT_8bit,
            faiss::METRIC_INNER_PRODUCT);
        // Makes the index delete the quantizer with itself; otherwise nothing would free it.
        index->own_fields = true;
        index->cp.niter = TRAINING_ITERATIONS;
        // Only silences faiss's stderr note on small tables; training is the same.
        index->cp.min_points_per_centroid = 1;
        const auto n = static_cast<faiss::Index::idx_t>(labels.size());
        // Training must come before adding, since vectors are assigned to the trained partitions.
        // Both calls read n * dim floats, so 1000 labels at dimension 256 need 256000 floats.
        index->train(n, unit_vectors.data());
        index->add_with_ids(n, unit_vectors.data(), labels.data());
        return AnnIndex(std::move(index));
    });
}

Result<AnnIndex> AnnIndex::read(std::string_view bytes, std::size_t dim) {
    return faiss_guarded(1, [&]() -> Result<AnnIndex> {
        faiss::VectorIOReader reader;
        reader.data.assign(bytes.begin(), bytes.end());
        std::shared_ptr<faiss::Index> index(faiss::read_index(&reader));
        const auto* ivf = dynamic_cast<const faiss::IndexIVFScalarQuantizer*>(index.get());
        // The quantizer's type is checked too, because search hands it HNSW parameters.
        if (ivf == nullptr || dynamic_cast<const faiss::IndexHNSW*>(ivf->quantizer) == nullptr) {
            return fail(RagError::vector_index("not an IVF-HNSW scalar-quantizer index"));
        }
        // faiss takes a query as a bare pointer and reads as many floats as the index's dimension,
        // so a larger one would read past the query.
        if (static_cast<std::size_t>(index->d) != dim) {
            return fail(RagError::dim_mismatch(dim, static_cast<std::uint64_t>(index->d)));
        }
        return AnnIndex(std::move(index));
    });
}

Result<std::string> AnnIndex::write() const {
    return faiss_guarded(1, [&]() -> Result<std::string> {
        faiss::VectorIOWriter writer;
        faiss::write_index(index_.get(), &writer);
        return std::string(writer.data.begin(), writer.data.end());
    });
}

Result<std::vector<std::int64_t>> AnnIndex::search(std::span<const float> unit_query, std::size_t k,
                                                   const AnnSearchParams& params) const {
    // One query on one thread: faiss would start its whole team for the quantizer's search of a
    // single vector, and the idle team then spins waiting for work that never comes.
    return faiss_guarded(1, [&]() -> Result<std::vector<std::int64_t>> {
        faiss::SearchParametersHNSW hnsw;
        hnsw.efSearch = params.ef_search;
        faiss::SearchParametersIVF ivf;
        ivf.nprobe = params.nprobe;
        // Only a pointer is stored, so the HNSW parameters must live until the search returns.
        // They steer the choice of partitions, and nprobe says how many of those are scanned.
        ivf.quantizer_params = &hnsw;
        std::vector<float> distances(k);
        std::vector<faiss::Index::idx_t> labels(k, -1);
        index_->search(1, unit_query.data(), static_cast<faiss::Index::idx_t>(k), distances.data(),
                       labels.data(), &ivf);
        // faiss pads with -1 when fewer than k vectors were reached.
        std::erase(labels, faiss::Index::idx_t{-1});
        // With k = 5 and three vectors reached, labels 7, 2, 9, -1, -1 come back as 7, 2, 9, still
        // in faiss's order.
        return std::vector<std::int64_t>(labels.begin(), labels.end());
    });
}

std::size_t AnnIndex::size() const {
    return static_cast<std::size_t>(index_->ntotal);
}

}  // namespace razuvod::rag
