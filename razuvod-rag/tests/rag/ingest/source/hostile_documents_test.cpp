// The readers' bounds over the hostile files of tests/fixtures/make_hostile_documents.py: each
// file is loaded in a child process whose address space may grow by 512 MiB at most, and must
// end with the document's error or its documents.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "rag/ingest/source/load_candidate.hpp"
#include "test_paths.hpp"

namespace razuvod::rag::ingest {
namespace {

namespace fs = std::filesystem;

const fs::path HOSTILE = fs::path(RAZUVOD_FIXTURES_DIR) / "documents" / "hostile";
constexpr std::uint64_t HEADROOM_BYTES = 512ull * 1024 * 1024;
// A guard against a hang, wide enough for a loaded machine: alone, the ten files take about
// 6 s together.
constexpr unsigned TIME_LIMIT_SECONDS = 120;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve their shadow memory as address space.
constexpr bool LIMIT_ADDRESS_SPACE = false;
#else
constexpr bool LIMIT_ADDRESS_SPACE = true;
#endif

// The process's address space now, from /proc/self/status.
std::uint64_t address_space_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

// What loading gave, as one line: "documents: N: {the first 15 bytes of the first one's text}",
// "skipped: {reason}" or "failed: {reason}: {message}".
std::string outcome(const CandidateLoadResult& result) {
    if (result.failed) {
        return "failed: " + result.failed->reason + ": " + result.failed->message;
    }
    if (result.skipped) {
        return "skipped: " + result.skipped->reason;
    }
    return "documents: " + std::to_string(result.documents.size()) + ": " +
           result.documents.front().text.substr(0, 15);
}

// Loads the file in a child process under the memory and time limits; its outcome, or how the
// child ended when it did not give one.
std::string load_bounded(const fs::path& file) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::alarm(TIME_LIMIT_SECONDS);
        if (LIMIT_ADDRESS_SPACE) {
            const rlim_t limit = address_space_bytes() + HEADROOM_BYTES;
            const rlimit bound{limit, limit};
            if (::setrlimit(RLIMIT_AS, &bound) != 0) {
                ::_exit(3);
            }
        }
        const DirCandidate candidate{file, file.extension().string().substr(1), file.native()};
        const CandidateLoadOptions options{
            .docx_tables = DocxTableConfig{
                .max_rows = 200, .max_columns = 32, .header_mode = DocxTableHeaderMode::Always}};
        const std::string text = outcome(load_candidate(candidate, options));
        const bool written =
            ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return "no child";
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0) {
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    return text;
}

TEST(HostileDocuments, EachEndsWithinItsBudget) {
    const struct {
        const char* file;
        const char* outcome;
    } cases[] = {
        {"long_mapping.pdf",
         "failed: extract_failed: the document passes its limit of 64 MiB of text"},
        {"range_copies.pdf",
         "failed: extract_failed: the document passes its limit of 64 MiB of decoded font maps"},
        // Each font's map is decoded once, and a page listed again is not read again.
        {"shared_map.pdf", "documents: 1: 丁丁丁丁丁"},
        {"repeated_page.pdf", "documents: 1: Heavy"},
        {"shared_content.pdf",
         "failed: extract_failed: the document passes its limit of 256 MiB of decoded content"},
        {"deep_nesting.pdf",
         "failed: extract_failed: the document passes its limit of 64 levels of nesting"},
        // A TJ array's elements and the operands of content count against an allowance in
        // proportion to the file, as they are read, and are never held together.
        {"tj_array.pdf",
         "failed: extract_failed: the document passes its limit of 4000000 "
         "operands and operators of content"},
        {"many_operands.pdf",
         "failed: extract_failed: the document passes its limit of 4000000 "
         "operands and operators of content"},
        {"merged_cells.docx",
         "failed: extract_failed: the document passes its limit of 64 MiB of text"},
        {"titled_tables.docx",
         "failed: extract_failed: the document passes its limit of 64 MiB of text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string got = load_bounded(HOSTILE / c.file);
        // The error's display text ends with a line break and may name where it was raised.
        EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    }
}

}  // namespace
}  // namespace razuvod::rag::ingest
