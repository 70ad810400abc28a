// The driver of every fuzz target: the target defines LLVMFuzzerTestOneInput (and optionally
// LLVMFuzzerInitialize); this file gives it a main with two modes.
//
//   fuzz_x replay <file or folder>...       runs every input once; a sanitizer report fails it
//   fuzz_x fuzz <corpus folder> <seconds> [findings folder]
//                                           mutates the corpus for the given time, keeps every
//                                           input that reaches new code (in the corpus folder)
//                                           and writes the input of a fault or a hang to the
//                                           findings folder before the process dies
//   fuzz_x merge <corpus folder> <inputs folder>
//                                           runs the corpus, then the other inputs from the
//                                           smallest up, and copies into the corpus those that
//                                           reach code (or an edge count) nothing before did
//
// For fuzz and merge the code under test is built with GCC's -fsanitize-coverage=trace-pc: every
// basic block calls __sanitizer_cov_trace_pc, which marks its address in an edge bitmap, so the
// mutation loop knows when an input took a path no earlier input took. A replay needs no
// coverage, and its build has none (RAZUVOD_FUZZ_COVERAGE).
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// A target may define these: the largest input the mutation makes (4 KiB otherwise) and the
// live heap one input may hold, in MiB, past which the run is a finding (none otherwise): an
// amplification that a small input turns into much memory is a fault as a crash is.
extern "C" {
extern const std::size_t razuvod_fuzz_max_input __attribute__((weak));
extern const std::size_t razuvod_fuzz_heap_limit_mib __attribute__((weak));
// The sanitizer allocator's interface, whose header GCC does not ship.
std::size_t __sanitizer_get_current_allocated_bytes();
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}

namespace {

constexpr std::size_t MAP_SIZE = std::size_t{1} << 16;
constexpr std::size_t DEFAULT_MAX_INPUT = 4096;
constexpr unsigned HANG_SECONDS = 5;

std::uint8_t edges[MAP_SIZE];  // a plain array: the hook must call nothing
std::uintptr_t previous_location = 0;

// The input being run and where a fault writes it.
std::vector<std::uint8_t> current_input;
std::string findings_folder;
// The corpus file being replayed, named when it fails.
std::string current_file;

using Bytes = std::vector<std::uint8_t>;

}  // namespace

// Edge coverage in AFL's form: the pair (previous block, this block) indexes the bitmap.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
    const auto location = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t hashed = (location ^ (location >> 16)) & (MAP_SIZE - 1);
    edges[hashed ^ previous_location]++;
    previous_location = hashed >> 1;
}

