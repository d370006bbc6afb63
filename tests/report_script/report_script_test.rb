# The report script in a bundle of its own, with a fake collector program or the built collector
# (the real collector against real and mocked sources: tests/sources/; its rows:
# tests/collector/report_test.cpp).
require "minitest/autorun"
require "open3"
require "tmpdir"
require "fileutils"

SCRIPT = File.expand_path("../../resources/Lumox.rb", __dir__)
REPORT = File.expand_path("../../resources/lumox_report.rb", __dir__)
LOADER = File.expand_path("../../resources/report_loader.rb", __dir__)
require REPORT

class ReportScriptTest < Minitest::Test
  def setup
    @dir = Dir.mktmpdir("lumox-report")
    @bundle = File.join(@dir, "Lumox.app", "Contents")
    FileUtils.mkdir_p([File.join(@bundle, "Resources"), File.join(@bundle, "MacOS")])
    FileUtils.cp([SCRIPT, LOADER, REPORT], File.join(@bundle, "Resources"))
  end

  def teardown
    FileUtils.remove_entry(@dir)
  end

  # A collector program that writes `text` as its report, after `sleep` seconds, and exits with
  # `status`.
  def collector(text, sleep: nil, status: 0)
    File.binwrite(File.join(@dir, "report"), text)
    path = File.join(@bundle, "MacOS", "lumox-collect")
    File.write(path, "#!/bin/sh\n#{sleep ? "sleep #{sleep}\n" : ""}cat '#{@dir}/report'\n" \
                     "exit #{status}\n")
    File.chmod(0o755, path)
  end

  # The script's output; its standard error must be empty, or match `error` when given.
  def run_script(error: nil, env: {})
    out, err, status = Open3.capture3(env, "/usr/bin/ruby",
                                      File.join(@bundle, "Resources", "Lumox.rb"))
    assert status.success?, err
    error ? assert_match(error, err) : assert_equal("", err)
    out
  end

  STEAM = "Lumox power report from logind\n___\nSteam <- prevents Sleep (Downloading).\n___\n"
  NOTHING = "Lumox power report: no source answered\n___\n___\n"

  # Where the collector cannot be loaded, its program's report is the script's, byte for byte.
  def test_the_collector_programs_report_is_passed_on
    text = STEAM.sub("Steam", "Caf\xE9 \u{1F600}".b).b
    collector(text)
    assert_equal text, run_script.b
  end

  def test_a_late_failing_or_missing_collector_is_no_answer
    collector(STEAM, sleep: 5)
    assert_equal NOTHING, run_script
    collector(STEAM, status: 1)
    assert_equal NOTHING, run_script
    File.delete(File.join(@bundle, "MacOS", "lumox-collect"))
    assert_equal NOTHING, run_script
  end

  def test_pmset_assertion_formats
    pmset = <<~'TEXT'
      Listed by owning process:
         pid 318(coreaudiod): [0x00000d2e0001a3f4] 00:12:41 PreventUserIdleSleep named: "com.apple.audio.context.preventuseridlesleep"
         pid 1250(Google Chrome): [0x0000070a000195f0] 00:01:02 PreventUserIdleDisplaySleep named: "Video Wake Lock"
         pid 77(caffeinate (x)): [0x0000000a0000aaaa] NoIdleSleepAssertion named: "caffeinate command-line tool"  Timeout will fire in 3588 secs
         pid 78(old): [0x0000000a0000aaab] NoDisplaySleepAssertion named: "Old style"
    TEXT
    pmset = pmset.b + "   pid 5(bad\xFF.): [0x1] PreventSystemSleep named: \"x<-y\"\n".b
    bin = File.join(@dir, "bin")
    Dir.mkdir(bin)
    File.binwrite(File.join(@dir, "pmset.txt"), pmset.b)
    File.write(File.join(bin, "pmset"), "#!/bin/sh\ncat '#{@dir}/pmset.txt'\n")
    File.chmod(0o755, File.join(bin, "pmset"))
    path = ENV["PATH"]
    ENV["PATH"] = "#{bin}:#{path}"
    assert_equal ["Google Chrome <- prevents Display Sleep (Video Wake Lock)",
                  "caffeinate (x) <- prevents Sleep (caffeinate command-line tool)",
                  "old <- prevents Display Sleep (Old style)",
                  "bad\uFFFD\u2024 <- prevents Sleep (x\u2039-y)"], LumoxReport.pmset
  ensure
    ENV["PATH"] = path
  end

  def test_runs_without_rubygems
    assert_equal "#!/usr/bin/ruby --disable-gems", File.foreach(SCRIPT).first.chomp
    probe = File.join(@bundle, "Resources", "Lumox.rb")
    File.write(probe, File.read(SCRIPT) + "\nputs defined?(Gem).inspect\n")
    collector(STEAM)
    assert_equal "nil", run_script.lines.last.chomp
  end

  # The compiled report of the built bundle (ctest names it), for this test's bundle.
  def copy_compiled_report(to)
    built = File.join(ENV.fetch("LUMOX_BUNDLE", ""), "Contents", "Resources", "lumox_report.iseq")
    skip "no built bundle with a compiled report (LUMOX_BUNDLE)" unless File.file?(built)
    FileUtils.cp(built, to) # newer than this bundle's copy of the source
  end

  def test_the_compiled_report_serves_until_its_source_changes
    assert_equal NOTHING, run_script # no collector at all
    resources = File.join(@bundle, "Resources")
    source = File.join(resources, "lumox_report.rb")
    compiled = File.join(resources, "lumox_report.iseq")
    copy_compiled_report(compiled)
    File.write(source, File.read(source).sub("no source answered", "changed"))
    File.utime(Time.now - 60, Time.now - 60, source) # the compiled form is the newer
    assert_equal NOTHING, run_script
    File.utime(Time.now + 60, Time.now + 60, source) # the source changed since
    assert_equal NOTHING.sub("no source answered", "changed"), run_script
  end

  def test_a_compiled_report_this_ruby_cannot_take_leaves_the_source_to_serve
    collector(STEAM)
    compiled = File.join(@bundle, "Resources", "lumox_report.iseq")
    copy_compiled_report(compiled)
    whole = File.binread(compiled)
    other_ruby = whole.dup
    other_ruby[4, 4] = [99].pack("L") # the major version in Ruby's header
    ["no compiled code at all, and long enough to be taken for a header", whole[0, 40],
     whole + "more", other_ruby].each do |bad|
      File.binwrite(compiled, bad)
      assert_equal STEAM, run_script(error: /\ALumox.rb: the compiled report cannot be used/)
    end
  end

  def test_an_error_of_the_report_itself_shows_once
    resources = File.join(@bundle, "Resources")
    source = File.join(resources, "lumox_report.rb")
    File.write(source, "$stderr.puts 'loaded'\nraise 'the report broke'\n")
    compiled = File.join(resources, "lumox_report.iseq")
    [false, true].each do |with_compiled|
      if with_compiled
        File.binwrite(compiled, RubyVM::InstructionSequence.compile(File.read(source)).to_binary)
      end
      out, err, status = Open3.capture3("/usr/bin/ruby", File.join(resources, "Lumox.rb"))
      refute status.success?
      assert_equal "", out
      assert_equal 1, err.scan("loaded").size, err # not loaded again from the source
      assert_match(/the report broke/, err)
      refute_match(/cannot be used/, err)
    end
  end

  NO_BUS = { "DBUS_SYSTEM_BUS_ADDRESS" => "unix:path=/nonexistent/system",
             "DBUS_SESSION_BUS_ADDRESS" => "unix:path=/nonexistent/session" }.freeze

  # The collector built into this Ruby gives what the program gives, and serves first; a file
  # this Ruby cannot load leaves the program to serve, and the report after it.
  def test_the_collector_extension_or_else_the_program
    built = File.expand_path(File.join(ENV.fetch("LUMOX_BUNDLE", ""), "Contents", "MacOS"))
    extension = File.join(built, "lumox_collect.so")
    skip "no built collector extension (LUMOX_BUNDLE)" unless File.file?(extension)
    program, = Open3.capture2(NO_BUS, File.join(built, "lumox-collect"))
    loaded, = Open3.capture2(NO_BUS, "/usr/bin/ruby", "--disable-gems", "-e",
                             "require ARGV[0]; print LumoxCollect.report", extension)
    assert_equal NOTHING, program
    assert_equal program, loaded

    collector(STEAM)
    placed = File.join(@bundle, "MacOS", "lumox_collect.so")
    FileUtils.cp(extension, placed)
    assert_equal NOTHING, run_script(env: NO_BUS)
    # Not even the report is loaded then.
    File.write(File.join(@bundle, "Resources", "lumox_report.rb"), "raise 'loaded'\n")
    assert_equal NOTHING, run_script(env: NO_BUS)
    FileUtils.cp(REPORT, File.join(@bundle, "Resources"))
    File.write(placed, "not a shared object")
    assert_equal STEAM, run_script(env: NO_BUS)
  end
end
