#include "history/wake.h"

#include <gtest/gtest.h>

namespace {

using platform::WakeupSource;

WakeupSource source(const std::string& entry, const std::string& name,
                    std::optional<uint64_t> events, std::optional<uint64_t> active = 0,
                    const std::string& subsystem = "", const std::string& driver = "",
                    bool network = false) {
  return {entry, name, subsystem, driver, network, events, active, 0};
}

TEST(Wake, EachSourceItsCause) {
  const struct {
    WakeupSource source;
    const char* cause;
  } cases[] = {
      {source("wakeup1", "PNP0C0D:00", 0, 0, "acpi", "button"), "lid"},
      {source("wakeup2", "PNP0C0C:00", 0, 0, "acpi", "button"), "power-button"},
      {source("wakeup3", "LNXPWRBN:00", 0), "power-button"},
      {source("wakeup4", "ACPI0003:00", 0, 0, "acpi", "ac"), "ac-adapter"},
      {source("wakeup5", "ACAD", 0, 0, "power_supply"), "ac-adapter"},
      {source("wakeup6", "0000:00:1f.6", 0, 0, "pci", "e1000e", true), "network"},
      {source("wakeup7", "1-1.2", 0, 0, "usb", "usb"), "usb"},
      {source("wakeup8", "usb1", 0), "usb"},
      {source("wakeup9", "serio0", 0, 0, "serio", "atkbd"), "keyboard"},
      {source("wakeup10", "rtc0", 0, 0, "rtc"), "timer"},
      {source("wakeup11", "alarmtimer.0.auto", 0, 0, "platform"), "timer"},
      {source("wakeup12", "0000:00:14.0", 0, 0, "pci", "xhci_hcd"), "other"},
      {source("wakeup13", "", 0), "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(history::causeOf(c.source), c.cause) << c.source.name;
}

// Of the sources whose counts rose, the most telling; counts that fell or cannot be read tell
// nothing; the lid from logind only where no source rose; nothing when nothing tells.
TEST(Wake, WhatRoseAcrossTheSleep) {
  const std::vector<WakeupSource> before = {
      source("wakeup1", "PNP0C0D:00", 4), source("wakeup10", "rtc0", 7, 0, "rtc"),
      source("wakeup7", "1-1", 2, 0, "usb"), source("wakeup12", "0000:00:14.0", 9)};
  const auto after = [&](std::vector<std::pair<size_t, std::optional<uint64_t>>> counts) {
    std::vector<WakeupSource> sources = before;
    for (const auto& [i, events] : counts) sources[i].eventCount = events;
    return sources;
  };
  const struct {
    std::vector<WakeupSource> after;
    bool lidOpened;
    std::optional<history::Wake> wake;
  } cases[] = {
      {after({{0, 5}, {1, 8}}), false, history::Wake{"lid", "PNP0C0D:00"}},
      {after({{1, 8}, {3, 10}}), false, history::Wake{"timer", "rtc0"}},
      {after({{2, 3}, {3, 10}}), false, history::Wake{"usb", "1-1"}},
      {after({{0, 1}}), false, std::nullopt},             // fell: removed and back
      {after({{0, std::nullopt}}), false, std::nullopt},  // not readable after
      {after({}), true, history::Wake{"lid", ""}},        // logind saw the lid opened
      {after({{1, 8}}), true, history::Wake{"timer", "rtc0"}},
      {after({}), false, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(history::wakeAcross(before, cases[i].after, cases[i].lidOpened), cases[i].wake)
        << "case " << i;
  }
  // A source that only its active count shows, and one that appeared during the sleep.
  std::vector<WakeupSource> active = before;
  active[2].activeCount = 1;
  active.push_back(source("wakeup20", "PNP0C0C:00", 1));
  EXPECT_EQ(history::wakeAcross(before, active, false), (history::Wake{"usb", "1-1"}));
}

TEST(Wake, TheWordsAPersonReads) {
  EXPECT_EQ(history::wakeWords({"lid", "PNP0C0D:00"}), "the lid was opened");
  EXPECT_EQ(history::wokenBy({"lid", "PNP0C0D:00"}), "the lid");
  EXPECT_EQ(history::wakeWords({"usb", "1-1"}), "a USB device (1-1)");
  // A kernel name is free text: it reaches a person printable.
  EXPECT_EQ(history::wakeWords({"other", "dev\x1b[31m"}), "the device dev\uFFFD[31m");
  EXPECT_EQ(history::wokenBy({"other", ""}), "a device");
}

}  // namespace
