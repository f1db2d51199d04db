// Runs one of the project's programs as its own process and collects its
// exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SimProcess.h"

namespace bootload::testing {

struct TRunResult {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

inline std::string ReadFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    char outName[] = "/tmp/bootload-out-XXXXXX";
    char errName[] = "/tmp/bootload-err-XXXXXX";
    const int out = ::mkostemp(outName, O_CLOEXEC);
    const int err = ::mkostemp(errName, O_CLOEXEC);
    // Everything the child needs is made before fork: tests may run several
    // programs at once from different threads.
    std::vector<std::string> all{BinPath(program)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"LC_ALL=C"};  // a known time-stamp form: "%x %X" is two words
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("LC_ALL=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, STDIN_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(out);
    ::close(err);
    TRunResult r;
    r.Exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.Out = ReadFileText(outName);
    r.Err = ReadFileText(errName);
    ::unlink(outName);
    ::unlink(errName);
    return r;
}

// The text of each log line after its time stamp (date, blank, time, blank).
inline std::vector<std::string> LogTexts(const std::string& out) {
    std::vector<std::string> texts;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::size_t at = line.find(' ');
        if (at != std::string::npos) at = line.find(' ', at + 1);
        texts.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return texts;
}

}  // namespace bootload::testing
