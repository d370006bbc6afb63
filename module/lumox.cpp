#include "module/lumox.h"

#include "hostlink/protocol.h"
#include "module/sleep_timers.h"
#include "module/trimming.h"
#include "platform/application.h"
#include "platform/dynamic_store.h"
#include "platform/interface_file.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/text.h"

namespace {

constexpr const char* kInterfaceFile = "Lumox";
constexpr const char* kActivityIdentifier = "qelo.LumoxWatcher";
constexpr double kInterval = 5.0;
constexpr double kTolerance = 0.0;
constexpr int kQualityOfServiceUserInitiated = 25;
constexpr int32_t kRowHeight = 35;
constexpr int32_t kHeightBase = 1;
constexpr const char* kScriptName = "Lumox";
constexpr const char* kScriptType = "rb";

int32_t tableHeight(size_t rows) {
  // Worked out in 32-bit signed integers; wraps as the platform's int arithmetic does.
  return static_cast<int32_t>(static_cast<uint32_t>(rows) * static_cast<uint32_t>(kRowHeight) +
                              static_cast<uint32_t>(kHeightBase));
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
  endScriptTask();
  if (looper) {
    looper->invalidate();
    looper.reset();
  }
}

void Lumox::endScriptTask() {
  if (auto task = scriptTask.exchange(nullptr)) task->terminate();
}

void Lumox::windowDidLoad() {
  WindowController::windowDidLoad();
}

void Lumox::poll(const CompletionHandler& completion) {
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
  response = std::make_shared<platform::PlistDictionary>();
  response->set(hostlink::kSystemSleepFlagKey, false);
  response->set(hostlink::kDisplaySleepFlagKey, false);
  response->set(hostlink::kHeightKey, tableHeight(rowCount()));
  const auto bundle = platform::Bundle::mainBundle();
  const auto scriptPath = bundle ? bundle->pathForResource(kScriptName, kScriptType) : std::nullopt;
  TableData = std::make_shared<platform::ObjectArray>();
  platform::log("Creating Task");
  endScriptTask();
  (void)scriptPath;  // the report (run the script, parse, archive, timers) comes in here
  endScriptTask();
  done(platform::ActivityResult::Finished);
}

std::u16string Lumox::stringByRemovingLeadingAndTrailingWhiteSpaces(const std::u16string& text) {
  return module::removeLeadingAndTrailingSpaces(
      text, [](char16_t unit) { platform::log(platform::encodeUtf8(std::u16string(1, unit))); });
}

platform::DictionaryRef Lumox::setDefaultInfos(const platform::DictionaryRef& dictionary) {
  const platform::DictionaryRef held = dictionary;
  std::optional<platform::PlistValue> settings;
  {
    const auto store = platform::DynamicStore::create(module::kStoreName);
    settings = store->copyValue(platform::kPowerSettingsKey);
  }  // the connection goes first, then the settings
  module::addSleepTimers(*held, settings);
  return held;
}
