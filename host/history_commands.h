// lumox-host's history commands: --record keeps the record of what the module posts and of the
// machine's sleeps; --history reports it and --history-chart draws it.
#pragma once

namespace host {

// Whether argv[1] names one of them.
bool isRecordCommand(const char* argument);
bool isHistoryCommand(const char* argument);

int runRecorder(int argc, char** argv);
int runHistory(int argc, char** argv);

}  // namespace host
