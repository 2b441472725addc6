// Cost of the key derivations and of reading phrases and addresses.
// master_seed also reports the process's peak resident memory, which its
// Argon2id working area (64 MiB) dominates.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "keys.h"
#include "seed.h"

namespace {

using namespace zol;

// Runs crypto_init once during static initialization, before any benchmark body; the comma
// expression only exists to yield a bool for the constant.
const bool sodium_ready = (crypto_init(), true);

// ru_maxrss is a high-water mark for the whole process, so it never falls: comparing it before and
// after the loop shows whether master_seed raised the peak.
double max_rss_mib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

const std::string kPhrase = "aberat aetas longe aetas familiae aderat callidum capta aiebat gnato edicto caede trahere";

void BM_MasterSeed(benchmark::State& state) {
    const double rss_before = max_rss_mib();
    for (auto _ : state) {
        MasterSeed m = master_seed(kPhrase);
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["max_rss_MiB_before"] = rss_before;
    state.counters["max_rss_MiB"] = max_rss_mib();
}
// Fixed at ten runs because each call does a full Argon2id derivation.
BENCHMARK(BM_MasterSeed)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DeriveKeys(benchmark::State& state) {
    MasterSeed m;
    random_fill(m.span());
    // The derivation index comes from the Arg values, 0 and 1, so the two runs can be compared.
    uint64_t index = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        WalletKeys k = derive_keys(m, index);
        benchmark::DoNotOptimize(k.view_pk.data());
    }
}
BENCHMARK(BM_DeriveKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EncodeAddress(benchmark::State& state) {
    const PublicKey pk = random_array<32>();
    for (auto _ : state) benchmark::DoNotOptimize(encode_address(pk));
}
BENCHMARK(BM_EncodeAddress);

void BM_ParseAddress(benchmark::State& state) {
    // Swaps the encoded address's first four characters for "ZOL1-" and adds surrounding spaces
    // and a newline, so the timing includes the parser's normalisation.
    const std::string text = "  ZOL1-" + encode_address(random_array<32>()).substr(4) + "\n";
    for (auto _ : state) {
        auto pk = parse_address(text);
        benchmark::DoNotOptimize(pk.ok());
    }
}
BENCHMARK(BM_ParseAddress);

void BM_FindAddressInText(benchmark::State& state) {
    // The address sits inside a URI-like string with a query, so the search has to skip the text
    // around it.
    const std::string text = "zol:" + encode_address(random_array<32>()) + "?amount=5&memo=garden";
    for (auto _ : state) {
        auto found = find_address_in_text(text);
        benchmark::DoNotOptimize(found.ok());
    }
}
BENCHMARK(BM_FindAddressInText);

void BM_ParsePhrase(benchmark::State& state) {
    // These are kPhrase's words with one in capitals, a tab and surrounding whitespace, exercising
    // the phrase normalisation.
    const std::string text = "  ABERAT aetas\tlonge aetas familiae aderat callidum capta aiebat gnato edicto caede trahere\n";
    for (auto _ : state) {
        auto words = parse_phrase(text);
        benchmark::DoNotOptimize(words.has_value());
    }
}
BENCHMARK(BM_ParsePhrase);

void BM_GeneratePhrase(benchmark::State& state) {
    for (auto _ : state) {
        Words words = generate_phrase();
        benchmark::DoNotOptimize(words.data());
    }
}
BENCHMARK(BM_GeneratePhrase);

}  // namespace
