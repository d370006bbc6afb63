// The module's polls as fast as the report runs: the real report path (checkLumox with its
// child under /usr/bin/ruby) and the real notification on the session bus, without the five
// seconds between polls, so that what the hosts keep over a day of polls is seen in minutes.
// At each CHECKPOINT (a number of polls) it waits until the notifications have left, prints
// "at N" and reads a line from its standard input before it goes on: the caller measures the
// hosts meanwhile. It ends after the last checkpoint.
//
// Usage: lumox_fast_module BUNDLE CHECKPOINT...   (the session bus from the environment)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "hostlink/protocol.h"
#include "module/lumox.h"
#include "platform/bus/notification_center.h"
#include "platform/runtime/bundle.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BUNDLE CHECKPOINT...\n", argv[0]);
    return 2;
  }
  auto bundle = platform::Bundle::atPath(argv[1]);
  if (!bundle || !bundle->pathForResource("Lumox", "rb")) {
    std::fprintf(stderr, "%s is no bundle with Lumox.rb\n", argv[1]);
    return 2;
  }
  std::vector<long> checkpoints;
  for (int i = 2; i < argc; ++i) checkpoints.push_back(std::atol(argv[i]));
  std::sort(checkpoints.begin(), checkpoints.end());
  platform::Bundle::overrideMainBundle(bundle);
  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  if (!center.isConnected()) {
    std::fprintf(stderr, "no session bus: %s\n", center.connectionError().c_str());
    return 1;
  }
  // The module's log (a line per poll) is not what is measured.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  ::close(null);

  center.post(hostlink::kFeaturesNotification, "", hostlink::featuresPayload(), true);
  const auto lumox = std::make_shared<Lumox>();
  long polls = 0;
  for (const long checkpoint : checkpoints) {
    for (; polls < checkpoint; ++polls) {
      lumox->checkLumox([](platform::ActivityResult) {});
      if (const auto& response = lumox->currentResponse()) {
        center.post(hostlink::kDataNotification, "", *response, true);
      }
    }
    center.flush(5000);
    std::printf("at %ld\n", polls);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return 0;
  }
  return 0;
}
