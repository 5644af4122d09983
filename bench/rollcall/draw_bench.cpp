// Cost of one full name, lists already read:  build/release/bin/rollcall_draw_bench
#include "rollcall/rosterpick/rosterpick.h"

#include <benchmark/benchmark.h>

static void full_name(benchmark::State &state)
{
    benchmark::DoNotOptimize(rosterpick::get_full_name("male")); // reads the lists once
    for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is unused
        benchmark::DoNotOptimize(rosterpick::get_full_name("male"));
}
BENCHMARK(full_name);

static void last_name(benchmark::State &state)
{
    benchmark::DoNotOptimize(rosterpick::get_last_name());
    for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is unused
        benchmark::DoNotOptimize(rosterpick::get_last_name());
}
BENCHMARK(last_name);

BENCHMARK_MAIN();
