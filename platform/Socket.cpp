/*
 * Opens, binds, sends on and receives from IPv4 datagram sockets, and turns the differing error
 * numbers of Winsock and POSIX into SocketError. A UdpSocket binds in its constructor and owns its
 * handle until it is destroyed. Failures of setup and sending are thrown, while a receive answers
 * with a length, NothingReady or ReceiveFailed. On Windows a receive polls first and then reads;
 * elsewhere a long wait is left to the socket's own timeout, whose last value is remembered
 * between calls.
 */
#include "platform/Socket.h"

#include <cstring>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#else
#include <mswsock.h>
#endif

#include "platform/IPv4Address.h"

namespace bootload {

namespace {

#ifdef _WIN32
struct Winsock {
    Winsock() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~Winsock() { WSACleanup(); }
};
// The static is made by the first call, even when several threads arrive at once, and WSACleanup
// runs at program exit. ResolveIPv4 and the UdpSocket constructor call this before any other
// socket function.
void EnsureSockets() { static Winsock w; }
void CloseHandle(SocketHandle h) { closesocket(h); }
bool AddressInUse(int code) { return code == WSAEADDRINUSE; }
#else
void EnsureSockets() {}
// strerror_r returns the text (GNU) or 0 after filling buf (XSI).
[[maybe_unused]] const char* ErrorText(const char* text, const char*) { return text; }
[[maybe_unused]] const char* ErrorText(int, const char* buf) { return buf; }
void CloseHandle(SocketHandle h) { ::close(h); }
bool AddressInUse(int code) { return code == EADDRINUSE; }
#endif

// Each queued datagram takes its bytes and the system's bookkeeping (several
// hundred bytes on Linux); 64 bytes a datagram overstates the count. A buffer
// of unknown size counts as 64 MiB.
std::size_t QueueCapacityOf(int bufferBytes) {
    constexpr std::size_t SmallestRoom = 64;
    constexpr std::size_t Fallback = 1 << 20;
    // A buffer of 212992 bytes gives 212992 / 64 + 1 = 3329. The added one keeps the result above
    // zero for a buffer of fewer than 64 bytes.
    return bufferBytes <= 0 ? Fallback : static_cast<std::size_t>(bufferBytes) / SmallestRoom + 1;
}

}  // namespace

SocketError::SocketError(int code, const std::string& description)
    : std::runtime_error("Socket Error # " + std::to_string(code) + "\r\n" + description), code_(code) {}

// Errors built from a message alone carry code 0, so this and the two tests below answer false for
// them.
bool SocketError::Temporary() const noexcept {
#ifdef _WIN32
    return code_ == WSAENOBUFS || code_ == WSAEWOULDBLOCK;
#else
    return code_ == ENOBUFS || code_ == EAGAIN || code_ == EWOULDBLOCK;
#endif
}

bool SocketError::Unreachable() const noexcept {
#ifdef _WIN32
    return code_ == WSAEHOSTUNREACH;
#else
    return code_ == EHOSTUNREACH;
#endif
}

bool SocketError::OutOfDescriptors() const noexcept {
#ifdef _WIN32
    return code_ == WSAEMFILE;
#else
    return code_ == EMFILE || code_ == ENFILE;
#endif
}

// Has to be read straight after the call that failed: a later system call, closing the socket
// included, may overwrite the value.
int LastSocketError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

std::string SocketErrorText(int code) {
    // This number is not an errno value, so the system's own table is not asked; the text is the
    // same on each platform.
    if (code == HostNotFoundError) return "Host not found.";
#ifdef _WIN32
    char buf[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                   buf, sizeof buf, nullptr);
    return buf;
#else
    // strerror_r, not strerror: clients on several threads may fail at once.
    char buf[256] = {};
    // The return type of strerror_r picks the ErrorText overload. The GNU form may return a text
    // of its own and leave buf unfilled, so buf cannot simply be returned.
    return ErrorText(::strerror_r(code, buf, sizeof buf), buf);
#endif
}

std::optional<in_addr> ParseDottedDecimal(const std::string& text) {
    const auto address = ParseIPv4(text);
    if (!address) return std::nullopt;
    in_addr a{};
    // The parsed address is a number in host order; in_addr holds network order.
    a.s_addr = htonl(*address);
    return a;
}

// Dotted text is tried first, so the resolver never gets to read a leading zero as octal. A lookup
// blocks the calling thread, and the first address of the answer is taken.
in_addr ResolveIPv4(const std::string& host) {
    EnsureSockets();
    if (const auto dotted = ParseDottedDecimal(host)) return *dotted;
    in_addr a{};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        throw SocketError(HostNotFoundError, SocketErrorText(HostNotFoundError));
    // The cast holds because the hints ask for AF_INET only. The address is copied out before the
    // list that holds it is freed.
    a = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return a;
}

std::string FormatIPv4(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// localAddress must be dotted decimal, as inet_pton looks up no names. Port 0 lets the system
// choose one, which LocalPort then tells.
UdpSocket::UdpSocket(const std::string& localAddress, std::uint16_t localPort) {
    EnsureSockets();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    if (inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) != 1)
        throw SocketError("Invalid local address \"" + localAddress + "\".");
    handle_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (handle_ == InvalidSocket) {
        const int code = LastSocketError();
        throw SocketError(code, SocketErrorText(code));
    }
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // The code is saved before closing, which could change it. The socket is closed by hand
        // because the destructor does not run for an object whose constructor throws.
        const int code = LastSocketError();
        CloseHandle(handle_);
        handle_ = InvalidSocket;
        if (AddressInUse(code)) throw SocketError("Could not bind socket. Address and port are already in use.", true);
        throw SocketError(code, SocketErrorText(code));
    }
#ifdef _WIN32
    // Windows reports the "port unreachable" that answers a datagram as an
    // error of the socket's next receive (WSAECONNRESET), which would end a
    // wait early; one socket here talks to many peers, and such an answer
    // means no more than silence, as on Linux.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(handle_, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
#endif
    queueCapacity_ = QueueCapacityOf(ReceiveBufferBytes());
}

