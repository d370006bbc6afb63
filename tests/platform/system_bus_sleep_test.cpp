// The battery (UPower), the lid and the sleep delay lock (logind) against python3-dbusmock's own
// upower and logind templates, on a dbus-daemon of each test's own that stands for the system
// bus: no name outlives its test. What the logind template lacks, LidClosed, is added through
// dbusmock's mock interface.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/desktop/battery.h"
#include "platform/desktop/lid.h"
#include "platform/desktop/sleep_delay_lock.h"
#include "platform/glib/handles.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using platform::GErrorPtr;
using platform::GObjectPtr;
using platform::GVariantPtr;

constexpr auto kTimeout = 2s;          // for a service that answers
constexpr auto kShortTimeout = 300ms;  // for one that does not
// How long a test waits on the mocks before it fails; never reached while they work.
constexpr auto kPatience = 20s;

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// An inhibitor lock as logind lists it: what, who, why and mode.
using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;

// Runs the default main context until `done` holds; false when it does not within kPatience.
bool pumpUntil(const std::function<bool()>& done) {
  const auto deadline = e2e::Clock::now() + kPatience;
  while (!done()) {
    if (e2e::Clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Dispatches what has reached the default main context by now.
void pumpPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class SystemBusTest : public ::testing::Test {
 protected:
  SystemBusTest() {
    // dbusmock's --system takes its bus from here.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    system_.reset(g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    if (!system_) throw std::runtime_error("no connection to the test's bus");
  }

  ~SystemBusTest() override {
    mocks_.clear();
    g_dbus_connection_close_sync(system_.get(), nullptr, nullptr);
  }

  GDBusConnection* system() const { return system_.get(); }

  // One of dbusmock's templates on the bus, once it owns its name. A template or interpreter
  // that is missing fails the test.
  e2e::Process& startMock(const std::string& name, const char* service,
                          const std::string& parameters = "{}") {
    const std::string log = logs_.path() + "/" + name + ".log";
    auto& mock = *mocks_.emplace_back(std::make_unique<e2e::Process>(
        std::vector<std::string>{LUMOX_PYTHON3, "-m", "dbusmock", "--system", "--template", name,
                                 "--parameters", parameters},
        "", log));
    if (!pumpUntil([&] { return owned(service) || !mock.running(); }) || !owned(service)) {
      throw std::runtime_error("dbusmock's " + name +
                               " template did not come up: " + e2e::readText(log));
    }
    return mock;
  }

  // A call to `service`; an error fails the test.
  GVariantPtr call(const char* service, const char* path, const char* interface, const char* method,
                   GVariant* parameters) const {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(system(), service, path, interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                  nullptr, &raw));
    const GErrorPtr error(raw);
    if (!reply) throw std::runtime_error(std::string(method) + ": " + error->message);
    return reply;
  }

  // logind's LidClosed, which the template lacks, as `closed`.
  void addLidClosed(bool closed) const {
    call(kLogind, kLogindPath, kMock, "AddProperty",
         g_variant_new("(ssv)", kManager, "LidClosed", g_variant_new_boolean(closed)));
  }

  // The inhibitor locks the logind mock holds.
  std::vector<Inhibitor> inhibitors() const {
    const GVariantPtr reply(call(kLogind, kLogindPath, kManager, "ListInhibitors", nullptr));
    std::vector<Inhibitor> locks;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(ssssuu))", &iter);
    const gchar *what, *who, *why, *mode;
    while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, nullptr, nullptr)) {
      locks.emplace_back(what, who, why, mode);
    }
    g_variant_iter_free(iter);
    return locks;
  }

 private:
  bool owned(const char* service) const {
    const GVariantPtr reply(call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "NameHasOwner",
                                 g_variant_new("(s)", service)));
    gboolean has = FALSE;
    g_variant_get(reply.get(), "(b)", &has);
    return has;
  }

  e2e::PrivateBus bus_;
  e2e::TempDir logs_;
  GObjectPtr<GDBusConnection> system_;
  std::vector<std::unique_ptr<e2e::Process>> mocks_;
};

// The display device as the upower template's SetupDisplayDevice takes it.
struct DisplayDevice {
  uint32_t type;
  uint32_t state;
  double percentage;
  double energy;
};

struct BatteryCase {
  const char* name;
  std::optional<DisplayDevice> device;  // nothing: the template's own, no battery present
  bool onBattery;
  std::optional<platform::BatteryState> expected;
};