namespace {

std::string hex_digest(const Bytes& bytes) {
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only async-signal-safe calls: the process is dying.
void save_current_input(const char* kind) {
    if (!current_file.empty()) {
        (void)!::write(2, "fuzz: failing input ", 20);
        (void)!::write(2, current_file.data(), current_file.size());
        (void)!::write(2, "\n", 1);
    }
    if (findings_folder.empty()) return;
    char path[4096];
    const std::string digest = hex_digest(current_input);
    std::snprintf(path, sizeof path, "%s/%s-%s", findings_folder.c_str(), kind, digest.c_str());
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < current_input.size()) {
        const ssize_t n = ::write(fd, current_input.data() + written, current_input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const char note[] = "fuzz: the input is saved in the findings folder\n";
    (void)!::write(2, note, sizeof note - 1);
}

void on_sanitizer_death() { save_current_input("crash"); }

void on_hang(int) {
    const char note[] = "fuzz: an input ran longer than the hang limit\n";
    (void)!::write(2, note, sizeof note - 1);
    save_current_input("hang");
    ::_exit(70);
}

void on_fatal_signal(int signal) {
    save_current_input("crash");
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::size_t max_input() {
    return &razuvod_fuzz_max_input != nullptr ? razuvod_fuzz_max_input : DEFAULT_MAX_INPUT;
}

// The live heap past which an input is a finding; 0 for none.
std::size_t heap_limit_bytes = 0;

void check_heap(const volatile void*, std::size_t) {
    if (heap_limit_bytes != 0 && __sanitizer_get_current_allocated_bytes() > heap_limit_bytes) {
        heap_limit_bytes = 0;  // the report below allocates too
        const char note[] = "fuzz: an input took more heap than the target's limit\n";
        (void)!::write(2, note, sizeof note - 1);
        std::abort();
    }
}

void install_heap_limit() {
    if (&razuvod_fuzz_heap_limit_mib != nullptr) {
        heap_limit_bytes = razuvod_fuzz_heap_limit_mib << 20;
        __sanitizer_install_malloc_and_free_hooks(check_heap, nullptr);
    }
}

void run_one(const Bytes& input) {
    current_input = input;
    LLVMFuzzerTestOneInput(current_input.data(), current_input.size());
}

std::vector<std::filesystem::path> input_files(int count, char** arguments) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path path(arguments[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

int replay(int count, char** arguments) {
    const std::vector<std::filesystem::path> files = input_files(count, arguments);
    if (files.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    for (const auto& file : files) {
        current_file = file.string();
        alarm(HANG_SECONDS);
        run_one(read_file(file));
    }
    // A leak report comes after main returns: it must not name a file whose string is gone.
    current_file.clear();
    alarm(0);
    std::printf("replay: %zu inputs\n", files.size());
    return 0;
}

class Mutator {
  public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    Bytes mutate(const Bytes& base, const std::vector<Bytes>& corpus) {
        Bytes bytes = base;
        const unsigned rounds = 1U << below(4);
        for (unsigned i = 0; i < rounds; ++i) mutate_once(bytes, corpus);
        if (bytes.size() > max_input()) bytes.resize(max_input());
        return bytes;
    }

    std::size_t below(std::size_t bound) {
        return bound == 0 ? 0 : static_cast<std::size_t>(random_() % bound);
    }

  private:
    void mutate_once(Bytes& bytes, const std::vector<Bytes>& corpus) {
        static constexpr std::uint8_t INTERESTING[] = {0,    1,    0x7f, 0x80, 0xff, '"', '\\',
                                                       '{',  '}',  '[',  ']',  ',',  ':', '0',
                                                       '-',  'e',  '.',  '\n', ' ',  '%', '/',
                                                       0xc0, 0xe0, 0xf0, 0xf4, 0xbf, '*', '#'};
        switch (below(8)) {
        case 0:  // flip a bit
            if (!bytes.empty()) bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1U << below(8));
            break;
        case 1:  // set a random byte
            if (!bytes.empty()) bytes[below(bytes.size())] = static_cast<std::uint8_t>(random_());
            break;
        case 2:  // set an interesting byte
            if (!bytes.empty()) bytes[below(bytes.size())] = INTERESTING[below(std::size(INTERESTING))];
            break;
        case 3: {  // insert interesting or random bytes
            const std::size_t at = below(bytes.size() + 1);
            const std::size_t count = 1 + below(4);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t byte = below(2) == 0 ? INTERESTING[below(std::size(INTERESTING))]
                                                        : static_cast<std::uint8_t>(random_());
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), byte);
            }
            break;
        }
        case 4: {  // erase a range
            if (bytes.empty()) break;
            const std::size_t at = below(bytes.size());
            const std::size_t count = 1 + below(std::min<std::size_t>(16, bytes.size() - at));
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
            break;
        }
        case 5: {  // duplicate a range in place
            if (bytes.empty()) break;
            const std::size_t at = below(bytes.size());
            const std::size_t count = 1 + below(std::min<std::size_t>(64, bytes.size() - at));
            const Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)),
                         piece.begin(), piece.end());
            break;
        }
        case 6: {  // splice in a range of another corpus input
            const Bytes& other = corpus[below(corpus.size())];
            if (other.empty()) break;
            const std::size_t from = below(other.size());
            const std::size_t count = 1 + below(std::min<std::size_t>(128, other.size() - from));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)),
                         other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + count));
            break;
        }
        default: {  // add or subtract a small number from a byte
            if (bytes.empty()) break;
            std::uint8_t& byte = bytes[below(bytes.size())];
            byte = static_cast<std::uint8_t>(byte + static_cast<std::uint8_t>(below(35)) - 17);
            break;
        }
        }
    }

    std::mt19937_64 random_;
};

// Runs the input and reports whether it reached an edge (or an edge count bucket) no earlier
// input reached.
bool run_and_check_coverage(const Bytes& input, std::array<std::uint8_t, MAP_SIZE>& seen) {
    std::fill(std::begin(edges), std::end(edges), 0);
    previous_location = 0;
    run_one(input);
    bool fresh = false;
    for (std::size_t i = 0; i < MAP_SIZE; ++i) {
        // Most of the map stays empty: skip it a word at a time.
        if (i % 8 == 0) {
            std::uint64_t word;
            std::memcpy(&word, edges + i, sizeof word);
            if (word == 0) {
                i += 7;
                continue;
            }
        }
        if (edges[i] == 0) continue;
        const std::uint8_t count = edges[i];
        const std::uint8_t bucket = count >= 128 ? 128
                                    : count >= 32 ? 64
                                    : count >= 16 ? 32
                                    : count >= 8  ? 16
                                    : count >= 4  ? 8
                                                  : count;
        if ((seen[i] & bucket) == 0) {
            seen[i] |= bucket;
            fresh = true;
        }
    }
    return fresh;
}

