// What the collector hands the report script: records of NUL-terminated fields, the first
// field naming the record and fixing how many fields follow. D-Bus strings hold no NUL, so no
// text can reach into the next field or forge a record.
//
//   source  name                           a source that answered ("logind", "gnome", "kde")
//   user    name                           the user the collector runs as
//   lock    what who why mode uid pid      a logind inhibitor
//   gnome-manager  pid                     the process that owns org.gnome.SessionManager
//   gnome   app-id reason flags            a session manager inhibitor
//   kde     what who why mode              a PowerDevil inhibition; what is "" when PowerDevil
//                                          does not say (ListInhibitions)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace collector {

class Records {
 public:
  void add(std::initializer_list<std::string_view> fields);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace collector
