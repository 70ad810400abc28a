// HDBSCAN on small point sets whose clustering can be worked out by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <set>
#include <vector>

#include "direct_form_hdbscan.hpp"
#include "transcript_data/speaker_diarization/hdbscan/distance_estimates.hpp"
#include "transcript_data/speaker_diarization/hdbscan/hdbscan.hpp"
#include "transcript_data/speaker_diarization/hdbscan/hdbscan_error.hpp"
#include "transcript_data/speaker_diarization/hdbscan/mutual_reachability.hpp"

namespace razuvod::engine {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using Points = std::vector<std::vector<float>>;

constexpr std::size_t DIMENSION = 8;

std::vector<float> axis_point(std::size_t index) {
    std::vector<float> v(DIMENSION, 0.0f);
    v[index] = 1.0f;
    return v;
}

// The unit vector at `degrees` from axis 0 towards axis 1.
std::vector<float> at_angle(double degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    std::vector<float> v(DIMENSION, 0.0f);
    v[0] = static_cast<float>(std::cos(radians));
    v[1] = static_cast<float>(std::sin(radians));
    return v;
}

// `count` points close around `centre` (within about 0.002 cosine distance), each leaning
// towards an axis of its own from `first_lean` on.
void add_blob(Points& points, const std::vector<float>& centre, std::size_t count,
              std::size_t first_lean) {
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<float> v = centre;
        v[(first_lean + i) % DIMENSION] += 0.05f;
        points.push_back(v);
    }
}

float cosine_distance_of_angle(double degrees) {
    return static_cast<float>(1.0 - std::cos(degrees * std::numbers::pi / 180.0));
}

// Also checks the labels against those of the direct-form distances.
HdbscanClustering cluster(const Points& points) {
    auto clustering = hdbscan_cluster(points, HdbscanParams{});
    EXPECT_TRUE(clustering.has_value()) << clustering.error().to_string();
    if (clustering) {
        EXPECT_EQ(clustering->labels, direct_form::cluster(points, HdbscanParams{}).labels);
    }
    return clustering.value_or(HdbscanClustering{});
}

// The labels of points [first, first + count), which must all be one cluster.
std::int32_t common_label(const HdbscanClustering& clustering, std::size_t first,
                          std::size_t count) {
    const std::int32_t label = clustering.labels[first];
    for (std::size_t i = first; i < first + count; ++i) {
        EXPECT_EQ(clustering.labels[i], label) << "point " << i;
    }
    return label;
}

// Each centre is the mean of the points carrying its label.
void expect_centres_are_label_means(const Points& points, const HdbscanClustering& clustering) {
    for (std::size_t label = 0; label < clustering.centres.size(); ++label) {
        std::vector<double> sum(DIMENSION, 0.0);
        std::size_t count = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (clustering.labels[i] == static_cast<std::int32_t>(label)) {
                for (std::size_t k = 0; k < DIMENSION; ++k) {
                    sum[k] += points[i][k];
                }
                ++count;
            }
        }
        ASSERT_GT(count, 0u) << "label " << label;
        for (std::size_t k = 0; k < DIMENSION; ++k) {
            EXPECT_NEAR(clustering.centres[label][k], sum[k] / static_cast<double>(count), 1e-6)
                << "label " << label << ", component " << k;
        }
    }
}

// Points at 0°, 10°, 30° and 60° on a circle. The point itself counts as the first neighbour,
// so min_samples 3 reaches the second nearest other point.
TEST(HdbscanCoreDistanceTest, PointItselfCountsAsTheFirstNeighbour) {
    const Points points{at_angle(0), at_angle(10), at_angle(30), at_angle(60)};
    const CosinePoints cosine_points(points);
    const DistanceEstimates estimates(cosine_points);
    const struct {
        std::size_t min_samples;
        std::vector<double> angles;  // of each point's core distance
    } cases[] = {
        {1, {0, 0, 0, 0}},
        {2, {10, 10, 20, 30}},
        {3, {30, 20, 30, 50}},
        {4, {60, 50, 30, 60}},
    };
    for (const auto& c : cases) {
        const std::vector<float> core = core_distances(cosine_points, estimates, c.min_samples);
        ASSERT_EQ(core.size(), points.size());
        EXPECT_EQ(core, direct_form::core_distances(cosine_points, c.min_samples));
        for (std::size_t i = 0; i < core.size(); ++i) {
            EXPECT_NEAR(core[i], cosine_distance_of_angle(c.angles[i]), 1e-6)
                << "min_samples " << c.min_samples << ", point " << i;
        }
    }
}

