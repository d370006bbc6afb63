// What a host spends on one data notification's rows: reading the module's archive into rows,
// then the status and its model, for 10 to 20,000 rows made by the module itself. Hosts read the
// rows again only when the archive changed, so this is their cost on such a poll. The views
// (ShownRowsReader) read only the rows they show, and glance at the rest: their cost is that of
// a poll in which the first row changed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "module/lumox.h"
#include "report_fixture.h"
#include "status/rows.h"
#include "status/shown_rows.h"
#include "status/status.h"
#include "status/status_model.h"

namespace {

// The module's response to a report of `entries` rows, system and display rows in turn; the
// first row's reason ends in `firstTag`.
platform::PlistDictionary responseOf(int64_t entries, const std::string& firstTag = "") {
  platform::Task::Output streams = reportOf(entries);
  const size_t firstReason = streams.standardOutput.find("video)");
  if (firstReason != std::string::npos) streams.standardOutput.insert(firstReason + 5, firstTag);
  const int devNull = open("/dev/null", O_WRONLY);
  const int saved = dup(STDERR_FILENO);  // the module logs each poll
  dup2(devNull, STDERR_FILENO);
  const auto lumox = std::make_shared<Lumox>();
  lumox->beginReport();
  lumox->completeReport(streams);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(devNull);
  return *lumox->currentResponse();
}

void BM_ReadRows(benchmark::State& state) {
  const auto payload = responseOf(state.range(0));
  std::string whyNot;
  for (auto _ : state) {
    auto rows = host::decodeRows(payload, whyNot);  // an lvalue, as newer Benchmark wants
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadRows)->Arg(10)->Arg(2000)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_StatusAndModel(benchmark::State& state) {
  const auto payload = responseOf(state.range(0));
  const host::Moment now = host::momentNow();
  for (auto _ : state) {
    const host::Status status = host::statusOf(payload, now);
    auto model = host::modelOf(status, now);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_StatusAndModel)
    ->Arg(10)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// A view's status and model, polls in turn of which only the first row differs.
void BM_ShownStatusAndModel(benchmark::State& state) {
  const platform::PlistDictionary payloads[] = {responseOf(state.range(0), " 1"),
                                                responseOf(state.range(0), " 2")};
  const host::Moment now = host::momentNow();
  host::ShownRowsReader reader;
  size_t poll = 0;
  for (auto _ : state) {
    const host::Status status = host::statusOf(payloads[poll++ % 2], now, reader);
    auto model = host::modelOf(status, now);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_ShownStatusAndModel)->Arg(10)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
