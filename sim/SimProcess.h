// Starts bootload-sim as its own process and stops it again, for the tests
// and benchmarks that talk to it. The simulator prints ListeningPrefix and
// ADDR:PORT on stdout once it is bound; the constructor waits for that line,
// so the caller can talk to it right away.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bootload::sim {

// The first line bootload-sim prints, followed by ADDR:PORT.
constexpr char ListeningPrefix[] = "listening on ";

class TSimProcess {
public:
    // program: the path of bootload-sim; args: the options after it, e.g.
    // {"--bind", "127.0.0.20", "--port", "0"}.
    TSimProcess(const std::string& program, const std::vector<std::string>& args, int startTimeoutMs = 10000) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        FPid = ::fork();
        if (FPid < 0) throw std::runtime_error("fork failed");
        if (FPid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        FOut = out[0];
        const std::string line = ReadLine(startTimeoutMs);
        const auto at = line.find(ListeningPrefix);
        if (at == std::string::npos) {
            Stop();
            throw std::runtime_error("bootload-sim did not start: '" + line + "'");
        }
        const std::string where = line.substr(at + std::string_view(ListeningPrefix).size());
        const auto colon = where.rfind(':');
        FAddress = where.substr(0, colon);
        FPort = static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1)));
    }
    ~TSimProcess() { Stop(); }
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    const std::string& Address() const { return FAddress; }
    std::uint16_t Port() const { return FPort; }
    pid_t Pid() const { return FPid; }

    // Sends SIGTERM and waits; returns the exit status (or -1).
    int Stop() {
        if (FPid <= 0) return FStatus;
        ::kill(FPid, SIGTERM);
        int st = 0;
        ::waitpid(FPid, &st, 0);
        FStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        FPid = -1;
        if (FOut >= 0) ::close(FOut);
        FOut = -1;
        return FStatus;
    }

private:
    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{FOut, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            const auto n = ::read(FOut, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }

    pid_t FPid = -1;
    int FOut = -1;
    int FStatus = -1;
    std::string FAddress;
    std::uint16_t FPort = 0;
};

}  // namespace bootload::sim