TEST(HdbscanTest, ThreeSeparatedBlobsGiveThreeLabels) {
    Points points;
    add_blob(points, axis_point(0), 4, 3);
    add_blob(points, axis_point(1), 4, 3);
    add_blob(points, axis_point(2), 4, 3);
    const HdbscanClustering clustering = cluster(points);

    const std::set<std::int32_t> labels{common_label(clustering, 0, 4),
                                        common_label(clustering, 4, 4),
                                        common_label(clustering, 8, 4)};
    EXPECT_EQ(labels, (std::set<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(clustering.centres.size(), 3u);
    expect_centres_are_label_means(points, clustering);
}

// Six points all at distance 1 from each other: no region is denser than another.
TEST(HdbscanTest, EquidistantPointsAreAllNoise) {
    Points points;
    for (std::size_t i = 0; i < 6; ++i) {
        points.push_back(axis_point(i));
    }
    const HdbscanClustering clustering = cluster(points);
    EXPECT_THAT(clustering.labels, Each(HDBSCAN_NOISE));
    EXPECT_TRUE(clustering.centres.empty());
}

// The root of the tree is never a cluster: two groups give two labels however close they lie,
// and a group with nothing of cluster size beside it gives none.
TEST(HdbscanTest, TwoBlobsGiveTwoLabelsNeverOne) {
    const struct {
        const char* name;
        std::vector<float> second_centre;
        std::size_t second_size;
        std::size_t clusters;
    } cases[] = {
        {"orthogonal blobs", axis_point(1), 4, 2},
        {"blobs 0.13 apart", at_angle(30), 4, 2},
        {"a blob and a pair", axis_point(1), 2, 0},
    };
    for (const auto& c : cases) {
        Points points;
        add_blob(points, axis_point(0), 5, 3);
        add_blob(points, c.second_centre, c.second_size, 3);
        const HdbscanClustering clustering = cluster(points);
        EXPECT_EQ(clustering.centres.size(), c.clusters) << c.name;
        if (c.clusters == 2) {
            EXPECT_EQ(common_label(clustering, 0, 5) + common_label(clustering, 5, c.second_size),
                      1)
                << c.name;
            expect_centres_are_label_means(points, clustering);
        } else {
            EXPECT_THAT(clustering.labels, Each(HDBSCAN_NOISE)) << c.name;
        }
    }
}

// Blobs 60° apart (distance 0.5) and a point above the middle between them, 0.7 from both: it
// joins only after the blobs have joined each other, so it falls out of the root as noise.
TEST(HdbscanTest, LonePointBetweenBlobsIsNoise) {
    Points points;
    add_blob(points, at_angle(0), 4, 3);
    add_blob(points, at_angle(60), 4, 3);
    const double towards_middle = 0.3 / std::cos(std::numbers::pi / 6.0);  // cosine 0.3 to both
    std::vector<float> lone = at_angle(30);
    for (float& x : lone) {
        x *= static_cast<float>(towards_middle);
    }
    lone[2] = static_cast<float>(std::sqrt(1.0 - towards_middle * towards_middle));
    points.push_back(lone);

    const HdbscanClustering clustering = cluster(points);
    EXPECT_EQ(clustering.labels[8], HDBSCAN_NOISE);
    EXPECT_EQ(common_label(clustering, 0, 4) + common_label(clustering, 4, 4), 1);
    EXPECT_EQ(clustering.centres.size(), 2u);
}

TEST(HdbscanTest, InputsItCannotClusterFail) {
    using Kind = HdbscanError::Kind;
    Points blobs;
    add_blob(blobs, axis_point(0), 3, 3);
    add_blob(blobs, axis_point(1), 3, 3);
    const auto with = [&](std::size_t index, std::vector<float> point) {
        Points points = blobs;
        points[index] = std::move(point);
        return points;
    };
    std::vector<float> nan_point = axis_point(2);
    nan_point[5] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> infinite_point = axis_point(2);
    infinite_point[0] = std::numeric_limits<float>::infinity();

    const struct {
        const char* name;
        Points points;
        HdbscanParams params;
        Kind kind;
        std::size_t value;
    } cases[] = {
        {"NaN", with(4, nan_point), {}, Kind::NonFiniteValue, 4},
        {"infinity", with(1, infinite_point), {}, Kind::NonFiniteValue, 1},
        {"ragged", with(3, {1.0f, 0.0f}), {}, Kind::RaggedPoints, 3},
        {"fewer points than min_samples",
         Points(blobs.begin(), blobs.begin() + 2),
         {},
         Kind::TooFewPoints,
         2},
        {"min_cluster_size 1",
         blobs,
         {.min_cluster_size = 1, .min_samples = 3},
         Kind::InvalidParameter,
         1},
        {"min_samples 0",
         blobs,
         {.min_cluster_size = 3, .min_samples = 0},
         Kind::InvalidParameter,
         0},
    };
    for (const auto& c : cases) {
        const auto clustering = hdbscan_cluster(c.points, c.params);
        ASSERT_FALSE(clustering.has_value()) << c.name;
        const auto* error = downcast<HdbscanError>(clustering.error().error());
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind(), c.kind) << c.name;
        EXPECT_EQ(error->value(), c.value) << c.name;
    }
}

}  // namespace
}  // namespace razuvod::engine
