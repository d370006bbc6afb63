#include "tray/tray_model.h"

#include <algorithm>

#include "platform/base/text.h"
#include "status/rows.h"

namespace tray {

std::string menuLabel(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

std::vector<int> RowIds::idsOf(const std::vector<host::StatusModel::Row>& rows) {
  std::map<std::pair<std::string, int>, int> shown;
  std::map<std::string, int> seen;
  std::vector<int> ids;
  for (const host::StatusModel::Row& row : rows) {
    std::string line = row.line();
    const int place = seen[line]++;
    std::pair<std::string, int> key{std::move(line), place};
    const auto known = ids_.find(key);
    const int id = known != ids_.end() ? known->second : next_++;
    shown.emplace(std::move(key), id);
    ids.push_back(id);
  }
  ids_ = std::move(shown);
  return ids;
}

std::string tooltipBody(const std::vector<std::string>& lines, TooltipMarkup markup) {
  const char* lineBreak = markup == TooltipMarkup::RichText ? "<br/>" : "\n";
  std::string body;
  for (const std::string& line : lines) {
    if (!body.empty()) body += lineBreak;
    body += platform::markupEscaped(line);
  }
  // Qt takes a body without a tag for plain text: a body of one line is the headline of a
  // module that does not run, which holds nothing to escape.
  return body;
}

TrayView trayView(const host::StatusModel& model, const IconLookup& iconOf, bool hideWhenIdle,
                  RowIds* rowIds, TooltipMarkup markup) {
  namespace id = menu_id;
  TrayView view;
  const bool awake =
      model.state == host::State::DisplayAwake || model.state == host::State::SystemAwake;
  view.iconName = model.state == host::State::DisplayAwake  ? "lumox-display"
                  : model.state == host::State::SystemAwake ? "lumox-sleep"
                                                            : "lumox-idle";
  view.status = awake || !hideWhenIdle ? "Active" : "Passive";
  view.tooltipTitle = "Lumox: " + model.headline;
  // Plasma shows a tooltip's first few lines only; the other hosts show it whole.
  view.tooltipBody = tooltipBody(
      markup == TooltipMarkup::RichText ? model.summaryFirstLines() : model.lines(), markup);

  const auto add = [&](int itemId, MenuItem item) {
    item.id = itemId;
    view.menu.push_back(std::move(item));
  };
  const auto text = [&](int itemId, const std::string& label) {
    add(itemId, {0, menuLabel(label), "", false, false, MenuItem::Action::None});
  };
  const auto separator = [&](int itemId) {
    add(itemId, {0, "", "", true, true, MenuItem::Action::None});
  };
  if (!model.running()) {
    text(id::kHeadline, model.headline);
    if (model.state == host::State::NotRunning) {
      add(id::kStart, {0, "Start", "media-playback-start", true, false, MenuItem::Action::Start});
    }
  } else {
    // A menu of thousands of rows helps nobody and costs the panel: the first rows, then how
    // many more.
    const std::vector<host::StatusModel::Row> shown(
        model.rows.begin(), model.rows.begin() + std::min(model.rows.size(), host::kMenuRows));
    RowIds numbered;
    const std::vector<int> rowIdList = (rowIds ? *rowIds : numbered).idsOf(shown);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const host::StatusModel::Row& row = shown[i];
      std::string icon = iconOf ? iconOf(row.application) : "";
      add(rowIdList[i], {0, menuLabel(row.line()), icon.empty() ? kGenericApplicationIcon : icon,
                         true, false, MenuItem::Action::None});
    }
    // "and 1,980 more" opens the whole list.
    if (const std::string more = model.moreText(shown.size()); !more.empty()) {
      add(id::kMoreRows, {0, menuLabel(more), "", true, false, MenuItem::Action::ShowAllRows});
    }
    if (!model.note.empty()) text(id::kNote, model.note);
    separator(id::kSeparatorBeforeTimers);
    if (!model.systemCountdown.empty()) text(id::kSystemCountdown, model.systemCountdown);
    if (!model.displayCountdown.empty()) text(id::kDisplayCountdown, model.displayCountdown);
    for (std::size_t i = 0; i < model.timers.size(); ++i) {
      text(id::kFirstTimer + static_cast<int>(i), model.timers[i].line());
    }
  }
  separator(id::kSeparatorBeforeQuit);
  add(id::kQuit, {0, "Quit Lumox", "application-exit", true, false, MenuItem::Action::Quit});
  return view;
}

}  // namespace tray
