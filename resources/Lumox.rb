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

unless text
  module LumoxReport
    RESOURCES = __dir__
  end

  # Ruby would compile lumox_report.rb on every run, which costs more than its own work, so the
  # bundle carries it compiled as well (lumox_report.iseq, made at build time for the Ruby of
  # the build). The compiled form is used when this Ruby takes it and it is not older than the
  # source; else the source is.
  compiled = File.join(LumoxReport::RESOURCES, "lumox_report.iseq")
  source = File.join(LumoxReport::RESOURCES, "lumox_report.rb")
  report = nil
  # Only the loading may fall back to the source: an error of the report itself shows as it is.
  begin
    # No compiled form (a build without Ruby), or one older than the source: the source serves.
    if File.exist?(compiled) && File.mtime(compiled) >= File.mtime(source)
      code = File.binread(compiled)
      # Ruby checks the version and platform of what it loads, but takes the sizes in a damaged
      # file as they stand (and may reserve gigabytes): the magic and the whole length come
      # first.
      whole = code.start_with?("YARB") && code.unpack1("L", offset: 12) == code.bytesize
      raise IOError, "damaged" unless whole
      report = RubyVM::InstructionSequence.load_from_binary(code)
    end
  rescue StandardError => e # a damaged file, or one for another Ruby
    $stderr.puts "Lumox.rb: the compiled report cannot be used (#{e.message}); the source serves"
  end
  report ? report.eval : load(source)
  text = LumoxReport.report
end

$stdout.write(text)
