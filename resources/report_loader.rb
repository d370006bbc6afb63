# Loads the report in Ruby (lumox_report.rb) for Lumox.rb, when the collector cannot be loaded
# into this Ruby.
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
