/*
 * Turns a notification's row archive into the status: the first rows in display order with a
 * summary of all rows, or an error. An archive equal to the last one is answered from the kept
 * results. For a new one, each record's message text is glanced at, the order and summary are
 * rebuilt if a glance changed, and only the rows to be shown are decoded in full.
 */
#include "status/shown_rows.h"

#include <string_view>

#include "hostlink/protocol.h"
#include "platform/archive_reader/archived_array.h"
#include "status/rows.h"

namespace host {

void ShownRowsReader::setShown(size_t shown) {
  if (shown == shown_) return;
  shown_ = shown;
  // glances_ stays, so message texts already parsed are not parsed again on that read.
  archive_.reset();  // the next poll is read again, with as many rows
}

bool ShownRowsReader::glance(const platform::ArchivedArray& archive) {
  const size_t count = archive.size();
  bool changed = count != glances_.size();
  glances_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    Glance& known = glances_[i];
    const auto text = archive.memberText(i, hostlink::kMessageKey);
    if (text && known.found && known.utf16 == text->utf16 && known.text == text->bytes) continue;
    Glance now;
    if (text) {
      now.text = text->bytes;
      now.utf16 = text->utf16;
      if (const auto utf8 = platform::utf8Of(*text)) {
        const StatusModel::Row row = readRow(*utf8);
        now.found = true;
        now.application = row.application;
        now.group = groupOf(row);
      }
    }
    // A new text alone does not count as a change, because order_ and the summary depend only on
    // the groups, the applications and the number of rows.
    changed = changed || now.found != known.found || now.group != known.group ||
              now.application != known.application;
    known = std::move(now);
  }
  return changed;
}

void ShownRowsReader::order() {
  order_.clear();
  order_.reserve(glances_.size());
  // One pass per group keeps the archive's order within a group: groups 2, 0, 1, 0 give the order
  // 1, 3, 2, 0.
  for (int group = 0; group < 3; ++group) {
    for (size_t i = 0; i < glances_.size(); ++i) {
      if (glances_[i].group == group) order_.push_back(static_cast<uint32_t>(i));
    }
  }
  std::vector<std::string_view> all, display;
  all.reserve(order_.size());
  for (const uint32_t i : order_) {
    all.push_back(glances_[i].application);
    if (glances_[i].group == 1) display.push_back(glances_[i].application);
  }
  allRows_ = Status::AllRows{glances_.size(), namedApplications(all), namedApplications(display)};
}

void ShownRowsReader::read(const platform::PlistDictionary& payload, Status& status) {
  const platform::PlistValue* data = payload.find(hostlink::kDataKey);
  const auto* bytes = data ? data->as<platform::PlistData>() : nullptr;
  if (!bytes || !archive_ || *bytes != *archive_) {
    rows_.clear();
    whyNot_.reset();
    std::string whyNot;
    const auto archive =
        bytes ? platform::ArchivedArray::open(
                    std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                    whyNot)
              : nullptr;
    if (!bytes) whyNot = "no row archive";
    if (!archive) {
      glances_.clear();
      order_.clear();
      allRows_.reset();
      whyNot_ = whyNot;
    } else {
      // glance() stands first so that it runs even when allRows_ is empty; order() works from the
      // glances_ it refreshes.
      if (glance(*archive) || !allRows_) order();
      const size_t shown = std::min(shown_, order_.size());
      rows_.reserve(shown);
      for (size_t i = 0; i < shown && !whyNot_; ++i) {
        const auto record = archive->item(order_[i], whyNot);
        auto row = record ? rowOf(*record, whyNot) : std::nullopt;
        if (row) {
          rows_.push_back(std::move(*row));
        } else {
          whyNot_ = whyNot;
        }
      }
      if (whyNot_) rows_.clear();
    }
    if (bytes) {
      // Kept even after a failure, so the same unreadable bytes repeat the stored error without
      // another attempt.
      archive_ = *bytes;
    } else {
      archive_.reset();
    }
  }
  status.rows = rows_;
  status.allRows = whyNot_ ? std::nullopt : allRows_;
  status.rowsError = whyNot_;
}

}  // namespace host
