// The asset scheme's path check on the path of a request from the page: only regular files
// inside the allowed folder, or documents inside the document folder outside its corpus
// folder, may come out, whatever the encoding, links, "." and "..".
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "shell/asset_scope.hpp"

namespace {

namespace fs = std::filesystem;

// A scratch tree: allowed/inside.png, allowed/sub/deep.png, a link out of the folder,
// a sibling folder whose name extends the allowed one, and a file outside; a document folder
// with a document, a script, a corpus folder's document and a link out.
struct Tree {
    fs::path root;
    fs::path allowed;
    fs::path documents;
    razuvod::app::shell::AssetScope scope;

    Tree() {
        std::string pattern = (fs::temp_directory_path() / "fuzz-asset-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) razuvod::fuzz::fail("mkdtemp failed");
        root = *razuvod::app::shell::real_path(pattern);
        allowed = root / "images";
        fs::create_directories(allowed / "sub");
        fs::create_directories(root / "images2");
        std::ofstream(allowed / "inside.png") << "x";
        std::ofstream(allowed / "sub" / "deep.png") << "x";
        std::ofstream(root / "images2" / "outside.png") << "x";
        std::ofstream(root / "secret.txt") << "x";
        fs::create_symlink(root / "secret.txt", allowed / "link.png");
        fs::create_directory_symlink(root, allowed / "up");
        scope.allow(allowed);
        documents = root / "docs";
        fs::create_directories(documents / ".razuvod_rag");
        std::ofstream(documents / "notes.md") << "x";
        std::ofstream(documents / "run.sh") << "x";
        std::ofstream(documents / ".razuvod_rag" / "manifest.txt") << "x";
        fs::create_symlink(root / "secret.txt", documents / "out.txt");
        fs::create_directory_symlink(root, documents / "up");
        scope.allow_documents(documents);
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

bool inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++f) {
        if (f == file.end() || *f != *part) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tree tree;
    std::string path(razuvod::fuzz::as_text(data, size));
    // The requests the page makes name absolute paths below the scratch tree.
    if (!path.empty() && path.front() == '@') path = tree.root.string() + path.substr(1);
    (void)razuvod::app::shell::percent_decode(path);
    const auto resolved = tree.scope.resolve(path);
    if (!resolved) return 0;
    // The document folder's one document is notes.md.
    const bool document = *resolved == tree.documents / "notes.md";
    if (!inside(*resolved, tree.allowed) && !document)
        razuvod::fuzz::fail("a path outside the allowed folder and not a document resolved");
    if (!fs::is_regular_file(*resolved)) razuvod::fuzz::fail("a path that is not a regular file resolved");
    return 0;
}
