/*
 * Lists earlier runs and each controller's last good firmware, as two text tables or as JSON
 * Lines. RunHistory drives it: it checks the arguments and brings times and host names into
 * comparable form before it opens the history, then filters the rows and hands them to
 * HistoryTables, or one by one to RowJson and GoodJson. The small cell helpers settle how a
 * missing value looks: a dash in the tables, null in JSON. Nothing is kept between calls.
 */
#include "cli/HistoryList.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/JsonEvents.h"
#include "cli/Say.h"
#include "update/HistoryTime.h"
#include "update/Shown.h"
#include "update/Targets.h"

namespace bootload::cli {

namespace {

using update::HistoryRow;
using json = nlohmann::ordered_json;

// "2026-12-16T09:41:07Z": the time to the second.
std::string Seconds(const std::string& time) {
    // Only the 24-character form with a point at index 19 is cut: "2026-12-16T09:41:07.123Z"
    // becomes "2026-12-16T09:41:07Z". Any other text passes unchanged.
    return time.size() == 24 && time[19] == '.' ? time.substr(0, 19) + "Z" : time;
}

std::string Dash(const std::string& text) { return text.empty() ? "-" : update::Shown(text); }

std::string FileName(const HistoryRow& r) {
    // The last path component only, so a long directory does not widen the column:
    // /tmp/build/app.hex gives app.hex.
    return r.File ? update::Shown(std::filesystem::path(r.File->Path).filename().string()) : "-";
}

std::string ShortSha(const HistoryRow& r) {
    // A dash covers both a row without a file and a file without a recorded hash.
    return r.File && !r.File->Sha256.empty() ? r.File->Sha256.substr(0, 12) : "-";
}

std::string Crc(const HistoryRow& r) { return r.File ? std::to_string(r.File->Crc) : "-"; }

// The cells of a table laid out in columns two blanks apart, the last left ragged.
std::string Columns(const std::vector<std::vector<std::string>>& cells) {
    // First pass: the widest cell of each column. The vector grows when a longer row turns up, so
    // rows need not have equal length.
    std::vector<std::size_t> width;
    for (const auto& row : cells)
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (width.size() <= c) width.push_back(0);
            width[c] = std::max(width[c], row[c].size());
        }
    std::string out;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The last cell gets no padding, so no line ends in blanks. Any other cell is filled
            // to its column's width plus two: "write" in a column 6 wide is followed by three
            // blanks.
            if (c + 1 == row.size()) {
                line += row[c];
            } else {
                line += fmt::format("{:<{}}  ", row[c], width[c]);
            }
        }
        out.append(line).append("\n");
    }
    return out;
}

json Nullable(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Each key is present in every object, with null where the row has no value, so a reader need not
// test for missing keys. The ordered JSON type keeps them in the order they are added here.
json RowJson(const HistoryRow& r) {
    json j = {{"event", "history"},
              {"time", r.Time},
              {"controller", r.Controller},
              {"tool_version", r.ToolVersion},
              {"verb", r.Verb}};
    const auto& f = r.File;
    j["file"] = f ? json(f->Path) : json(nullptr);
    // A negative Size becomes null, while 0 stays a real size of an empty file.
    j["file_size"] = f && f->Size >= 0 ? json(f->Size) : json(nullptr);
    j["lines"] = f ? json(f->Lines) : json(nullptr);
    j["start"] = f ? json(f->Start) : json(nullptr);
    j["size"] = f ? json(f->RangeSize) : json(nullptr);
    j["crc"] = f ? json(f->Crc) : json(nullptr);
    j["crc2"] = f ? json(f->Crc2) : json(nullptr);
    j["sha256"] = f ? Nullable(f->Sha256) : json(nullptr);
    j["result"] = r.Result;
    j["step"] = Nullable(r.FailedStep);
    j["reason"] = Nullable(r.Reason);
    j["attempts"] = r.Attempts;
    j["seconds"] = r.Seconds;
    j["version"] = Nullable(r.BootloaderVersion);
    return j;
}

// Needs a row whose File is set: unlike RowJson, it reads the path and both CRCs without a test.
json GoodJson(const HistoryRow& r) {
    return {{"event", "last_good"}, {"controller", r.Controller}, {"time", r.Time},
            {"verb", r.Verb},       {"file", r.File->Path},       {"sha256", Nullable(r.File->Sha256)},
            {"crc", r.File->Crc},   {"crc2", r.File->Crc2},       {"version", Nullable(r.BootloaderVersion)}};
}

}  // namespace

