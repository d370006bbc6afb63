// Every kill() of this program goes through here (it takes the place of the C library's, for
// GLib's calls too) and is counted: to children that run or have ended but are not reaped yet,
// and to numbers that no such child has, such as a child that was reaped already, whose number
// another process may have taken since.
#pragma once

namespace keepawake_test {

struct SignalsSent {
  int toChildren = 0, toOthers = 0;
};

SignalsSent signalsSent();
void forgetSignalsSent();

}  // namespace keepawake_test
