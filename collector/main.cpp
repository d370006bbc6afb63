// lumox-collect: asks every inhibitor source at once, within one deadline, and writes what
// they answered as records (collector/records.h) on standard output. A source that is
// missing, fails or is late is left out. The report script runs it once per poll, so it spawns
// nothing, starts no thread, asks nothing twice and never starts a service that is not
// running.
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "collector/bus_client.h"
#include "collector/records.h"

namespace {

// Every answer must be in by then; the script waits a little longer for the collector.
constexpr std::chrono::milliseconds kDeadline{1500};

struct LogindLock {
  std::string what, who, why, mode;
  uint32_t uid = 0, pid = 0;
};

struct GnomeInhibitor {
  std::optional<std::string> appId, reason;
  std::optional<uint32_t> flags;
};

struct KdeInhibition {
  std::string what, who, why, mode;
};

// What the sources answered, filled in by the replies as they come.
struct Collection {
  std::optional<std::vector<LogindLock>> logind;
  std::optional<std::vector<GnomeInhibitor>> gnome;  // in the order GetInhibitors gave
  std::optional<uint32_t> gnomeManagerPid;
  std::optional<std::vector<KdeInhibition>> kde;
};

using collector::BusClient;

std::string stringAt(GVariant* tuple, size_t index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  std::string text = g_variant_get_string(child, nullptr);
  g_variant_unref(child);
  return text;
}

// --- logind --------------------------------------------------------------------------------

void askLogind(Collection& collection, BusClient& system) {
  system.call(
      "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "ListInhibitors", nullptr, G_VARIANT_TYPE("(a(ssssuu))"), [&collection](GVariant* reply) {
        if (!reply) return;
        auto& locks = collection.logind.emplace();
        GVariantIter* items = nullptr;
        g_variant_get(reply, "(a(ssssuu))", &items);
        const gchar *what, *who, *why, *mode;
        guint32 uid, pid;
        while (g_variant_iter_next(items, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
          locks.push_back({what, who, why, mode, uid, pid});
        }
        g_variant_iter_free(items);
      });
}

// --- the GNOME session manager -------------------------------------------------------------

constexpr const char* kGnomeService = "org.gnome.SessionManager";

void askGnomeInhibitor(Collection& collection, BusClient& session, const char* path, size_t index) {
  const auto text = [&collection, index](std::optional<std::string> GnomeInhibitor::*field) {
    return [&collection, index, field](GVariant* reply) {
      if (reply) (*collection.gnome)[index].*field = stringAt(reply, 0);
    };
  };
  const char* interface = "org.gnome.SessionManager.Inhibitor";
  session.call(kGnomeService, path, interface, "GetAppId", nullptr, G_VARIANT_TYPE("(s)"),
               text(&GnomeInhibitor::appId));
  session.call(kGnomeService, path, interface, "GetReason", nullptr, G_VARIANT_TYPE("(s)"),
               text(&GnomeInhibitor::reason));
  session.call(kGnomeService, path, interface, "GetFlags", nullptr, G_VARIANT_TYPE("(u)"),
               [&collection, index](GVariant* reply) {
                 if (!reply) return;
                 guint32 flags = 0;
                 g_variant_get(reply, "(u)", &flags);
                 (*collection.gnome)[index].flags = flags;
               });
}

void askGnome(Collection& collection, BusClient& session) {
  session.call(
      kGnomeService, "/org/gnome/SessionManager", kGnomeService, "GetInhibitors", nullptr,
      G_VARIANT_TYPE("(ao)"), [&collection, &session](GVariant* reply) {
        if (!reply) return;
        GVariant* paths = g_variant_get_child_value(reply, 0);
        const size_t count = g_variant_n_children(paths);
        collection.gnome.emplace(count);  // never resized: the replies below fill it by index
        for (size_t i = 0; i < count; ++i) {
          GVariant* path = g_variant_get_child_value(paths, i);
          askGnomeInhibitor(collection, session, g_variant_get_string(path, nullptr), i);
          g_variant_unref(path);
        }
        g_variant_unref(paths);
      });
  // The session manager's own lock in logind is told by the process that holds the name.
  session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", kGnomeService),
               G_VARIANT_TYPE("(u)"), [&collection](GVariant* reply) {
                 if (!reply) return;
                 guint32 pid = 0;
                 g_variant_get(reply, "(u)", &pid);
                 collection.gnomeManagerPid = pid;
               });
}

