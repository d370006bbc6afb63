// lumox-collect: asks every inhibitor source at once and writes what they answered as records
// on standard output (collector/collect.h). The report script runs it when its Ruby cannot load
// the collector as an extension.
#include <cstdio>

#include "collector/collect.h"

int main() {
  const std::string records = collector::collectRecords();
  std::fwrite(records.data(), 1, records.size(), stdout);
  std::fflush(stdout);
  return 0;
}
