// One of the project's programs run as a child process of a test, on POSIX
// (fork and exec) and on Windows (CreateProcessW): started with its
// arguments, its standard output read line by line through a pipe or its
// output collected in files, asked to stop, and waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace bootload::testing {

#ifdef _WIN32
constexpr const char* ExeSuffix = ".exe";
#else
constexpr const char* ExeSuffix = "";
#endif

// The path of one of the project's programs, built beside the tests.
inline std::string BinPath(const std::string& program) {
    return std::string(BOOTLOAD_BIN_DIR) + "/" + program + ExeSuffix;
}

// This process's id, for names of scratch files that tests running at once must not share.
inline std::string ProcessTag() {
#ifdef _WIN32
    return std::to_string(GetCurrentProcessId());
#else
    return std::to_string(::getpid());
#endif
}

// Where the child's standard output and standard error go, and its locale.
struct ChildOutput {
    bool PipeOut = false;  // standard output into a pipe that ReadLine reads
    std::string OutFile;   // else into this file when not empty (else inherited)
    std::string ErrFile;   // standard error into this file when not empty (else inherited)
    // POSIX: LC_ALL=C, a known time-stamp form ("%x %X" is two words). The C
    // runtime on Windows takes its locale from the user's settings instead.
    bool CLocale = false;
};

// How a running child is asked to stop: SIGTERM or SIGINT on POSIX; on Windows
// both set the simulator's stop event (a console control event cannot reach a
// process without a console).
enum class StopRequest { Terminate, Interrupt };

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const ChildOutput& output) { Start(argv, output); }
    ~ChildProcess() {
        if (Running()) Kill();
        Wait();
        CloseOut();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    std::uint32_t Id() const { return FId; }

    // One line of the piped standard output, without its line end; what came
    // before the time ran out or the pipe closed.
    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            char c = 0;
            const int n = ReadByte(c);
            if (n < 0) break;
            if (n == 0) continue;
            if (c == '\n') return line;
            if (c != '\r') line.push_back(c);
        }
        return line;
    }

    // False when the request could not be delivered.
    bool RequestStop(StopRequest how);
    void Kill();

    // True once the child has ended (its exit status stays to be collected by Wait).
    bool WaitForExit(int timeoutMs);

    // Waits for the end and returns the exit status; -1 when a signal ended it.
    int Wait();

private:
    void Start(const std::vector<std::string>& argv, const ChildOutput& output);
    bool Running();
    // 1: a byte read; 0: nothing yet; -1: the pipe is closed.
    int ReadByte(char& c);
    void CloseOut();

    std::uint32_t FId = 0;
    int FStatus = -1;
    bool FCollected = false;
#ifdef _WIN32
    HANDLE FProcess = nullptr;
    HANDLE FOut = nullptr;
#else
    pid_t FPid = -1;
    int FOut = -1;
#endif
};

#ifdef _WIN32

namespace detail {

inline std::wstring Wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
inline std::wstring QuoteArgument(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q.push_back(c);
    }
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

inline HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Handles made inheritable for one child must not leak into another started
// at the same moment by another thread.
inline std::mutex& StartMutex() {
    static std::mutex m;
    return m;
}

}  // namespace detail

// The named event on which bootload-sim on Windows waits for a stop request.
inline std::wstring SimStopEventName(std::uint32_t pid) { return L"bootload-sim-stop-" + std::to_wstring(pid); }

inline void ChildProcess::Start(const std::vector<std::string>& argv, const ChildOutput& output) {
    std::wstring command;
    for (const auto& a : argv) command += (command.empty() ? L"" : L" ") + detail::QuoteArgument(detail::Wide(a));
    std::lock_guard lock(detail::StartMutex());
    std::vector<HANDLE> childSide;
    HANDLE in = detail::InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
    childSide.push_back(in);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (output.PipeOut) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE read = nullptr;
        if (!CreatePipe(&read, &out, &sa, 0)) throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        FOut = read;
        childSide.push_back(out);
    } else if (!output.OutFile.empty()) {
        out = detail::InheritableFile(output.OutFile, GENERIC_WRITE, CREATE_ALWAYS);
        childSide.push_back(out);
    }
    if (!output.ErrFile.empty()) {
        err = detail::InheritableFile(output.ErrFile, GENERIC_WRITE, CREATE_ALWAYS);
        childSide.push_back(err);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const std::wstring program = detail::Wide(argv.at(0));
    const BOOL ok =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    for (HANDLE h : childSide) CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    FProcess = pi.hProcess;
    FId = pi.dwProcessId;
}

