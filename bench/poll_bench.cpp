// The module's own work for one poll, apart from the child: decoding and parsing the report,
// the rows with their trimming, the archive and the response dictionary, for reports of 1 to
// 100,000 entries. The log goes to /dev/null, as a poll's log lines are part of its work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "module/lumox.h"
#include "report_fixture.h"

namespace {

void BM_ReportWork(benchmark::State& state) {
  const auto streams = reportOf(state.range(0));
  const auto lumox = std::make_shared<Lumox>();
  for (auto _ : state) {
    lumox->beginReport();
    lumox->completeReport(streams);
    auto response = lumox->currentResponse();  // an lvalue: newer Benchmark deprecates const&
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["rows"] = static_cast<double>(lumox->rowCount());
}
BENCHMARK(BM_ReportWork)->Arg(1)->Arg(20)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same, every row's reason changing from one poll to the next: the rows are archived anew
// each time, where a steady machine's polls send again the archive of the poll before.
void BM_ReportWorkRowsChanging(benchmark::State& state) {
  const platform::Task::Output streams[] = {reportOf(state.range(0), "Playing video"),
                                            reportOf(state.range(0), "Playing music")};
  const auto lumox = std::make_shared<Lumox>();
  size_t poll = 0;
  for (auto _ : state) {
    lumox->beginReport();
    lumox->completeReport(streams[poll++ % 2]);
    auto response = lumox->currentResponse();  // an lvalue: newer Benchmark deprecates const&
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["rows"] = static_cast<double>(lumox->rowCount());
}
BENCHMARK(BM_ReportWorkRowsChanging)->Arg(20)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // No desktop, no system bus: the timers are looked for and not found, without waiting.
  setenv("XDG_CURRENT_DESKTOP", "", 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumox-bench", 1);
  // The log goes nowhere; the results are printed on standard output.
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