void PrintTo(const BatteryCase& c, std::ostream* os) {
  *os << c.name;
}

class BatteryTest : public SystemBusTest, public ::testing::WithParamInterface<BatteryCase> {};

TEST_P(BatteryTest, IsReadFromTheDisplayDeviceAndOnBattery) {
  const BatteryCase& c = GetParam();
  startMock("upower", kUPower, c.onBattery ? R"({"OnBattery": true})" : "{}");
  if (c.device) {
    call(kUPower, kUPowerPath, kMock, "SetupDisplayDevice",
         g_variant_new("(uuddddxxbsu)", c.device->type, c.device->state, c.device->percentage,
                       c.device->energy, 50.0, 5.0, gint64{3600}, gint64{0}, TRUE, "", 1u));
  }
  const auto battery = platform::readBattery(system(), kTimeout);
  ASSERT_EQ(battery.has_value(), c.expected.has_value());
  if (!battery) return;
  EXPECT_EQ(battery->percent, c.expected->percent);
  EXPECT_EQ(battery->energyWh, c.expected->energyWh);
  EXPECT_EQ(battery->state, c.expected->state);
  EXPECT_EQ(battery->onBattery, c.expected->onBattery);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryTest,
    ::testing::Values(BatteryCase{"Discharging", DisplayDevice{2, 2, 42.5, 21.25}, true,
                                  platform::BatteryState{42.5, 21.25, 2, true}},
                      BatteryCase{"ChargingWithoutEnergy", DisplayDevice{2, 1, 80, 0}, false,
                                  platform::BatteryState{80, std::nullopt, 1, false}},
                      BatteryCase{"NoBatteryPresent", std::nullopt, false, std::nullopt},
                      BatteryCase{"AUpsIsNoBattery", DisplayDevice{3, 2, 50, 10}, true,
                                  std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// How logind tells a change of LidClosed: with its value (UpdateProperties), or as invalidated
// after the value changed unsignalled.
enum class Told { WithValue, AsInvalidated };
const char* nameOf(Told told) {
  return told == Told::WithValue ? "WithValue" : "AsInvalidated";
}
void PrintTo(Told told, std::ostream* os) {
  *os << nameOf(told);
}

class LidTest : public SystemBusTest, public ::testing::WithParamInterface<Told> {
 protected:
  void changeLid(bool closed) const {
    if (GetParam() == Told::WithValue) {
      GVariantBuilder changed;
      g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&changed, "{sv}", "LidClosed", g_variant_new_boolean(closed));
      call(kLogind, kLogindPath, kMock, "UpdateProperties",
           g_variant_new("(sa{sv})", kManager, &changed));
      return;
    }
    call(kLogind, kLogindPath, kMock, "SetQuietly",
         g_variant_new("(ssv)", kManager, "LidClosed", g_variant_new_boolean(closed)));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string(kManager));
    g_variant_builder_add(&args, "v", g_variant_new("a{sv}", nullptr));
    const gchar* names[] = {"LidClosed", nullptr};
    g_variant_builder_add(&args, "v", g_variant_new_strv(names, -1));
    call(kLogind, kLogindPath, kMock, "EmitSignal",
         g_variant_new("(sssav)", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                       "sa{sv}as", &args));
  }

  void SetUp() override {
    startMock("logind", kLogind);
    addLidClosed(false);
    // A property stored without a signal, for the invalidated form.
    call(kLogind, kLogindPath, kMock, "AddMethod",
         g_variant_new("(sssss)", kMock, "SetQuietly", "ssv", "",
                       "self.props[args[0]][args[1]] = args[2]"));
  }
};

TEST_P(LidTest, IsReadAndEachChangeFollowed) {
  EXPECT_EQ(platform::lidClosed(system(), kTimeout), false);
  std::vector<bool> told;
  const platform::LidWatch watch(system(), [&](bool closed) { told.push_back(closed); });
  EXPECT_FALSE(watch.signalled());  // a logind that never signals it is asked at each poll

  changeLid(true);
  ASSERT_TRUE(pumpUntil([&] { return told.size() == 1; }));
  EXPECT_TRUE(told[0]);
  EXPECT_TRUE(watch.signalled());
  EXPECT_EQ(platform::lidClosed(system(), kTimeout), true);

  changeLid(false);
  ASSERT_TRUE(pumpUntil([&] { return told.size() == 2; }));
  EXPECT_FALSE(told[1]);
}

TEST_P(LidTest, NothingIsToldOnceTheWatchIsGoneNotEvenAnAnswerOnItsWay) {
  int told = 0;
  auto watch = std::make_unique<platform::LidWatch>(system(), [&](bool) { ++told; });
  changeLid(true);
  pumpPending();  // the signal is taken in: for the invalidated form, the question is out
  const int toldBefore = told;
  watch.reset();
  changeLid(false);
  // logind's mock has answered everything asked before this: whatever it sent is in by now.
  call(kLogind, kLogindPath, kMock, "GetCalls", nullptr);
  pumpPending();
  EXPECT_EQ(told, toldBefore);
}

INSTANTIATE_TEST_SUITE_P(Forms, LidTest, ::testing::Values(Told::WithValue, Told::AsInvalidated),
                         [](const auto& test) { return std::string(nameOf(test.param)); });

using SleepDelayLockTest = SystemBusTest;

TEST_F(SleepDelayLockTest, IsHeldUntilReleasedWhichWaitsOnNothingAndTakenAgain) {
  auto& logind = startMock("logind", kLogind);
  const std::vector<Inhibitor> ours{{"sleep", "Lumox test", "reads before sleep", "delay"}};
  {
    platform::SleepDelayLock lock;
    std::string whyNot;
    ASSERT_TRUE(lock.take(system(), "Lumox test", "reads before sleep", kTimeout, whyNot))
        << whyNot;
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(inhibitors(), ours);

    // Released while logind cannot answer anything: nothing is asked of it.
    logind.signal(SIGSTOP);
    lock.release();
    logind.signal(SIGCONT);
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(pumpUntil([&] { return inhibitors().empty(); }));

    ASSERT_TRUE(lock.take(system(), "Lumox test", "reads before sleep", kTimeout, whyNot))
        << whyNot;
    EXPECT_EQ(inhibitors(), ours);
  }
  EXPECT_TRUE(pumpUntil([&] { return inhibitors().empty(); })) << "the destructor released it";
}

TEST_F(SleepDelayLockTest, IsNotTakenWhenLogindRefuses) {
  startMock("logind", kLogind);
  call(kLogind, kLogindPath, kMock, "AddMethod",
       g_variant_new("(sssss)", kManager, "Inhibit", "ssss", "h",
                     "raise dbus.exceptions.DBusException('not for you', "
                     "name='org.freedesktop.DBus.Error.AccessDenied')"));
  platform::SleepDelayLock lock;
  std::string whyNot;
  EXPECT_FALSE(lock.take(system(), "Lumox test", "reads before sleep", kTimeout, whyNot));
  EXPECT_FALSE(lock.held());
  EXPECT_NE(whyNot.find("AccessDenied"), std::string::npos) << whyNot;
  EXPECT_NE(whyNot.find("not for you"), std::string::npos) << whyNot;
}

// UPower and logind not running, or running but stopped, so that they never answer.
enum class Services { Absent, Silent };
const char* nameOf(Services services) {
  return services == Services::Absent ? "Absent" : "Silent";
}
void PrintTo(Services services, std::ostream* os) {
  *os << nameOf(services);
}

class NoAnswerTest : public SystemBusTest, public ::testing::WithParamInterface<Services> {};

TEST_P(NoAnswerTest, NothingIsReadAndNoLockTakenWithinTheTimeout) {
  if (GetParam() == Services::Silent) {
    startMock("upower", kUPower).signal(SIGSTOP);
    auto& logind = startMock("logind", kLogind);
    addLidClosed(false);
    logind.signal(SIGSTOP);
  }
  const auto start = e2e::Clock::now();
  EXPECT_FALSE(platform::readBattery(system(), kShortTimeout));
  EXPECT_FALSE(platform::lidClosed(system(), kShortTimeout));
  platform::SleepDelayLock lock;
  std::string whyNot;
  EXPECT_FALSE(lock.take(system(), "Lumox test", "reads before sleep", kShortTimeout, whyNot));
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(whyNot.empty());
  EXPECT_LT(e2e::Clock::now() - start, 10s) << "a call waited past its timeout";
}

INSTANTIATE_TEST_SUITE_P(Services, NoAnswerTest,
                         ::testing::Values(Services::Absent, Services::Silent),
                         [](const auto& test) { return std::string(nameOf(test.param)); });

}  // namespace
