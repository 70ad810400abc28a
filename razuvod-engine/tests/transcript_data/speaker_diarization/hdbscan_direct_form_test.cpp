// The clustering against the direct form (every distance taken one pair at a time): the same
// core distances and spanning tree to the bit, hence the same labels, on synthetic meetings and
// on point sets full of equal and nearly equal distances.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "direct_form_hdbscan.hpp"
#include "synthetic_meeting.hpp"
#include "transcript_data/speaker_diarization/hdbscan/distance_estimates.hpp"
#include "transcript_data/speaker_diarization/hdbscan/hdbscan.hpp"

namespace razuvod::engine {
namespace {

using Points = std::vector<std::vector<float>>;

Points meeting_voices(unsigned seed, std::size_t speakers, std::size_t chunks) {
    Points points;
    for (const synthetic::MeetingChunk& chunk :
         synthetic::synthetic_meeting(seed, {.speakers = speakers, .chunks = chunks})) {
        points.emplace_back(chunk.voice.begin(), chunk.voice.end());
    }
    return points;
}

// Every chunk twice: distances of exactly 0 and core distances shared by pairs.
Points doubled(const Points& points) {
    Points twice;
    for (const std::vector<float>& point : points) {
        twice.push_back(point);
        twice.push_back(point);
    }
    return twice;
}

// Sums of two distinct axes out of `axes`, unnormalised: distances of 0.5 and 1 only, which
// rounding alone tells apart.
Points axis_pairs(std::size_t axes) {
    Points points;
    for (std::size_t i = 0; i < axes; ++i) {
        for (std::size_t j = i + 1; j < axes; ++j) {
            std::vector<float> v(axes, 0.0f);
            v[i] = 1.0f;
            v[j] = 1.0f;
            points.push_back(v);
        }
    }
    return points;
}

// Rings of points at one angle from each of a few centres, each point turned in a random plane:
// equal distances to the centre in exact arithmetic, so the neighbour order falls to rounding.
Points rings(unsigned seed, std::size_t centres, std::size_t per_ring, double angle) {
    constexpr std::size_t DIMENSION = 64;
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    const auto random_unit = [&] {
        std::vector<double> v(DIMENSION);
        double norm = 0.0;
        for (double& x : v) {
            x = normal(random);
            norm += x * x;
        }
        for (double& x : v) {
            x /= std::sqrt(norm);
        }
        return v;
    };
    Points points;
    for (std::size_t c = 0; c < centres; ++c) {
        const std::vector<double> centre = random_unit();
        points.emplace_back(centre.begin(), centre.end());
        for (std::size_t p = 0; p < per_ring; ++p) {
            // The part of a random direction orthogonal to the centre.
            std::vector<double> side = random_unit();
            double along = 0.0;
            for (std::size_t k = 0; k < DIMENSION; ++k) {
                along += side[k] * centre[k];
            }
            double norm = 0.0;
            for (std::size_t k = 0; k < DIMENSION; ++k) {
                side[k] -= along * centre[k];
                norm += side[k] * side[k];
            }
            std::vector<float> point(DIMENSION);
            for (std::size_t k = 0; k < DIMENSION; ++k) {
                point[k] = static_cast<float>(std::cos(angle) * centre[k] +
                                              std::sin(angle) * side[k] / std::sqrt(norm));
            }
            points.push_back(point);
        }
    }
    return points;
}

std::string edge_text(const SpanningEdge& edge) {
    return std::to_string(edge.a) + "-" + std::to_string(edge.b) + " " +
           std::to_string(std::bit_cast<std::uint32_t>(edge.weight));
}

TEST(HdbscanDirectFormTest, CoreDistancesTreeAndLabelsMatchTheDirectFormExactly) {
    const struct {
        const char* name;
        Points points;
        std::vector<std::size_t> min_samples;
    } cases[] = {
        {"meeting of 10 min, 3 speakers", meeting_voices(11, 3, 300), {1, 2, 3, 5}},
        {"meeting of 40 min, 4 speakers", meeting_voices(7, 4, 1200), {3}},
        {"meeting of 80 min, 5 speakers", meeting_voices(2024, 5, 2400), {3}},
        {"meeting of 5 min, every chunk twice", doubled(meeting_voices(3, 3, 150)), {2, 3, 5}},
        {"sums of two axes out of 14", axis_pairs(14), {1, 2, 3, 5}},
        {"rings of 40 at 0.2 rad around 6 centres", rings(5, 6, 40, 0.2), {2, 3, 5}},
        {"rings of 30 at 0.01 rad around 4 centres", rings(9, 4, 30, 0.01), {2, 3, 5}},
    };
    for (const auto& c : cases) {
        for (const std::size_t min_samples : c.min_samples) {
            SCOPED_TRACE(std::string(c.name) + ", min_samples " + std::to_string(min_samples));
            const HdbscanParams params{.min_cluster_size = 3, .min_samples = min_samples};
            const direct_form::Clustering expected = direct_form::cluster(c.points, params);

            const CosinePoints points(c.points);
            const DistanceEstimates estimates(points);
            const std::vector<float> core = core_distances(points, estimates, min_samples);
            ASSERT_EQ(core.size(), expected.core.size());
            for (std::size_t i = 0; i < core.size(); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(core[i]),
                          std::bit_cast<std::uint32_t>(expected.core[i]))
                    << "core distance of point " << i;
            }
            const std::vector<SpanningEdge> tree =
                mutual_reachability_tree(points, estimates, core);
            ASSERT_EQ(tree.size(), expected.tree.size());
            for (std::size_t e = 0; e < tree.size(); ++e) {
                ASSERT_EQ(edge_text(tree[e]), edge_text(expected.tree[e])) << "edge " << e;
            }
            const auto clustering = hdbscan_cluster(c.points, params);
            ASSERT_TRUE(clustering.has_value()) << clustering.error().to_string();
            EXPECT_EQ(clustering->labels, expected.labels);
        }
    }
}

// Every estimate, across the tiles of the mirrored matrix, lies within the tolerance of the
// exact distance.
TEST(HdbscanDirectFormTest, EstimatesLieWithinTheirToleranceOfTheExactDistance) {
    const Points voices = meeting_voices(7, 4, 400);
    const CosinePoints points(voices);
    const DistanceEstimates estimates(points);
    for (std::size_t a = 0; a < points.size(); ++a) {
        for (std::size_t b = 0; b < points.size(); ++b) {
            if (a != b) {
                ASSERT_LE(std::abs(estimates.row(a)[b] - points.distance(a, b)),
                          estimates.tolerance() / 2.0f)
                    << a << ", " << b;
            }
        }
    }
}

}  // namespace
}  // namespace razuvod::engine
