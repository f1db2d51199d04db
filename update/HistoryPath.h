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

}  // namespace bootload::update
