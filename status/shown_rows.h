// Reads of a poll's rows what the views show: how many there are, the first ones in the views'
// order, and the applications that the countdowns name. A view shows twenty rows of thousands,
// so only those are read whole; of every other row only its text is glanced at where it lies
// in the archive (the views' order and the countdowns need what each row keeps awake, and
// which application), and a text the same as the poll before's, at the same place, is not read
// again.
//
// A row that is not shown is not checked: a damaged one counts, goes last in the views' order
// when its text cannot be found, and spoils nothing unless it is shown; a damaged row that is
// shown makes the rows unreadable, as when every row is read. `lumox-host --rows`, the metrics
// and the history read every row (RowsReader) and so still refuse an archive with any damaged
// row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/plist_value.h"
#include "status/status.h"
#include "status/status_model.h"

namespace platform {
class ArchivedArray;
}

namespace host {

class ShownRowsReader {
 public:
  explicit ShownRowsReader(size_t shown = kMenuRows) : shown_(shown) {}

  // How many rows the view shows at most (the live screen shows as many as fit).
  void setShown(size_t shown);

  // Sets `status`'s rows, allRows and rowsError from `payload`'s archive. An archive the same
  // byte for byte as the last one read gives what that gave.
  void read(const platform::PlistDictionary& payload, Status& status);

 private:
  // What the views' order and the countdowns need of one row, and the text it was read from.
  struct Glance {
    std::string text;  // as it lies in the archive
    bool utf16 = false;
    bool found = false;  // its text was found
    std::string application;
    int group = 2;
  };

  // Glances at every row; true when a row's place in the views' order or its application
  // changed.
  bool glance(const platform::ArchivedArray& archive);
  void order();

  size_t shown_;
  std::optional<platform::PlistData> archive_;  // the last one read
  std::vector<Glance> glances_;                 // of its rows, by place
  std::vector<uint32_t> order_;                 // their places in the views' order
  // What the last archive gave.
  std::vector<Row> rows_;
  std::optional<Status::AllRows> allRows_;
  std::optional<std::string> whyNot_;
};

}  // namespace host
