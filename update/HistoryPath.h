// Where the history lives unless the operator says otherwise: the user's
// state folder, $XDG_STATE_HOME/bootload/history.sqlite (else
// ~/.local/state/bootload/history.sqlite), %LOCALAPPDATA%\bootload\history.sqlite
// on Windows.
#pragma once

#include <string>

namespace bootload::update {

struct HistoryPlace {
    std::string Path;     // empty when there is none
    std::string Problem;  // then why: the variables it is made of are unset
};

HistoryPlace DefaultHistoryPath();

// Where runs are recorded and the history verb lists: the file given (the
// operator's --history) when not empty, else the default place; in a
// program built without the history, the file given only (nothing, with no
// problem, when none was).
HistoryPlace HistoryPlaceOf(const std::string& given = {});

// "history: WHY; this run is not recorded": a run whose place has a Problem.
std::string NotRecordedText(const std::string& problem);

}  // namespace bootload::update
