// Cost of compiling a long filter text, 10,000 to 160,000 tokens: a run of
// NOTs over one comparison (refused as too large once the NOTs become nodes)
// and the same run ending in a syntax error (whose message counts the
// characters in front of it). Names and texts hold multi-byte characters.
// The time per filter should grow linearly with the number of tokens; the
// report gives the fitted complexity. No server is needed.
//
//   tarn_bench_filter [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <string>

#include "framework/db/FilterParser.h"

using namespace tarn;

namespace {

class TBenchFields : public TFilterFieldSource {
 public:
  bool FindFilterField(const String& Name, TFilterField& Field) const override {
    if (Name != "Größe") return false;
    Field = TFilterField{Name, 1, ftString};
    return true;
  }
};

// Tokens NOTs, then the comparison's three tokens or a closing parenthesis.
String Filter(int64_t Tokens, bool SyntaxError) {
  String s;
  const int64_t nots = SyntaxError ? Tokens - 1 : Tokens - 3;
  s.reserve(static_cast<size_t>(Tokens) * 4 + 16);
  for (int64_t i = 0; i < nots; ++i) s += "NOT ";
  s += SyntaxError ? ")" : "[Größe] = 'é'";
  return s;
}

void Compile(benchmark::State& State, bool SyntaxError) {
  const TBenchFields fields;
  const String text = Filter(State.range(0), SyntaxError);
  int64_t refused = 0;
  for (auto _ : State) {
    try {
      TExprParser p(fields, text, {}, nullptr);
      benchmark::DoNotOptimize(p.DataSize());
    } catch (const EFilterExprError& e) {
      benchmark::DoNotOptimize(e.Position);
      ++refused;
    }
  }
  if (refused != static_cast<int64_t>(State.iterations())) State.SkipWithError("a filter was not refused");
  State.SetComplexityN(State.range(0));
  State.counters["bytes"] = static_cast<double>(text.size());
}

void BM_FilterTooLarge(benchmark::State& State) { Compile(State, false); }
void BM_FilterSyntaxErrorAtEnd(benchmark::State& State) { Compile(State, true); }

void Sizes(benchmark::internal::Benchmark* B) {
  for (int64_t n = 10000; n <= 160000; n *= 2) B->Arg(n);
  B->Complexity()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FilterTooLarge)->Apply(Sizes);
BENCHMARK(BM_FilterSyntaxErrorAtEnd)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
