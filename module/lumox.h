// The module controller: announces the module's features, polls the power report every five
// seconds on a background thread, posts each result to the host from the main thread, and
// ends the application when the host asks.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "module/report_parser.h"
#include "module/report_text.h"
#include "platform/base/scheduler.h"
#include "platform/base/task.h"
#include "platform/bus/notification_center.h"
#include "platform/runtime/window_controller.h"
#include "platform/values/plist_value.h"
#include "platform/values/styled_text.h"

class Lumox : public platform::WindowController {
 public:
  using CompletionHandler = platform::BackgroundActivityScheduler::CompletionHandler;

  Lumox() = default;

  // Loads the interface file "Lumox" with the controller as owner; its loading sends
  // awakeFromNib, which announces the features. Gives back the controller whether the file
  // loaded or not.
  std::shared_ptr<Lumox> init();
  // Posts the features announcement.
  void awakeFromNib() override;
  // Observes the kill notification and schedules the repeating poll; runs no poll itself.
  // A second call while polling does nothing.
  void startMeters();
  void regNFC();
  // Ends the application; the notification's object and payload are ignored.
  void kill(const platform::Notification& notification);
  // Stops polling and ends a running report script; the kill observer stays. Nothing in the
  // application calls it: the process ends without it, a running script left to finish.
  void stopMeters();
  // One report: fills `response` and `TableData`, then calls `completion` once, with Finished.
  void checkLumox(const CompletionHandler& completion);
  // `text` without leading and trailing spaces; logs every code unit it examines.
  std::u16string stringByRemovingLeadingAndTrailingWhiteSpaces(const std::u16string& text);
  void windowDidLoad() override;
  // Adds "systemSleep" and "displaySleep" from the current power settings and gives back the
  // same dictionary. A timer that cannot be read leaves its key unset.
  platform::DictionaryRef setDefaultInfos(const platform::DictionaryRef& dictionary);

  // The two halves of a report around the child, for benchmarks that measure the module's
  // own work: beginReport starts `response` and `TableData` afresh and gives the script's
  // path; completeReport turns what the script wrote into the rest of `response`.
  std::optional<std::string> beginReport();
  void completeReport(const platform::Task::Output& streams);

  // The poll's state, for tests and benchmarks that drive a controller directly.
  const platform::DictionaryRef& currentResponse() const { return response; }
  size_t rowCount() const { return TableData ? TableData->size() : 0; }

 private:
  void poll(const CompletionHandler& completion);
  static void deliver(const platform::DictionaryRef& finished);
  // Runs the script at `scriptPath` and completes `response` from what it wrote.
  void runReport(const std::string& scriptPath);
  // Sets "output", "data" and "height" in `response` from the first `kept` rows of `report`,
  // and keeps only those in `TableData`.
  void keepRows(const module::Report& report, size_t kept);
  // What a script's output gave: its report, and the row records of the report's rows.
  struct ReadOutput {
    module::Report report;
    std::shared_ptr<const platform::ObjectArray> rows;
    std::string standardOutput;  // what the script wrote, when it is kept for the next poll
  };
  // The report in what the script wrote, and its rows. Output the same as the last poll's
  // gives what that gave, with the same lines logged.
  std::shared_ptr<const ReadOutput> readOutput(const std::string& output, module::OutputEnd end);
  // Adds the row record of `row` to `rows`.
  void appendRow(platform::ObjectArray& rows, const module::ReportRow& row);
  // Ends and lets go of the child in `scriptTask`, if any; whichever thread takes it ends it.
  void endScriptTask();

  // Atomic: stopMeters may end the child from the main thread while a poll waits on it.
  std::atomic<std::shared_ptr<platform::Task>> scriptTask;
  std::atomic<bool> stopped{false};
  // The poll's rows; never changed once built (a poll that keeps fewer makes a new list).
  std::shared_ptr<const platform::ObjectArray> TableData;
  std::shared_ptr<platform::BackgroundActivityScheduler> looper;
  platform::DictionaryRef response;
  // The power settings of the poll's last setDefaultInfos, for its time left.
  std::optional<platform::PlistValue> powerSettings;
  // The last archive of the rows, and the rows it was made of (never changed after): polls
  // mostly report the rows of the poll before, and comparing rows costs a fraction of
  // archiving them again.
  std::shared_ptr<const platform::ObjectArray> archivedRows;
  platform::PlistData rowsArchive;
  // The last poll's output and what it gave: mostly a poll's script writes what it wrote the
  // poll before.
  std::shared_ptr<const ReadOutput> lastOutput;
};
