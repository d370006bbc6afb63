// The holders the history's tests record: one of each kind.
#pragma once

#include "history/record.h"

namespace history_test {

inline const history::Holder kSteam{"Steam", history::Kind::Sleep, "Downloading"};
inline const history::Holder kVideos{"Videos", history::Kind::Display, "Playing a film"};

}  // namespace history_test
