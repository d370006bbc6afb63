// lumox-host's history commands: --record keeps the record of what the module posts and of the
// machine's sleeps; --history reports it and --history-chart draws it.
#pragma once

#include "history/commands/history_options.h"
#include "history/commands/record_options.h"
#include "history/record.h"
#include "status/status.h"

namespace host {

// What the recorder takes of a data notification: the rows that keep the system awake or the
// display on, as the views read them, the idle time and the system timer, at `now`.
history::Poll historyPollOf(const platform::PlistDictionary& payload, RowsReader& reader,
                            Moment now);

int runRecorder(const RecordOptions& options);
int runHistory(const HistoryOptions& options);

}  // namespace host