std::size_t covered_edges(const std::array<std::uint8_t, MAP_SIZE>& seen) {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](std::uint8_t s) { return s != 0; }));
}

int fuzz(const std::filesystem::path& corpus_folder, double seconds) {
    std::filesystem::create_directories(corpus_folder);
    std::vector<Bytes> corpus;
    std::array<std::uint8_t, MAP_SIZE> seen{};
    for (const auto& file : input_files(1, std::vector<char*>{const_cast<char*>(corpus_folder.c_str())}.data())) {
        Bytes input = read_file(file);
        alarm(HANG_SECONDS);
        run_and_check_coverage(input, seen);
        corpus.push_back(std::move(input));
    }
    if (corpus.empty()) corpus.push_back({});
    const std::size_t seeds = corpus.size();

    Mutator mutator(std::random_device{}());
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::uint64_t executions = 0;
    auto next_report = start + std::chrono::seconds(10);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        if (now >= next_report) {
            std::fprintf(stderr, "fuzz: %llu inputs, %zu edges, corpus %zu\n",
                         static_cast<unsigned long long>(executions), covered_edges(seen), corpus.size());
            next_report = now + std::chrono::seconds(10);
        }
        for (int i = 0; i < 256; ++i) {
            Bytes input = mutator.mutate(corpus[mutator.below(corpus.size())], corpus);
            alarm(HANG_SECONDS);
            if (run_and_check_coverage(input, seen)) {
                write_file(corpus_folder / hex_digest(input), input);
                corpus.push_back(std::move(input));
            }
            ++executions;
        }
    }
    alarm(0);
    // A leak report comes after main returns: the input it would save is no longer known.
    findings_folder.clear();
    current_input.clear();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz: %llu inputs executed in %.0f s (%.0f/s), %zu edges covered, corpus %zu "
                "(%zu new)\n",
                static_cast<unsigned long long>(executions), elapsed,
                static_cast<double>(executions) / elapsed, covered_edges(seen), corpus.size(),
                corpus.size() - seeds);
    return 0;
}

int merge(const std::filesystem::path& corpus_folder, const std::filesystem::path& inputs_folder) {
    std::array<std::uint8_t, MAP_SIZE> seen{};
    std::filesystem::create_directories(corpus_folder);
    for (const auto& file : input_files(1, std::vector<char*>{const_cast<char*>(corpus_folder.c_str())}.data())) {
        current_file = file.string();
        alarm(HANG_SECONDS);
        run_and_check_coverage(read_file(file), seen);
    }
    std::vector<Bytes> inputs;
    for (const auto& file : input_files(1, std::vector<char*>{const_cast<char*>(inputs_folder.c_str())}.data())) {
        inputs.push_back(read_file(file));
    }
    // The smallest input that reaches a piece of code stands for the others.
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
    std::size_t added = 0;
    current_file.clear();
    for (const Bytes& input : inputs) {
        alarm(HANG_SECONDS);
        if (run_and_check_coverage(input, seen)) {
            write_file(corpus_folder / hex_digest(input), input);
            ++added;
        }
    }
    alarm(0);
    std::printf("merge: %zu of %zu inputs added, %zu edges covered\n", added, inputs.size(),
                covered_edges(seen));
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: fuzz_<target> replay <file or folder>...\n"
                 "       fuzz_<target> fuzz <corpus folder> <seconds> [findings folder]\n"
                 "       fuzz_<target> merge <corpus folder> <inputs folder>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    install_heap_limit();
    if (argc < 3) return usage();
    __sanitizer_set_death_callback(on_sanitizer_death);
    ::signal(SIGALRM, on_hang);
    // The sanitizers report memory faults themselves (and call the death callback); an abort
    // (an exception nobody caught, a failed assertion) is saved here.
    ::signal(SIGABRT, on_fatal_signal);

    const std::string mode = argv[1];
    if (mode == "replay") return replay(argc - 2, argv + 2);
    if (mode == "merge" && argc == 4) return merge(argv[2], argv[3]);
    if (mode == "fuzz" && argc >= 4) {
        if (argc >= 5) {
            findings_folder = argv[4];
            std::filesystem::create_directories(findings_folder);
        }
        return fuzz(argv[2], std::strtod(argv[3], nullptr));
    }
    return usage();
}
