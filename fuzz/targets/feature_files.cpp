// "features.json" and "develop_features.json" as the application reads them at start-up. A
// record that reads must write a file that reads back to the same record.
#include "features/develop_features.hpp"
#include "features/engine_features.hpp"
#include "features/feature_file.hpp"
#include "fuzz_support.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"

namespace {

using namespace razuvod;

template <class Record>
void read_and_write_back(const json::Tree& tree) {
    const auto record = read_json(tree, json::As<Record>{});
    if (!record) return;
    std::string compact;
    json::Writer writer(compact);
    write_json(writer, *record);
    const auto text = app::features::feature_file_text(compact);
    if (!text) fuzz::fail("the written record is not JSON text");
    const auto written_tree = app::features::read_feature_text(*text);
    if (!written_tree) fuzz::fail("the written file does not read");
    const auto again = read_json(*written_tree, json::As<Record>{});
    if (!again || *again != *record) fuzz::fail("the written record reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto tree = app::features::read_feature_text(fuzz::as_text(data, size));
    if (!tree) return 0;
    read_and_write_back<app::features::EngineFeatures>(*tree);
    read_and_write_back<app::develop_features::DevelopFeatures>(*tree);
    return 0;
}