inline bool ChildProcess::RequestStop(StopRequest) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, SimStopEventName(FId).c_str());
    if (event == nullptr) return false;
    const bool set = SetEvent(event) != 0;
    CloseHandle(event);
    return set;
}

inline bool ChildProcess::Running() { return FProcess && WaitForSingleObject(FProcess, 0) == WAIT_TIMEOUT; }

inline bool ChildProcess::WaitForExit(int timeoutMs) {
    return FProcess && WaitForSingleObject(FProcess, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

inline void ChildProcess::Kill() {
    if (FProcess) TerminateProcess(FProcess, 255);
}

inline int ChildProcess::Wait() {
    if (FCollected || !FProcess) return FStatus;
    WaitForSingleObject(FProcess, INFINITE);
    DWORD code = 0;
    FStatus = GetExitCodeProcess(FProcess, &code) ? static_cast<int>(code) : -1;
    CloseHandle(FProcess);
    FProcess = nullptr;
    FCollected = true;
    return FStatus;
}

inline int ChildProcess::ReadByte(char& c) {
    DWORD avail = 0;
    if (!PeekNamedPipe(FOut, nullptr, 0, nullptr, &avail, nullptr)) return -1;
    if (avail == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    }
    DWORD n = 0;
    return ReadFile(FOut, &c, 1, &n, nullptr) && n == 1 ? 1 : -1;
}

inline void ChildProcess::CloseOut() {
    if (FOut) CloseHandle(FOut);
    FOut = nullptr;
}

#else

inline void ChildProcess::Start(const std::vector<std::string>& argv, const ChildOutput& output) {
    // Everything the child needs is made before fork: tests may start several
    // programs at once from different threads.
    std::vector<std::string> all = argv;
    std::vector<char*> args;
    args.reserve(all.size() + 1);
    for (auto& a : all) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env;
    if (output.CLocale) env.emplace_back("LC_ALL=C");
    for (char** e = environ; *e; ++e)
        if (!output.CLocale || std::string(*e).rfind("LC_ALL=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (output.PipeOut && ::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int out = output.PipeOut ? pipeEnds[1]
                    : output.OutFile.empty()
                        ? -1
                        : ::open(output.OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err =
        output.ErrFile.empty() ? -1 : ::open(output.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        if (out >= 0) ::dup2(out, STDOUT_FILENO);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, STDIN_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    FId = static_cast<std::uint32_t>(FPid);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    FOut = pipeEnds[0];
}

inline bool ChildProcess::RequestStop(StopRequest how) {
    return FPid > 0 && !FCollected && ::kill(FPid, how == StopRequest::Interrupt ? SIGINT : SIGTERM) == 0;
}

inline bool ChildProcess::Running() { return FPid > 0 && !FCollected && !WaitForExit(0); }

inline bool ChildProcess::WaitForExit(int timeoutMs) {
    if (FCollected) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == FPid)
            return true;
        if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

inline void ChildProcess::Kill() {
    if (FPid > 0 && !FCollected) ::kill(FPid, SIGKILL);
}

inline int ChildProcess::Wait() {
    if (FCollected || FPid <= 0) return FStatus;
    int st = 0;
    ::waitpid(FPid, &st, 0);
    FStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    FCollected = true;
    return FStatus;
}

inline int ChildProcess::ReadByte(char& c) {
    pollfd p{FOut, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) return 0;
    return ::read(FOut, &c, 1) == 1 ? 1 : -1;
}

inline void ChildProcess::CloseOut() {
    if (FOut >= 0) ::close(FOut);
    FOut = -1;
}

#endif

}  // namespace bootload::testing
