// Finding a command by name: the table's match (length, then bytes) beside a hash map of the
// same names, over the 205 names and 205 near misses (the last byte changed) in one run.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/command_table.hpp"

namespace {

using razuvod::app::commands::command_table;
using razuvod::app::commands::CommandEntry;

// The names, then each name with its last byte changed.
std::vector<std::string> lookups() {
    std::vector<std::string> names;
    for (const CommandEntry& entry : command_table().entries()) {
        names.emplace_back(entry.name);
    }
    for (const CommandEntry& entry : command_table().entries()) {
        std::string miss(entry.name);
        miss.back() = miss.back() == 'x' ? 'y' : 'x';
        names.push_back(std::move(miss));
    }
    return names;
}

void BM_TableMatch(benchmark::State& state) {
    const auto names = lookups();
    for (auto _ : state) {
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(command_table().find(name));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_TableMatch);

void BM_HashMapLookup(benchmark::State& state) {
    const auto names = lookups();
    std::unordered_map<std::string_view, const CommandEntry*> map;
    for (const CommandEntry& entry : command_table().entries()) {
        map.emplace(entry.name, &entry);
    }
    for (auto _ : state) {
        for (const std::string& name : names) {
            const auto found = map.find(name);
            benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_HashMapLookup);

}  // namespace

BENCHMARK_MAIN();