std::string HistoryTables(const std::vector<HistoryRow>& rows, const std::vector<HistoryRow>& good) {
    // The headings are the first row of the table, so Columns measures them with the cells. For
    // the same reason the tests for "nothing to show" look at rows and good, not at the tables
    // built from them.
    std::vector<std::vector<std::string>> runs{
        {"time", "address", "verb", "result", "version", "file", "sha256", "crc", "seconds", "step", "reason"}};
    for (const HistoryRow& r : rows)
        runs.push_back({Seconds(r.Time), update::Shown(r.Controller), r.Verb, r.Result, Dash(r.BootloaderVersion),
                        FileName(r), ShortSha(r), Crc(r), fmt::format("{:.1f}", r.Seconds), Dash(r.FailedStep),
                        Dash(r.Reason)});
    std::string out = rows.empty() ? std::string("no run recorded\n") : Columns(runs);
    out += "\nlast good firmware per controller:\n";
    std::vector<std::vector<std::string>> firmware{{"address", "file", "sha256", "crc", "when"}};
    for (const HistoryRow& r : good)
        firmware.push_back({update::Shown(r.Controller), FileName(r), ShortSha(r), Crc(r), Seconds(r.Time)});
    out += good.empty() ? std::string("none\n") : Columns(firmware);
    return out;
}

int RunHistory(const HistoryArguments& arguments, const OutputOptions& out) {
    if (!update::HistoryBuiltIn()) return Usage("history is not built into this program");
    std::string since;
    if (!arguments.Since.empty()) {
        const auto time = update::ParseIsoTime(arguments.Since);
        if (!time) {
            std::string text = "--since ";
            return Usage(text.append(arguments.Since)
                             .append(": not a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM]"));
        }
        since = *time;
    }
    std::set<std::string> hosts;
    // Hosts are compared by their canonical form, and the set folds repeated ones into one. The
    // first bad host ends the command before the history is opened.
    for (const std::string& host : arguments.Hosts) {
        const auto key = update::CanonicalHost(host);
        if (!key) {
            std::string text = "history: ";
            return Usage(text.append(host).append(": not an IPv4 address or host name"));
        }
        hosts.insert(*key);
    }
    // The recorded controller goes through the same conversion as the arguments. One that has no
    // canonical form is compared as it was recorded. Without hosts every row is wanted.
    const auto wanted = [&](const HistoryRow& r) {
        return hosts.empty() || hosts.count(update::CanonicalHost(r.Controller).value_or(r.Controller)) > 0;
    };
    std::error_code ec;
    if (!std::filesystem::exists(arguments.File, ec)) {
        const std::string text = "no history yet (" + arguments.File + ")";
        // With --json the sentence goes through Say, not printf, so it is not mixed into the JSON
        // Lines.
        if (out.Json)
            Say(text);
        else
            std::printf("%s\n", update::Shown(text).c_str());
        return ExitOk;
    }
    // Declared outside the try block because they outlive the History object, which is destroyed
    // before the filtering and printing.
    std::vector<HistoryRow> rows;
    std::vector<HistoryRow> good;
    try {
        const update::History history(arguments.File, update::History::Access::Read);
        rows = history.Rows(since);
        // Not limited by since: a controller's last good firmware may be older than every run
        // listed above it.
        good = history.LastGood();
    } catch (const update::HistoryError& e) {
        Say(std::string("history: ") + e.what());
        return ExitFailed;
    }
    std::erase_if(rows, [&](const HistoryRow& r) { return !wanted(r); });
    std::erase_if(good, [&](const HistoryRow& r) { return !wanted(r); });
    if (out.Json) {
        for (const HistoryRow& r : rows) PutJsonLine(stdout, RowJson(r));
        for (const HistoryRow& r : good) PutJsonLine(stdout, GoodJson(r));
    } else {
        std::fputs(HistoryTables(rows, good).c_str(), stdout);
    }
    return ExitOk;
}

}  // namespace bootload::cli
