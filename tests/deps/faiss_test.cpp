// faiss builds an IVF index over an HNSW quantizer with 8-bit scalar quantisation, writes it to
// memory, reads it back and finds a stored vector with per-search parameters.
#include <faiss/IndexHNSW.h>
#include <faiss/IndexIVF.h>
#include <faiss/IndexScalarQuantizer.h>
#include <faiss/impl/AuxIndexStructures.h>
#include <faiss/impl/io.h>
#include <faiss/index_io.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

TEST(Faiss, IvfHnswScalarQuantizerRoundTripsAndFindsAStoredVector) {
    constexpr int dim = 16;
    constexpr int rows = 400;
    // The fixed seed gives the same vectors on every run with a given standard library.
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<float> vectors(static_cast<size_t>(rows) * dim);
    for (int r = 0; r < rows; ++r) {
        float norm = 0;
        for (int j = 0; j < dim; ++j) {
            vectors[r * dim + j] = normal(random);
            norm += vectors[r * dim + j] * vectors[r * dim + j];
        }
        // At unit length a vector's inner product with itself is 1, and no other row can score
        // higher, so the stored vector is its own best match.
        for (int j = 0; j < dim; ++j) {
            vectors[r * dim + j] /= std::sqrt(norm);
        }
    }
    std::vector<faiss::Index::idx_t> labels(rows);
    for (int r = 0; r < rows; ++r) {
        // Labels start at 1000 so that a row position returned in place of a label would be
        // noticed.
        labels[r] = 1000 + r;
    }

    auto* quantizer = new faiss::IndexHNSWFlat(dim, 8, faiss::METRIC_INNER_PRODUCT);
    faiss::IndexIVFScalarQuantizer index(quantizer, dim, 8, faiss::ScalarQuantizer::QT_8bit,
                                         faiss::METRIC_INNER_PRODUCT);
    // Makes the index delete the quantizer allocated above.
    index.own_fields = true;
    index.train(rows, vectors.data());
    index.add_with_ids(rows, vectors.data(), labels.data());

    faiss::VectorIOWriter writer;
    faiss::write_index(&index, &writer);
    faiss::VectorIOReader reader;
    reader.data = writer.data;
    std::unique_ptr<faiss::Index> loaded(faiss::read_index(&reader));
    ASSERT_EQ(loaded->ntotal, rows);

    faiss::SearchParametersHNSW hnsw;
    hnsw.efSearch = 32;
    faiss::SearchParametersIVF ivf;
    // All 8 lists are probed, so a match cannot be missed because it lies in an unvisited list.
    ivf.nprobe = 8;
    // Only the pointer is stored, so hnsw has to live until the search is done.
    ivf.quantizer_params = &hnsw;
    float distance = 0;
    faiss::Index::idx_t label = -1;
    loaded->search(1, vectors.data() + 5 * dim, 1, &distance, &label, &ivf);
    EXPECT_EQ(label, 1005);
    // The tolerance leaves room for the rounding of 8-bit codes.
    EXPECT_NEAR(distance, 1.0f, 0.05f);
}

}  // namespace