// --- KDE's PowerDevil ----------------------------------------------------------------------

constexpr const char* kKdeService = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr const char* kKdePath = "/org/kde/Solid/PowerManagement/PolicyAgent";
constexpr const char* kKdeInterface = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr guint32 kKdeInhibitionActive = 0x1;

// ListInhibitions: (application, reason) pairs without their kind, as a(ss) (Plasma 5) or as
// aas (Plasma 6).
void readKdePairs(Collection& collection, GVariant* reply) {
  if (!reply || g_variant_n_children(reply) != 1) return;
  GVariant* list = g_variant_get_child_value(reply, 0);
  const bool pairs = g_variant_is_of_type(list, G_VARIANT_TYPE("a(ss)"));
  const bool lists = g_variant_is_of_type(list, G_VARIANT_TYPE("aas"));
  if (pairs || lists) {
    auto& inhibitions = collection.kde.emplace();
    const size_t count = g_variant_n_children(list);
    for (size_t i = 0; i < count; ++i) {
      GVariant* item = g_variant_get_child_value(list, i);
      if (g_variant_n_children(item) >= 2) {
        inhibitions.push_back({"", stringAt(item, 0), stringAt(item, 1), ""});
      }
      g_variant_unref(item);
    }
  }
  g_variant_unref(list);
}

void askKde(Collection& collection, BusClient& session) {
  // Plasma 6.5 and later say what each inhibition holds off; older ones only list them.
  session.call(
      kKdeService, kKdePath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kKdeInterface, "ActiveInhibitions"), G_VARIANT_TYPE("(v)"),
      [&collection, &session](GVariant* reply) {
        GVariant* value = nullptr;
        if (reply) g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE("a(ssssu)"))) {
          auto& inhibitions = collection.kde.emplace();
          GVariantIter iter;
          g_variant_iter_init(&iter, value);
          const gchar *what, *who, *why, *mode;
          guint32 flags;
          while (g_variant_iter_next(&iter, "(&s&s&s&su)", &what, &who, &why, &mode, &flags)) {
            if (flags & kKdeInhibitionActive) inhibitions.push_back({what, who, why, mode});
          }
        } else {
          session.call(kKdeService, kKdePath, kKdeInterface, "ListInhibitions", nullptr, nullptr,
                       [&collection](GVariant* list) { readKdePairs(collection, list); });
        }
        if (value) g_variant_unref(value);
      });
}

// --- the records ---------------------------------------------------------------------------

collector::Records recordsOf(const Collection& collection) {
  collector::Records records;
  records.add({"user", g_get_user_name()});
  if (collection.logind) {
    records.add({"source", "logind"});
    for (const auto& lock : *collection.logind) {
      records.add({"lock", lock.what, lock.who, lock.why, lock.mode, std::to_string(lock.uid),
                   std::to_string(lock.pid)});
    }
  }
  if (collection.gnome) {
    records.add({"source", "gnome"});
    if (collection.gnomeManagerPid) {
      records.add({"gnome-manager", std::to_string(*collection.gnomeManagerPid)});
    }
    for (const auto& inhibitor : *collection.gnome) {
      if (!inhibitor.flags) continue;  // gone while it was asked about, or late
      records.add({"gnome", inhibitor.appId.value_or(""), inhibitor.reason.value_or(""),
                   std::to_string(*inhibitor.flags)});
    }
  }
  if (collection.kde) {
    records.add({"source", "kde"});
    for (const auto& inhibition : *collection.kde) {
      records.add({"kde", inhibition.what, inhibition.who, inhibition.why, inhibition.mode});
    }
  }
  return records;
}

}  // namespace

int main() {
  Collection collection;
  BusClient system, session;
  if (system.connect(collector::systemBusAddress())) askLogind(collection, system);
  if (session.connect(collector::sessionBusAddress())) {
    askGnome(collection, session);
    askKde(collection, session);
  }
  BusClient::runUntilAnswered({&system, &session}, std::chrono::steady_clock::now() + kDeadline);
  const auto records = recordsOf(collection);
  std::fwrite(records.bytes().data(), 1, records.bytes().size(), stdout);
  std::fflush(stdout);
  return 0;
}
