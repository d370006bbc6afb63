/*
 * Checks that setDefaultInfos reads the power settings from the dynamic store and writes the two
 * sleep timers as minute texts into the response it is given. Each test hands the fixture a
 * function that supplies the settings, calls the controller, then looks into the response. The
 * source is static, not part of the fixture, so it has to be set before the controller is called
 * and taken away after the test.
 */
#include "module/sleep_timers.h"

#include <gtest/gtest.h>

#include "module/lumox.h"
#include "platform/desktop/dynamic_store.h"

using platform::DynamicStore;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Fills the store for the length of a test.
class StoreTest : public ::testing::Test {
 protected:
  void answer(std::function<std::optional<PlistValue>()> settings) {
    DynamicStore::setSource([settings](const std::string& key) -> std::optional<PlistValue> {
      // Any other key has no value, so a controller that asked for the wrong settings would find
      // no timers and fail the first test.
      if (key != platform::kPowerSettingsKey) return std::nullopt;
      return settings();
    });
  }
  // The source holds a function that refers to locals of the test body, so it must not outlast the
  // test.
  ~StoreTest() override { DynamicStore::setSource(nullptr); }

  std::shared_ptr<Lumox> controller = std::make_shared<Lumox>();
};

PlistValue timers(PlistValue system, PlistValue display) {
  PlistDictionary d;
  d.set("System Sleep Timer", std::move(system));
  d.set("Display Sleep Timer", std::move(display));
  d.set("Unrelated", "ignored");
  return PlistValue(std::move(d));
}

}  // namespace

TEST_F(StoreTest, TimersBecomeMinuteTextsInTheSameDictionaryWithEverythingElseKept) {
  struct Case {
    PlistValue system, display;
    const char *systemText, *displayText;
  };
  // Numbers that are no int32_t are converted: 2.9 loses its fraction, 2^32 + 7 keeps its low 32
  // bits, 7, and 1e12 stops at the largest int32_t.
  const Case cases[] = {
      {int32_t{10}, int32_t{5}, "10 Min.", "5 Min."},
      {int32_t{0}, int32_t{-1}, "0 Min.", "-1 Min."},
      {int64_t{90}, 2.9, "90 Min.", "2 Min."},                    // other number kinds convert
      {int64_t{1} << 32 | 7, 1e12, "7 Min.", "2147483647 Min."},  // not exact: approximated
  };
  for (const auto& c : cases) {
    answer([&] { return timers(c.system, c.display); });
    auto response = std::make_shared<PlistDictionary>();
    response->set("height", int32_t{1});
    response->set("systemSleep", "stale");
    const auto back = controller->setDefaultInfos(response);
    EXPECT_EQ(back, response);  // the very dictionary
    // These are height and the two timers: "Unrelated" is in the settings but is not carried over.
    EXPECT_EQ(back->size(), 3u);
    EXPECT_EQ(*back->find("height"), PlistValue(int32_t{1}));
    EXPECT_EQ(*back->find("systemSleep"), PlistValue(c.systemText));
    EXPECT_EQ(*back->find("displaySleep"), PlistValue(c.displayText));
  }
}

TEST_F(StoreTest, EveryCallReadsTheSettingsAfresh) {
  int32_t minutes = 10;
  answer([&] { return timers(minutes, minutes); });
  auto response = std::make_shared<PlistDictionary>();
  controller->setDefaultInfos(response);
  minutes = 25;
  controller->setDefaultInfos(response);
  EXPECT_EQ(*response->find("systemSleep"), PlistValue("25 Min."));
}

TEST_F(StoreTest, NothingToReadSetsNoTimer) {
  const std::function<std::optional<PlistValue>()> sources[] = {
      [] { return std::nullopt; },                    // no settings
      [] { return PlistValue("not a dictionary"); },  // of another type
      [] { return PlistValue(PlistDictionary{}); },   // no timers
      [] { return timers(true, "5"); },               // no numbers
  };
  for (const auto& source : sources) {
    answer(source);
    auto response = std::make_shared<PlistDictionary>();
    response->set("output", "");
    EXPECT_EQ(controller->setDefaultInfos(response), response);
    EXPECT_EQ(response->size(), 1u);
  }
}
