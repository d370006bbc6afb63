// The collector inside the report's Ruby: LumoxCollect.records gives what lumox-collect would
// print, without the cost of starting a process for it (Ruby's spawn, its wait and the program's
// own start) on every poll.
#include <ruby.h>

#include "collector/collect.h"

namespace {

VALUE records(VALUE) {
  const std::string text = collector::collectRecords();
  return rb_str_new(text.data(), static_cast<long>(text.size()));
}

}  // namespace

extern "C" void Init_lumox_collect() {
  const VALUE module = rb_define_module("LumoxCollect");
  rb_define_module_function(module, "records", records, 0);
}
