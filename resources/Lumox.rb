#!/usr/bin/ruby --disable-gems
# Lumox's power report: which processes keep the machine or its display from sleeping. This is
# what the module runs, every few seconds.
#
# On Linux the report comes whole from the collector (Contents/MacOS/lumox_collect.so), built
# as an extension of the Ruby of the build: it asks every source from inside this process and
# writes the rows itself, so a poll costs little more than Ruby's own start. Where this Ruby
# cannot load it (another Ruby, a damaged file, macOS), the report lumox_report.rb beside this
# file serves: it runs the collector as a program, or reads pmset on macOS.

# A run takes milliseconds and allocates little: a collection would cost more than a usual run's
# own work, and the memory goes back when the process ends.
GC.disable

text = begin
  require File.expand_path("../MacOS/lumox_collect.so", __dir__)
  LumoxCollect.report
rescue LoadError
  nil
end

# Where it cannot, the report in Ruby serves, compiled where it can (report_loader.rb); the
# loading lies apart so that a usual run does not compile it.
unless text
  load File.join(__dir__, "report_loader.rb")
  text = LumoxReport.report
end

$stdout.write(text)
