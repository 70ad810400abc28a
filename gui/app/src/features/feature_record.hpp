#pragma once

#include <filesystem>
#include <mutex>

namespace razuvod::app::features {

// A feature record as the application holds it for the life of the process: the record behind
// its own lock, and the folder its file is written to. Every reader and writer holds the lock;
// a writer keeps it across the rewrite of the file, so writes never interleave.
template <class Record>
struct FeatureRecord {
    std::mutex mutex;
    Record record{};
    std::filesystem::path folder;
};

}  // namespace razuvod::app::features
