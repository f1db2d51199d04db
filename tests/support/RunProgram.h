// Runs one of the project's programs as its own process and collects its
// exit status, standard output and standard error.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/process/ChildProcess.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {

struct RunResult {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// text with its CR LF line ends made LF.
inline std::string TextLines(std::string text) {
    std::size_t to = 0;
    for (std::size_t from = 0; from < text.size(); ++from)
        if (!(text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n')) text[to++] = text[from];
    text.resize(to);
    return text;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string ReadFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs argv (the program's path first) as RunProgram does.
inline RunResult RunCommand(const std::vector<std::string>& all) {
    static std::atomic<int> serial{0};
    const std::string base =
        (std::filesystem::temp_directory_path() / ("bootload-run-" + ProcessTag() + "-" + std::to_string(serial++)))
            .string();
    ChildOutput output;
    output.OutFile = base + ".out";
    output.ErrFile = base + ".err";
    output.CLocale = true;
    RunResult r;
    r.Exit = ChildProcess(all, output).Wait();
    // Read as text: a Windows program ends its lines with CR LF.
    r.Out = TextLines(ReadFileText(output.OutFile));
    r.Err = TextLines(ReadFileText(output.ErrFile));
    std::error_code ec;
    std::filesystem::remove(output.OutFile, ec);
    std::filesystem::remove(output.ErrFile, ec);
    return r;
}

inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{BinPath(program)};
    all.insert(all.end(), args.begin(), args.end());
    return RunCommand(all);
}

// The text of each log line after its time stamp (date, blank, time, blank;
// regional settings with a 12-hour clock, as on Windows in English, add a
// blank and "AM" or "PM" to the time).
inline std::vector<std::string> LogTexts(const std::string& out) {
    std::vector<std::string> texts;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::size_t at = line.find(' ');
        if (at != std::string::npos) at = line.find(' ', at + 1);
        if (at != std::string::npos && (line.compare(at + 1, 3, "AM ") == 0 || line.compare(at + 1, 3, "PM ") == 0))
            at += 3;
        texts.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return texts;
}

}  // namespace bootload::testing