UdpSocket::~UdpSocket() {
    if (handle_ != InvalidSocket) CloseHandle(handle_);
}

std::uint16_t UdpSocket::LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

in_addr UdpSocket::LocalAddress() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &len) != 0) a.sin_addr.s_addr = htonl(INADDR_ANY);
    return a.sin_addr;
}

int UdpSocket::SetReceiveBuffer(int bytes) {
    ::setsockopt(handle_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    // The outcome of the request is judged by reading the size back, since the system may grant
    // another size than asked. The queue bound has to follow it.
    const int granted = ReceiveBufferBytes();
    queueCapacity_ = QueueCapacityOf(granted);
    return granted;
}

void UdpSocket::SendTo(const in_addr& to, std::uint16_t port, const std::uint8_t* data, std::size_t len) {
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    dst.sin_addr = to;
    const auto sent = ::sendto(handle_, reinterpret_cast<const char*>(data), static_cast<int>(len), 0,
                               reinterpret_cast<const sockaddr*>(&dst), sizeof dst);
    // A datagram is sent whole or not at all, so there is no partial count to continue from. The
    // thrown code lets a caller ask Temporary or Unreachable.
    if (sent < 0) {
        const int code = LastSocketError();
        throw SocketError(code, SocketErrorText(code));
    }
}

namespace {

#ifdef _WIN32
using PollFd = WSAPOLLFD;
constexpr short ReadableEvents = POLLRDNORM;
int PollSet(PollFd* p, std::size_t count, int timeoutMs) { return WSAPoll(p, static_cast<ULONG>(count), timeoutMs); }
#else
using PollFd = pollfd;
constexpr short ReadableEvents = POLLIN;
int PollSet(PollFd* p, std::size_t count, int timeoutMs) { return ::poll(p, count, timeoutMs); }
#endif

// 1 readable, 0 not within timeoutMs, -1 error.
int PollReadable(SocketHandle h, int timeoutMs) {
    PollFd one{h, ReadableEvents, 0};
    const int r = PollSet(&one, 1, timeoutMs);
    // Which event was reported does not matter: a pending error also counts as readable, and the
    // receive that follows picks it up.
    return r > 0 ? 1 : r;
}

}  // namespace

int WaitReadable(const SocketHandle* sockets, bool* ready, std::size_t count, int timeoutMs) {
    std::vector<PollFd> p(count);
    for (std::size_t k = 0; k < count; ++k) p[k] = {sockets[k], ReadableEvents, 0};
    const int r = PollSet(p.data(), count, timeoutMs);
    // On a timeout or an error all entries become false, so ready never keeps values from an
    // earlier call.
    for (std::size_t k = 0; k < count; ++k) ready[k] = r > 0 && p[k].revents != 0;
    return r;
}

// A failed poll gives false, just as a timeout does.
bool UdpSocket::WaitReadable(int timeoutMs) { return PollReadable(handle_, timeoutMs) > 0; }

int UdpSocket::ReceiveBufferBytes() const {
    int size = 0;
    socklen_t len = sizeof size;
    return ::getsockopt(handle_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &len) == 0 && size > 0 ? size
                                                                                                               : 0;
}
#ifdef _WIN32

int UdpSocket::ReceiveFrom(std::uint8_t* buf, std::size_t cap, sockaddr_in& from, int timeoutMs) {
    const int r = PollReadable(handle_, timeoutMs);
    if (r == 0) return NothingReady;
    if (r < 0) return ReceiveFailed;
    socklen_t len = sizeof from;
    const auto n = ::recvfrom(handle_, reinterpret_cast<char*>(buf), static_cast<int>(cap), 0,
                              reinterpret_cast<sockaddr*>(&from), &len);
    return n < 0 ? ReceiveFailed : static_cast<int>(n);
}

int UdpSocket::TakeReady(std::uint8_t* buf, std::size_t cap, sockaddr_in& from) {
    const int r = PollReadable(handle_, 0);
    if (r <= 0) return r == 0 ? NothingReady : ReceiveFailed;
    socklen_t len = sizeof from;
    const auto n = ::recvfrom(handle_, reinterpret_cast<char*>(buf), static_cast<int>(cap), 0,
                              reinterpret_cast<sockaddr*>(&from), &len);
    return n < 0 ? ReceiveFailed : static_cast<int>(n);
}

#else

// A long wait happens in the receive itself (one system call per datagram,
// where a look first would make two): a timeout on the socket, set only when
// it changes. The system counts that timeout in its clock ticks (4 ms where
// it ticks 250 times a second) and wakes up to two ticks late, so a short
// wait looks first with poll, which keeps to the time asked.
int UdpSocket::ReceiveFrom(std::uint8_t* buf, std::size_t cap, sockaddr_in& from, int timeoutMs) {
    constexpr int ShortWaitMs = 100;
    // A wait of 20 ms polls for up to 20 ms, then takes the datagram with no further wait.
    // TakeReady is used because a socket reported readable may still have nothing to give, and a
    // plain receive would then block.
    if (timeoutMs > 0 && timeoutMs < ShortWaitMs) {
        const int r = PollReadable(handle_, timeoutMs);
        if (r <= 0) return r == 0 ? NothingReady : ReceiveFailed;
        timeoutMs = 0;
    }
    if (timeoutMs <= 0) return TakeReady(buf, cap, from);
    // Only positive values get here, which matters because a zero timeout on the socket means
    // waiting for ever. 1500 ms becomes 1 s and 500000 us. The value is remembered only once the
    // system has accepted it.
    if (timeoutMs != receiveTimeoutMs_) {
        timeval tv{};
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
        if (::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return ReceiveFailed;
        receiveTimeoutMs_ = timeoutMs;
    }
    socklen_t len = sizeof from;
    const auto n = ::recvfrom(handle_, buf, cap, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) return static_cast<int>(n);
    // A socket timeout that runs out is reported as EAGAIN or EWOULDBLOCK, hence no datagram
    // rather than a failure.
    return errno == EAGAIN || errno == EWOULDBLOCK ? NothingReady : ReceiveFailed;
}

// MSG_DONTWAIT applies to this one call: the socket stays blocking and its stored timeout stays
// valid for ReceiveFrom.
int UdpSocket::TakeReady(std::uint8_t* buf, std::size_t cap, sockaddr_in& from) {
    socklen_t len = sizeof from;
    const auto n = ::recvfrom(handle_, buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) return static_cast<int>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK ? NothingReady : ReceiveFailed;
}

#endif

}  // namespace bootload
