#include "keepawake/plan.h"

namespace keepawake {

std::string Plan::description() const {
  if (gnomeSession) return "the GNOME session manager";
  return screenSaver ? "logind and the screensaver" : "logind";
}

Plan choosePlan(bool gnomeSessionRuns, bool screenSaverRuns, bool display) {
  Plan plan;
  if (gnomeSessionRuns) {
    plan.gnomeSession = true;
    plan.gnomeFlags = kGnomeSuspend | (display ? kGnomeIdle : 0);
    return plan;
  }
  plan.logindWhat = display ? "sleep:idle" : "sleep";
  plan.screenSaver = display && screenSaverRuns;
  return plan;
}

}  // namespace keepawake
