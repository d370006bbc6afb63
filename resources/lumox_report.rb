# Lumox's power report where the collector cannot be loaded into Ruby: which processes keep the
# machine or its display from sleeping. Lumox.rb beside this file is what the module runs; it
# loads this report, compiled where it can, when its Ruby cannot load the collector.
#
# Prints one header line, then a section between two "___" lines with one entry a line:
#
#   Firefox <- prevents Display Sleep (Playing video).
#
# On Linux the collector program of the bundle, lumox-collect (beside the module in
# Contents/MacOS), asks every source at once and writes the whole report (logind, the GNOME
# session manager, KDE's PowerDevil: collector/report.h); on macOS `pmset -g assertions` is read,
# and the header names "pmset" when it answered.
#
# Standard library only, and not even RubyGems: each poll starts Ruby for this.

module LumoxReport
  SLEEP = "prevents Sleep"
  DISPLAY_SLEEP = "prevents Display Sleep"
  DEADLINE = 2.0 # seconds for any one command
  # The bundle's Resources folder, which Lumox.rb names before it loads the report: a compiled
  # report does not know where it lies.
  RESOURCES = File.expand_path(__dir__) unless const_defined?(:RESOURCES)
  COLLECTOR = File.expand_path("../MacOS/lumox-collect", RESOURCES)

  module_function

  # Free text made safe for the report: the characters that end or cut an entry, a "|" (which
  # the reader drops), "___", line breaks and C0 and C1 controls are replaced by look-alikes or
  # spaces, and the two phrases cannot be spelled by a name or a reason. Most texts hold none
  # of these, so each replacement runs only where it has something to replace.
  UNSAFE_CHARACTER = /[\u0000-\u001f\u007f-\u009f\u2028\u2029.<|]/
  LOOK_ALIKES = Hash.new(" ").merge("." => "\u2024", "<" => "\u2039", "|" => "\u00a6").freeze

  def clean(text)
    s = text.to_s
    s = s.dup.force_encoding(Encoding::UTF_8) unless s.encoding == Encoding::UTF_8
    s = s.scrub("\uFFFD") unless s.valid_encoding?
    s = s.gsub(UNSAFE_CHARACTER, LOOK_ALIKES) if s.match?(UNSAFE_CHARACTER)
    s = s.gsub(/_{3,}/) { |run| "\uff3f" * run.length } if s.include?("___")
    s = s.gsub("prevents ", "prevents\u00a0") if s.include?("prevents ")
    s = s.squeeze(" ") if s.include?("  ")
    s.strip
  end

  def row(name, effect, reason)
    name = clean(name)
    name = "Unknown" if name.empty?
    reason = clean(reason)
    reason.empty? ? "#{name} <- #{effect}" : "#{name} <- #{effect} (#{reason})"
  end

  # --- running commands ------------------------------------------------------------------------

  # Standard output of a command, or nil when it cannot run, fails or passes the deadline.
  def capture(*command)
    reader, writer = IO.pipe
    pid = Process.spawn(*command, out: writer, err: File::NULL, in: File::NULL, pgroup: true)
    writer.close
    output = +""
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + DEADLINE
    left = -> { deadline - Process.clock_gettime(Process::CLOCK_MONOTONIC) }
    closed = false
    until closed || left.call <= 0 || !IO.select([reader], nil, nil, left.call)
      chunk = reader.read_nonblock(65_536, exception: false)
      closed = chunk.nil?
      output << chunk if chunk.is_a?(String)
    end
    reader.close
    # The command closes its output as it exits; give it until the deadline to be done.
    status = nil
    while closed && left.call > 0
      status = Process.wait2(pid, Process::WNOHANG)&.last
      break if status
      sleep 0.001
    end
    unless status
      begin
        Process.kill(:KILL, -pid) # with anything it started
      rescue SystemCallError
        nil
      end
      Process.waitpid(pid)
      return nil
    end
    status.success? ? output : nil
  rescue SystemCallError, IOError
    nil
  end

  # --- macOS -------------------------------------------------------------------------------

  PMSET_EFFECTS = {
    "PreventUserIdleSystemSleep" => SLEEP,
    "PreventSystemSleep" => SLEEP,
    "NoIdleSleepAssertion" => SLEEP,
    "PreventUserIdleDisplaySleep" => DISPLAY_SLEEP,
    "NoDisplaySleepAssertion" => DISPLAY_SLEEP
  }.freeze

  # "pid 1250(Google Chrome): [0x0000070a000195f0] 00:01:02 PreventUserIdleDisplaySleep
  # named: "Video Wake Lock"", with or without the age, and with anything after the name.
  PMSET_LINE = /\A\s*pid\s+\d+\((?<process>.*?)\):\s+\[0x\h+\]\s+(?:[\d:]+\s+)?
                (?<type>\w+)\s+named:\s+"(?<named>.*)"/x

  def pmset
    out = capture("pmset", "-g", "assertions")
    return nil unless out
    lines = out.force_encoding(Encoding::UTF_8).scrub("\uFFFD").split("\n")
    lines.filter_map do |line|
      m = PMSET_LINE.match(line)
      effect = m && PMSET_EFFECTS[m[:type]]
      effect && row(m[:process], effect, m[:named])
    end
  end

  # The report of the rows of each source that answered ({ name => rows }).
  def report_of(answered)
    header = if answered.empty?
               "Lumox power report: no source answered"
             else
               "Lumox power report from #{answered.keys.join(", ")}"
             end
    entries = answered.values.flatten.map { |entry| "#{entry}." }
    [header, "___", *entries, "___"].join("\n") + "\n"
  end

  # On Linux the collector program writes the whole report; one that fails or is late is no
  # answer.
  def report
    return report_of({ "pmset" => pmset }.compact) if RUBY_PLATFORM.include?("darwin")
    (File.executable?(COLLECTOR) && capture(COLLECTOR)) || report_of({})
  end
end
