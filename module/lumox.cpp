#include "module/lumox.h"

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hostlink/protocol.h"
#include "module/message_fit.h"
#include "module/report_parser.h"
#include "module/report_text.h"
#include "module/sleep_timers.h"
#include "module/time_left.h"
#include "module/trimming.h"
#include "platform/base/log.h"
#include "platform/base/text.h"
#include "platform/desktop/dynamic_store.h"
#include "platform/desktop/idle_time.h"
#include "platform/runtime/application.h"
#include "platform/runtime/interface_file.h"
#include "platform/runtime/main_queue.h"
#include "platform/values/keyed_archive.h"

namespace {

constexpr const char* kInterfaceFile = "Lumox";
constexpr const char* kActivityIdentifier = "qelo.LumoxWatcher";
constexpr double kInterval = hostlink::kPollIntervalSeconds;
constexpr double kTolerance = 0.0;
constexpr int kQualityOfServiceUserInitiated = 25;
constexpr const char* kScriptName = "Lumox";
constexpr const char* kScriptType = "rb";
constexpr const char* kInterpreter = "/usr/bin/ruby";
constexpr double kBoldLeadPointSize = 18.0;

// A script that writes without end, or never closes its output, must not hold the polls.
const platform::Task::Limits kScriptLimits{std::chrono::seconds(10), 16u << 20};

// dbus-daemon ends the connection of a sender whose message passes its max_message_size, 32 MiB
// unless configured otherwise (the system bus and many session buses keep it): a notification
// stays within half of that.
constexpr size_t kNotificationBudget = 16u << 20;

// The one line that tells why the script's output counts as no report.
std::optional<std::string> whyCutShort(const platform::Task::Output& streams) {
  switch (streams.end) {
    case platform::Task::End::TimedOut:
      return "Report script ended: its output did not close within 10 seconds";
    case platform::Task::End::OutputTooLarge:
      return "Report script ended: its standard output passed 16 MiB";
    case platform::Task::End::ErrorTooLarge:
      return "Report script ended: its standard error passed 16 MiB";
    case platform::Task::End::WaitFailed:
      return std::string("Report script ended: waiting for its output failed: ") +
             std::strerror(streams.error);
    case platform::Task::End::StreamsClosed:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<Lumox> Lumox::init() {
  if (const auto bundle = bundleForClass()) {
    platform::loadInterfaceFile(*bundle, kInterfaceFile, *this);
  }
  return std::static_pointer_cast<Lumox>(shared_from_this());
}

void Lumox::awakeFromNib() {
  platform::DistributedNotificationCenter::defaultCenter().post(hostlink::kFeaturesNotification, "",
                                                                hostlink::featuresPayload(), true);
}

void Lumox::startMeters() {
  // One scheduler per controller: a second call leaves the polls that run as they are, rather
  // than wait on the main thread for the first scheduler's poll to end.
  if (looper) return;
  stopped = false;
  regNFC();
  looper = std::make_shared<platform::BackgroundActivityScheduler>(kActivityIdentifier);
  looper->setRepeats(true);
  looper->setTolerance(kTolerance);
  looper->setInterval(kInterval);
  looper->setQualityOfService(kQualityOfServiceUserInitiated);
  // The activity keeps the controller alive for as long as the scheduler keeps the activity.
  auto self = std::static_pointer_cast<Lumox>(shared_from_this());
  looper->scheduleWithBlock(
      [self](const CompletionHandler& completion) { self->poll(completion); });
}

void Lumox::regNFC() {
  auto self = std::static_pointer_cast<Lumox>(shared_from_this());
  platform::DistributedNotificationCenter::defaultCenter().addObserver(
      hostlink::kKillNotification,
      [self](const platform::Notification& notification) { self->kill(notification); });
}

void Lumox::kill(const platform::Notification&) {
  platform::Application::shared().terminate(this);
}

void Lumox::stopMeters() {
  // No poll starts once the scheduler is invalidated; the one under way ends its child itself
  // if it launches it after this.
  if (looper) looper->invalidate();
  stopped = true;
  endScriptTask();
  looper.reset();
}

void Lumox::endScriptTask() {
  if (auto task = scriptTask.exchange(nullptr)) task->terminate();
}

void Lumox::windowDidLoad() {
  WindowController::windowDidLoad();
}

void Lumox::poll(const CompletionHandler& completion) {
  // The poll's lines are written together: those before the report as it starts, the rest
  // at the end.
  const platform::LogBatch pollLines;
  platform::log("Fire Timer---------------");
  response = std::make_shared<platform::PlistDictionary>();
  checkLumox(completion);
  platform::DictionaryRef finished = response;
  platform::dispatchAsyncMain([finished] { deliver(finished); });
  platform::log("");
}

void Lumox::deliver(const platform::DictionaryRef& finished) {
  platform::DistributedNotificationCenter::defaultCenter().post(hostlink::kDataNotification, "",
                                                                *finished, true);
}

void Lumox::checkLumox(const CompletionHandler& completion) {
  const CompletionHandler done = completion;
  if (const auto scriptPath = beginReport()) runReport(*scriptPath);
  endScriptTask();
  done(platform::ActivityResult::Finished);
}

std::optional<std::string> Lumox::beginReport() {
  response = std::make_shared<platform::PlistDictionary>();
  response->set(hostlink::kSystemSleepFlagKey, false);
  response->set(hostlink::kDisplaySleepFlagKey, false);
  response->set(hostlink::kHeightKey, module::tableHeight(rowCount()));
  const auto bundle = platform::Bundle::mainBundle();
  auto scriptPath = bundle ? bundle->pathForResource(kScriptName, kScriptType) : std::nullopt;
  TableData = std::make_shared<const platform::ObjectArray>();
  platform::log("Creating Task");
  endScriptTask();
  return scriptPath;
}

void Lumox::runReport(const std::string& scriptPath) {
  const std::vector<std::string> command{kInterpreter, scriptPath};
  auto task = std::make_shared<platform::Task>(
      command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
  scriptTask = task;
  // Every poll asks the idle time (the idle key); asked of logind, the question goes out now
  // and its answer waits in the socket while the report runs.
  if (module::countsFromIdleHint(powerSettings)) platform::askIdleHintAhead();
  platform::LogBatch::flush();  // the report may take its time
  std::string whyNot;
  if (!task->launch(whyNot)) {
    // Nothing ran: the preliminary keys stand, as for a missing script.
    platform::log("Cannot run the report script: " + whyNot);
    return;
  }
  if (stopped) task->terminate();  // stopMeters came while this child was starting
  completeReport(task->readToEnd(kScriptLimits));
}

void Lumox::completeReport(const platform::Task::Output& streams) {
  if (streams.end != platform::Task::End::ErrorTooLarge) {
    // Logged only when it decodes, and as it stands.
    const std::string& errorText = streams.standardError;
    if (!errorText.empty() && platform::isValidUtf8(errorText)) platform::log(errorText);
  }
  const auto cutShort = whyCutShort(streams);
  if (cutShort) platform::log(*cutShort);
  const module::OutputEnd end = streams.end == platform::Task::End::OutputTooLarge
                                    ? module::OutputEnd::PassedBound
                                : cutShort ? module::OutputEnd::CutShort
                                           : module::OutputEnd::Whole;
  const bool passedBound = end == module::OutputEnd::PassedBound;
  const auto read = readOutput(streams.standardOutput, end);
  const module::Report& report = read->report;
  TableData = read->rows;
  if (passedBound) {
    platform::log("Rows left out: the report keeps the " + std::to_string(report.rows.size()) +
                  " rows read before its output passed 16 MiB");
  }
  response->set(hostlink::kDisplaySleepFlagKey, report.displaySleepPrevented);
  response->set(hostlink::kSystemSleepFlagKey, report.systemSleepPrevented);
  response = setDefaultInfos(response);
  // When each will sleep, from the settings just read.
  // The idle time, asked at most once a poll for both: the time left and the idle key.
  std::optional<std::optional<std::chrono::milliseconds>> sessionIdle, sinceIdleHint;
  const module::IdleSources idle{[&sessionIdle] {
                                   if (!sessionIdle) sessionIdle = platform::sessionIdleTime();
                                   return *sessionIdle;
                                 },
                                 [&sinceIdleHint] {
                                   if (!sinceIdleHint)
                                     sinceIdleHint = platform::timeSinceIdleHint();
                                   return *sinceIdleHint;
                                 }};
  module::addTimeLeft(*response, powerSettings, idle, report.systemSleepPrevented,
                      report.displaySleepPrevented);
  module::addIdleTime(*response, powerSettings, idle);
  // The rows as one notification carries them: archived with every row, and measured; fewer
  // only when those do not fit.
  const size_t rows = report.rows.size();
  const size_t kept = module::rowsThatFit(rows, kNotificationBudget, [this, &report](size_t n) {
    keepRows(report, n);
    return platform::DistributedNotificationCenter::messageSize(hostlink::kDataNotification, "",
                                                                *response, kNotificationBudget);
  });
  if (kept < rows) {
    platform::log("Report too large for one notification: it carries the first " +
                  std::to_string(kept) + " of its " + std::to_string(rows) + " rows");
  }
  if (passedBound || kept < rows) response->set(hostlink::kRowsLeftOutKey, true);
}

std::shared_ptr<const Lumox::ReadOutput> Lumox::readOutput(const std::string& output,
                                                           module::OutputEnd end) {
  // Kept for the next poll only while a copy costs little beside the rows themselves.
  constexpr size_t kLongestKeptOutput = 1u << 20;
  const bool keep = end == module::OutputEnd::Whole && output.size() <= kLongestKeptOutput;
  if (keep && lastOutput && lastOutput->standardOutput == output) {
    platform::log("Parsing..");
    const platform::LogBatch rowLines;
    // The same rows again: only the trimming's lines are written anew.
    for (const module::ReportRow& row : lastOutput->report.rows) {
      stringByRemovingLeadingAndTrailingWhiteSpaces(row.nameText);
    }
    return lastOutput;
  }
  auto read = std::make_shared<ReadOutput>();
  read->report =
      module::parseReport(module::reportText(output, end, kScriptLimits.maxBytesPerStream));
  platform::log("Parsing..");
  auto rows = std::make_shared<platform::ObjectArray>();
  rows->reserve(read->report.rows.size());
  {
    // The trimming logs a line per unit of every row's name: written together, not one by one.
    const platform::LogBatch rowLines;
    for (const module::ReportRow& row : read->report.rows) appendRow(*rows, row);
  }
  read->rows = std::move(rows);
  if (keep) read->standardOutput = output;
  lastOutput = keep ? read : nullptr;
  return read;
}

void Lumox::keepRows(const module::Report& report, size_t kept) {
  if (TableData->size() > kept) {
    TableData = std::make_shared<const platform::ObjectArray>(TableData->begin(),
                                                              TableData->begin() + kept);
  }
  // Every entry while every row is kept, rows or not; cut after the last row kept only when
  // rows must be left out.
  const size_t outputEnd = kept == report.rows.size() ? report.output.size()
                           : kept == 0                ? 0
                                                      : report.rows[kept - 1].outputEnd;
  response->set(hostlink::kOutputKey,
                platform::encodeUtf8(std::u16string_view(report.output).substr(0, outputEnd)));
  response->set(hostlink::kHeightKey, module::tableHeight(kept));
  if (archivedRows && (archivedRows == TableData || *archivedRows == *TableData)) {
    response->set(hostlink::kDataKey, rowsArchive);
  } else if (auto archive = platform::archivedData(*TableData)) {
    rowsArchive = *archive;
    archivedRows = TableData;
    response->set(hostlink::kDataKey, std::move(*archive));
  } else {
    archivedRows.reset();
    response->remove(hostlink::kDataKey);
  }
}

void Lumox::appendRow(platform::ObjectArray& rows, const module::ReportRow& row) {
  platform::AttributedString msg(row.text);
  msg.addFont(0, row.boldLength, platform::Font::boldSystemFont(kBoldLeadPointSize));
  const std::u16string icon = stringByRemovingLeadingAndTrailingWhiteSpaces(row.nameText);
  // Built in place: a list of entries would copy the styled text.
  platform::ObjectDictionary entry;
  entry.reserve(2);
  entry.emplace_back(hostlink::kMessageKey, std::move(msg));
  entry.emplace_back(hostlink::kIconKey, platform::encodeUtf8(icon));
  rows.push_back(std::move(entry));
}

std::u16string Lumox::stringByRemovingLeadingAndTrailingWhiteSpaces(const std::u16string& text) {
  return module::removeLeadingAndTrailingSpaces(text, [](char16_t unit) {
    if (unit < 0x80) {
      const char ascii = static_cast<char>(unit);
      platform::log(std::string_view(&ascii, 1));
    } else {
      platform::log(platform::encodeUtf8(std::u16string_view(&unit, 1)));
    }
  });
}

platform::DictionaryRef Lumox::setDefaultInfos(const platform::DictionaryRef& dictionary) {
  const platform::DictionaryRef held = dictionary;
  std::optional<platform::PlistValue> settings;
  {
    const auto store = platform::DynamicStore::create(module::kStoreName);
    settings = store->copyValue(platform::kPowerSettingsKey);
  }  // the connection goes first, then the settings
  module::addSleepTimers(*held, settings);
  powerSettings = std::move(settings);
  return held;
}
