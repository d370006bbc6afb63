/*
 * Reads logind's lid state in two ways: a single question that gives its answer back to the
 * caller, and a watch that reports changes through a callback. In the watch, a signal that carries
 * a boolean goes straight to the callback, while one that only names the property leads to an
 * asynchronous question whose answer ends in the same callback. Signal and answer handlers both
 * hold a bare pointer to the watch, so its destructor has to cut off both paths.
 */
#include "platform/desktop/lid.h"

#include <cstring>
#include <utility>

#include "platform/desktop/bus_properties.h"

namespace platform {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kLidClosed = "LidClosed";
// A value asked again that logind cannot give within this is left for its next change.
constexpr int kAskAgainTimeoutMs = 5000;

}  // namespace

std::optional<bool> lidClosed(GDBusConnection* system, std::chrono::milliseconds timeout) {
  const GVariantPtr value(askProperty(system, kLogind, kLogindPath, kManager, kLidClosed,
                                      G_VARIANT_TYPE_BOOLEAN, CallDeadline(timeout)));
  // No answer stays distinct from false, which would read as an open lid.
  if (!value) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

LidWatch::LidWatch(GDBusConnection* system, std::function<void(bool closed)> changed)
    : system_(G_DBUS_CONNECTION(g_object_ref(system))),
      changed_(std::move(changed)),
      context_(g_main_context_ref_thread_default()),
      cancellable_(g_cancellable_new()) {
  // The interface name is the signal's first argument, so matching on it keeps out changes of
  // other interfaces at the same path.
  subscription_ = g_dbus_connection_signal_subscribe(
      system_.get(), kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", kLogindPath,
      kManager, G_DBUS_SIGNAL_FLAGS_NONE, onPropertiesChanged, this, nullptr);
}

LidWatch::~LidWatch() {
  // On the watch's own thread, GDBus drops what it queued for a subscription that is gone.
  g_dbus_connection_signal_unsubscribe(system_.get(), subscription_);
  // A question still in flight then ends with an error, on which onAnswer returns before it uses
  // its pointer.
  g_cancellable_cancel(cancellable_.get());
  g_main_context_unref(context_);
}

void LidWatch::onPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  auto& watch = *static_cast<LidWatch*>(self);
  const GVariantPtr changed(g_variant_get_child_value(parameters, 1));
  // Looked up without an expected type, so that a value of another type still counts as a mention
  // and is asked again.
  if (const GVariantPtr value(g_variant_lookup_value(changed.get(), kLidClosed, nullptr)); value) {
    watch.signalled_ = true;
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
      watch.changed_(g_variant_get_boolean(value.get()) != FALSE);
    } else {
      watch.ask();
    }
    return;
  }
  const GVariantPtr invalidated(g_variant_get_child_value(parameters, 2));
  // Only the array is ours to free: its strings belong to `invalidated`, which must outlive the
  // loop.
  const gchar** names = g_variant_get_strv(invalidated.get(), nullptr);
  bool mentioned = false;
  for (const gchar** name = names; *name; ++name) mentioned |= std::strcmp(*name, kLidClosed) == 0;
  g_free(names);
  watch.signalled_ = watch.signalled_ || mentioned;
  if (mentioned) watch.ask();
}

// Questions are not merged: two calls in a row can bring two callbacks, even with the same value.
void LidWatch::ask() {
  // The answer comes on the watch's context, whichever context dispatched the signal.
  g_main_context_push_thread_default(context_);
  g_dbus_connection_call(system_.get(), kLogind, kLogindPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kManager, kLidClosed), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kAskAgainTimeoutMs, cancellable_.get(), onAnswer,
                         this);
  g_main_context_pop_thread_default(context_);
}

void LidWatch::onAnswer(GObject* connection, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error));
  // A cancelled call tells of a watch that is gone: `self` is not to be touched.
  const GErrorPtr failure(error);
  // Timeouts and refusals end here too, without a callback.
  if (!reply) return;
  // The reply "(v)" is unwrapped twice: child 0 is the variant box, and the box holds the boolean.
  GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
  const GVariantPtr value(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return;
  static_cast<LidWatch*>(self)->changed_(g_variant_get_boolean(value.get()) != FALSE);
}

}  // namespace platform
