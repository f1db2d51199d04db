/*
 * Settles where a run's history is kept, from a given path or the environment, and words the
 * warning for a run that is not recorded. A HistoryPlace carries a path or a problem, never both;
 * with neither, Run stays silent and records nothing.
 */
#include "update/HistoryPath.h"

#include <cstdlib>

#include "update/History.h"

namespace bootload::update {

namespace {

// An unset variable and one set to nothing both come back empty, so a single empty() test covers
// the two.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

HistoryPlace DefaultHistoryPath() {
#ifdef _WIN32
    const std::string local = Variable("LOCALAPPDATA");
    if (local.empty()) return {{}, "LOCALAPPDATA is not set"};
    std::string path = local;
    return {path.append("\\bootload\\history.sqlite"), {}};
#else
    // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
    std::string state = Variable("XDG_STATE_HOME");
    if (state.empty() || state.front() != '/') {
        const std::string home = Variable("HOME");
        if (home.empty()) return {{}, "neither XDG_STATE_HOME nor HOME is set"};
        state = home;
        state.append("/.local/state");
    }
    return {state.append("/bootload/history.sqlite"), {}};
#endif
}

HistoryPlace HistoryPlaceOf(const std::string& given) {
    if (!given.empty()) return {given, {}};
    // Must come before the default is tried: otherwise a program without the history could warn
    // about unset variables it has no use for.
    if (!HistoryBuiltIn()) return {};
    return DefaultHistoryPath();
}

std::string NotRecordedText(const std::string& problem) { return "history: " + problem + "; this run is not recorded"; }

}  // namespace bootload::update
