// The history in a program built without SQLite (BOOTLOAD_HISTORY off): it
// says so whenever it is opened, and the run goes on unrecorded.
#include "update/History.h"

namespace bootload::update {

bool HistoryBuiltIn() { return false; }

History::History(const std::string& path, Access, std::chrono::milliseconds) : path_(path) {
    throw HistoryError("history is not built into this program");
}

History::~History() = default;

void History::Record(const std::vector<HistoryRow>&) {}

std::vector<HistoryRow> History::Rows(const std::string&) const { return {}; }

std::vector<HistoryRow> History::LastGood() const { return {}; }

}  // namespace bootload::update
