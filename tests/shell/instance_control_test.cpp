#include "shell/instance_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using shell::controlInstances;

namespace {

using Ids = std::vector<std::optional<std::string>>;

std::vector<size_t> quitRequests(const Ids& running, const std::optional<std::string>& own) {
  std::vector<size_t> asked;
  controlInstances(running, own, [&](size_t i) { asked.push_back(i); });
  return asked;
}

const std::string kId = "qelo.Lumox";

}  // namespace

TEST(InstanceControl, AllButTheFirstListedCopyAreAskedToQuitLastFirst) {
  struct Case {
    const char* what;
    Ids running;
    std::vector<size_t> asked;
  };
  const Case cases[] = {
      {"nothing running", {}, {}},
      {"one copy", {kId}, {}},
      {"two copies: the second, whichever runs this", {kId, kId}, {1}},
      {"four copies A B C D: D, C, B", {kId, kId, kId, kId}, {3, 2, 1}},
      {"others in between", {"other", kId, std::nullopt, kId, "x", kId}, {5, 3}},
      {"near misses never match",
       {kId, "qelo.lumox", "QELO.LUMOX", "qelo.Lumox ", "xqelo.Lumox", "qelo.Lumox.helper",
        "qelo.Lumo", std::nullopt, ""},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(quitRequests(c.running, kId), c.asked) << c.what;
}

TEST(InstanceControl, TheCopyThatIsNotFirstAsksItselfToQuit) {
  // This process is index 2; an older copy runs at index 0.
  const auto asked = quitRequests({kId, "other", kId}, kId);
  EXPECT_EQ(asked, std::vector<size_t>{2});
}

TEST(InstanceControl, WithoutAnIdentifierOfItsOwnNothingMatches) {
  EXPECT_TRUE(quitRequests({std::nullopt, std::nullopt, kId}, std::nullopt).empty());
}
