#include "tray/tray_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tray/keep_awake_menu.h"

namespace {

using Row = host::StatusModel::Row;

Row row(const std::string& application, const std::string& reason = "") {
  return {application, host::kKeepsTheSystemAwake, reason};
}

}  // namespace

TEST(RowIds, EachRowKeepsItsIdAndAnIdIsNeverGivenTwice) {
  tray::RowIds ids;
  const std::vector<int> first = ids.idsOf({row("Steam"), row("Steam"), row("Videos")});
  // Two rows that say the same are two items.
  EXPECT_EQ(std::set<int>(first.begin(), first.end()).size(), 3u);
  EXPECT_GE(first[0], tray::menu_id::kFirstRow);

  // Rows that stay keep their ids wherever they move; the second of two equal rows is the one
  // that goes when one does.
  EXPECT_EQ(ids.idsOf({row("Videos"), row("Steam")}), (std::vector<int>{first[2], first[0]}));
  // A row that comes back, or a row that says something else, is a new item.
  const std::vector<int> later = ids.idsOf({row("Steam"), row("Steam"), row("Steam", "why")});
  EXPECT_EQ(later[0], first[0]);
  for (int id : {later[1], later[2]}) {
    for (int old : first) EXPECT_NE(id, old);
  }
}

TEST(TrayTooltip, EachHostReadsItsOwnMarkup) {
  const std::vector<std::string> lines = {"Tom & Jerry <b>", "System sleep: 20 Min."};
  EXPECT_EQ(tray::tooltipBody(lines, tray::TooltipMarkup::Pango),
            "Tom &amp; Jerry &lt;b&gt;\nSystem sleep: 20 Min.");
  EXPECT_EQ(tray::tooltipBody(lines, tray::TooltipMarkup::RichText),
            "Tom &amp; Jerry &lt;b&gt;<br/>System sleep: 20 Min.");
}

// The entry before Quit; while it holds, a line under it that says what the hold costs, which
// cannot be chosen.
TEST(TrayKeepAwake, WhileItHoldsALineUnderTheEntrySaysWhatItCosts) {
  namespace id = tray::menu_id;
  const struct {
    tray::KeepAwakeState state;
    std::vector<std::pair<int, std::string>> menu;
  } cases[] = {
      {{false, std::nullopt, false},
       {{id::kKeepAwakeSeparator, ""},
        {id::kKeepAwakeHeadline, "Keep awake"},
        {id::kSeparatorBeforeQuit, ""},
        {id::kQuit, "Quit Lumox"}}},
      {{true, 30 * 60, false},
       {{id::kKeepAwakeSeparator, ""},
        {id::kKeepAwakeHeadline, "Keep awake: 30 min left"},
        {id::kKeepAwakeCost, "Keeping it awake uses more energy"},
        {id::kSeparatorBeforeQuit, ""},
        {id::kQuit, "Quit Lumox"}}},
      {{true, std::nullopt, true},
       {{id::kKeepAwakeSeparator, ""},
        {id::kKeepAwakeHeadline, "Keep awake: until you turn it off"},
        {id::kKeepAwakeCost, "Keeping it awake uses more energy"},
        {id::kSeparatorBeforeQuit, ""},
        {id::kQuit, "Quit Lumox"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu[1].second);
    tray::TrayView view;
    view.menu = {{id::kSeparatorBeforeQuit, "", "", true, true, tray::MenuItem::Action::None},
                 {id::kQuit, "Quit Lumox", "", true, false, tray::MenuItem::Action::Quit}};
    tray::addKeepAwake(view, c.state);
    std::vector<std::pair<int, std::string>> menu;
    for (const tray::MenuItem& item : view.menu) menu.emplace_back(item.id, item.label);
    EXPECT_EQ(menu, c.menu);
    for (const tray::MenuItem& item : view.menu) {
      if (item.id != id::kKeepAwakeCost) continue;
      EXPECT_FALSE(item.enabled);
      EXPECT_EQ(item.action, tray::MenuItem::Action::None);
      EXPECT_TRUE(item.submenu.empty());
    }
  }
}
