// "settings.json" as the application reads it at start-up: the tree reader, or the direct
// reader for text the tree refuses. The file a read record writes must read back to a record
// that writes the same file (up to the order of a map's keys), with nothing to rewrite.
#include "fuzz_support.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "settings/engine_settings.hpp"
#include "settings/settings_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace razuvod;
    const auto read = app::detail::read_settings_text(fuzz::as_text(data, size));
    if (!read) return 0;
    const auto written = app::settings_file_text(read->settings);
    if (!written) return 0;  // an output folder that is not UTF-8 is refused, not written
    const auto again = app::detail::read_settings_text(*written);
    if (!again) fuzz::fail("the written settings do not read");
    if (again->rewrite) fuzz::fail("the written settings ask for a rewrite");
    const auto rewritten = app::settings_file_text(again->settings);
    if (!rewritten) fuzz::fail("the settings read back do not write");
    const auto first_tree = json::parse(*written);
    const auto second_tree = json::parse(*rewritten);
    if (!first_tree || !second_tree || *first_tree != *second_tree) {
        fuzz::fail("the written settings read back differently");
    }
    return 0;
}
