// lumox-collect: asks every inhibitor source at once and writes the power report on standard
// output (collector/report.h). The report script runs it when its Ruby cannot load the
// collector as an extension.
#include <cstdio>

#include "collector/collect.h"

int main() {
  const std::string report = collector::collectReport();
  std::fwrite(report.data(), 1, report.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
