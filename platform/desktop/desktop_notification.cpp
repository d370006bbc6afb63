#include "platform/desktop/desktop_notification.h"

#include <map>

#include "platform/base/text.h"
#include "platform/glib/handles.h"

namespace platform {
namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The bus daemon answers at once; a server may take a while to show a notification.
constexpr int kBusTimeoutMs = 2000;
constexpr int kServerTimeoutMs = 10000;

// Each line of `body` as a server of that kind shows it: a line break is the one control kept.
std::string bodyText(const std::string& body, bool markup) {
  std::string text;
  for (size_t start = 0;;) {
    const size_t end = body.find('\n', start);
    const std::string_view line = std::string_view(body).substr(start, end - start);
    text += markup ? markupEscaped(line) : printable(line);
    if (end == std::string::npos) return text;
    text += '\n';
    start = end + 1;
  }
}

}  // namespace

struct DesktopNotifier::State {
  GObjectPtr<GDBusConnection> bus;
  guint subscription = 0;
  std::map<std::string, bool> bodyMarkup;        // by each server's unique name
  std::map<std::uint32_t, std::string> shownBy;  // each notification's server, until closed
  std::function<void(std::uint32_t, const std::string&)> action;
  std::function<void(std::uint32_t, std::uint32_t)> closed;
};

namespace {

using State = DesktopNotifier::State;

// What an answer on its way needs; the notifier may be gone when it comes.
struct Sending {
  std::weak_ptr<State> state;
  std::string server;
  DesktopNotification notification;
  DesktopNotifier::Sent sent;
};

void done(Sending& sending, std::optional<std::uint32_t> id) {
  if (sending.sent) sending.sent(id);
}

void onNotified(GObject* bus, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  const auto state = sending->state.lock();
  if (!reply || !state) {
    if (reply) g_variant_unref(reply);
    if (state) done(*sending, std::nullopt);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  state->shownBy[id] = sending->server;
  done(*sending, id);
}

// The notification to the server itself (its unique name, which the bus never starts), so that
// its answer and the signals it sends later come from the same connection.
void notify(State& state, std::unique_ptr<Sending> sending) {
  const DesktopNotification& n = sending->notification;
  const bool markup = state.bodyMarkup[sending->server];
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& [key, label] : n.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", printable(label).c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  GVariant* parameters = g_variant_new(
      "(susss@as@a{sv}i)", printable(n.appName).c_str(), n.replaces, printable(n.icon).c_str(),
      printable(n.summary).c_str(), bodyText(n.body, markup).c_str(),
      g_variant_builder_end(&actions), g_variant_builder_end(&hints), n.timeoutMs);
  const std::string server = sending->server;
  g_dbus_connection_call(state.bus.get(), server.c_str(), kNotificationsPath, kNotifications,
                         "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kServerTimeoutMs, nullptr, onNotified,
                         sending.release());
}

void onCapabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  const auto state = sending->state.lock();
  bool markup = false;
  if (reply) {
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const gchar* capability = nullptr;
    while (g_variant_iter_next(capabilities, "&s", &capability)) {
      markup = markup || std::string_view(capability) == "body-markup";
    }
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
  }
  if (!state) return;
  // A server that cannot say is sent plain text, which every server shows as it is.
  state->bodyMarkup[sending->server] = markup;
  notify(*state, std::move(sending));
}

void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
              const gchar* signal, GVariant* parameters, gpointer data) {
  const auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state || !sender) return;
  // The bus passes on the signals of the name's owner, but one sent to this connection alone
  // passes any rule: the sender must be the server that showed the notification.
  const auto shown = [&](std::uint32_t id) {
    const auto by = state->shownBy.find(id);
    return by != state->shownBy.end() && by->second == sender;
  };
  const std::string_view name = signal;
  guint32 id = 0;
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    if (!shown(id)) return;
    if (const auto action = state->action) action(id, key);
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (!shown(id)) return;
    state->shownBy.erase(id);
    if (const auto closed = state->closed) closed(id, reason);
  }
}

}  // namespace

DesktopNotifier::DesktopNotifier(GDBusConnection* bus) : state_(std::make_shared<State>()) {
  state_->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
}

DesktopNotifier::~DesktopNotifier() {
  if (state_->subscription) {
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
  }
}

namespace {

// The unique name of the server that runs now; empty where none does.
std::string serverNow(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kNotifications), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
      kBusTimeoutMs, nullptr, nullptr);
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string name = owner;
  g_variant_unref(reply);
  return name;
}

}  // namespace

bool DesktopNotifier::serverRuns() const {
  return !serverNow(state_->bus.get()).empty();
}

bool DesktopNotifier::send(const DesktopNotification& notification, Sent sent) {
  std::string server = serverNow(state_->bus.get());
  if (server.empty()) return false;
  if (!state_->subscription) {  // once: every notification's signals come the same way
    state_->subscription = g_dbus_connection_signal_subscribe(
        state_->bus.get(), kNotifications, kNotifications, nullptr, kNotificationsPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, new std::weak_ptr<State>(state_),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
  }
  auto sending =
      std::make_unique<Sending>(Sending{state_, std::move(server), notification, std::move(sent)});
  if (state_->bodyMarkup.count(sending->server)) {
    notify(*state_, std::move(sending));
    return true;
  }
  const std::string to = sending->server;
  g_dbus_connection_call(state_->bus.get(), to.c_str(), kNotificationsPath, kNotifications,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kServerTimeoutMs, nullptr, onCapabilities,
                         sending.release());
  return true;
}

void DesktopNotifier::onAction(
    std::function<void(std::uint32_t id, const std::string& key)> action) {
  state_->action = std::move(action);
}

void DesktopNotifier::onClosed(std::function<void(std::uint32_t id, std::uint32_t reason)> closed) {
  state_->closed = std::move(closed);
}

}  // namespace platform
