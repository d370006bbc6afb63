// The collector inside the report's Ruby: LumoxCollect.report gives what lumox-collect would
// print, without the cost of starting a process for it (Ruby's spawn, its wait and the program's
// own start) on every poll, nor of Ruby's own work on the answers.

// ruby.h includes <cstdbool> in C++ unless stdbool.h came first, and newer libstdc++ warns that
// <cstdbool> is deprecated; stdbool.h is what Ruby's own C build includes.
// clang-format off
#include <stdbool.h>
#include <ruby.h>
// clang-format on

#include <optional>
#include <string>

#include "collector/collect.h"

namespace {

// nil when the report could not be made (no memory): the script then asks lumox-collect. No C++
// exception may reach Ruby.
VALUE report(VALUE) {
  std::optional<std::string> text;
  try {
    text = collector::collectReport();
  } catch (...) {
    return Qnil;
  }
  return rb_utf8_str_new(text->data(), static_cast<long>(text->size()));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void Init_lumox_collect() {
  const VALUE module = rb_define_module("LumoxCollect");
  rb_define_module_function(module, "report", report, 0);
}
