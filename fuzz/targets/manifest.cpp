// The ingest manifest ("manifest.json") read from a corpus folder, which lies among the user's
// documents. Reading never fails; a manifest read in the current format saves and reads back as
// itself, and any other format reads as empty.
#include "rag/ingest/manifest/manifest.hpp"
#include "fuzz_support.hpp"
#include "scratch_folder.hpp"

namespace {

using razuvod::fuzz::fail;
using razuvod::rag::ingest::LoadedManifest;
using razuvod::rag::ingest::Manifest;
using razuvod::rag::ingest::ManifestFormat;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const razuvod::fuzz::ScratchFolder folder;
    const LoadedManifest loaded =
        Manifest::load_with_format(folder.write("manifest.json", data, size));
    if (loaded.format != ManifestFormat::Current) {
        if (!loaded.manifest.files.empty())
            fail("a manifest not in the current format kept entries");
        return 0;
    }
    const auto saved = folder.path() / "saved.json";
    if (!loaded.manifest.save(saved))
        fail("a manifest read could not be saved");
    const LoadedManifest again = Manifest::load_with_format(saved);
    if (again.format != ManifestFormat::Current || !(again.manifest == loaded.manifest)) {
        fail("a saved manifest did not read back as itself");
    }
    return 0;
}
