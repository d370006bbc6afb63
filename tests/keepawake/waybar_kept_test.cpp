#include <gtest/gtest.h>

#include "status/status_model.h"
#include "views/bars.h"

namespace {

host::StatusModel modelOfRows(const std::vector<std::string>& texts, bool leftOut = false) {
  host::StatusModel model;
  model.state = host::State::SystemAwake;
  model.stateName = "sleep";
  for (const std::string& text : texts) model.rows.push_back(host::readRow(text));
  model.rowsLeftOut = leftOut;
  return model;
}

bool saysKept(const host::StatusModel& model) {
  return host::waybarLine(model).find(R"("alt":"kept")") != std::string::npos &&
         host::waybarLine(model).find(R"("class":"kept")") != std::string::npos;
}

TEST(WaybarKept, OnlyWhileOurOwnHoldIsAllThatKeepsItAwake) {
  const std::string ours = "Lumox <- prevents Sleep (Kept awake for 1 h by you)";
  const std::string oursDisplay = "Lumox <- prevents Display Sleep (Kept awake by you)";
  const struct {
    std::vector<std::string> rows;
    bool leftOut;
    bool kept;
  } cases[] = {
      {{ours}, false, true},
      {{ours, oursDisplay}, false, true},
      {{ours, "Steam <- prevents Sleep (Downloading)"}, false, false},
      {{"Lumox <- prevents Sleep (Indexing)"}, false, false},  // a Lumox of other words
      {{"Lumoxx <- prevents Sleep (Kept awake by you)"}, false, false},
      {{ours}, true, false},  // the rows left out may hold others
      {{}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saysKept(modelOfRows(c.rows, c.leftOut)), c.kept)
        << (c.rows.empty() ? "no rows" : c.rows.back()) << " left out: " << c.leftOut;
  }
}

}  // namespace
