// A thin layer over the operating system's datagram sockets: the parts that
// differ between POSIX and Winsock stay in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace bootload {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle InvalidSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
constexpr SocketHandle InvalidSocket = -1;
#endif

// A socket error as operators know it: "Socket Error # <n>\r\n<description>".
class SocketError : public std::runtime_error {
public:
    SocketError(int code, const std::string& description);
    explicit SocketError(const std::string& message, bool addressInUse = false)
        : std::runtime_error(message), code_(0), addressInUse_(addressInUse) {}
    int Code() const noexcept { return code_; }
    // A bind failed because another socket holds the address and port.
    bool AddressInUse() const noexcept { return addressInUse_; }
    // The system refused a send for the moment: its buffers are full, or a
    // non-blocking socket would have had to wait (ENOBUFS, EAGAIN,
    // EWOULDBLOCK; WSAENOBUFS, WSAEWOULDBLOCK). The datagram was not sent;
    // the same send may succeed a little later.
    bool Temporary() const noexcept;
    // A host was found unreachable (EHOSTUNREACH; WSAEHOSTUNREACH). On an
    // unconnected socket this may be an earlier datagram's failed neighbour
    // (ARP) resolution, reported by the next send, which it stopped.
    bool Unreachable() const noexcept;
    // No socket could be made: the process holds as many files as it may
    // open, or the system's table of them is full (EMFILE, ENFILE;
    // WSAEMFILE). No bind was tried.
    bool OutOfDescriptors() const noexcept;

private:
    int code_;
    bool addressInUse_ = false;
};

// Error number used for a host name that cannot be resolved (Winsock's).
constexpr int HostNotFoundError = 11001;

// The last socket error of this thread, and its description.
int LastSocketError();
std::string SocketErrorText(int code);

// Four decimal numbers 0..255 of one to three digits, separated by dots:
// "127.0.7.010" is 127.0.7.10 (a leading zero does not make a number octal,
// as it would for the system's resolver). Nothing for any other text.
std::optional<in_addr> ParseDottedDecimal(const std::string& text);

// Resolves a host text to one IPv4 address (network order): dotted decimal
// IPv4 is read by ParseDottedDecimal, anything else is looked up. Throws SocketError
// "Socket Error # 11001\r\nHost not found." when that fails.
in_addr ResolveIPv4(const std::string& host);

// A bound UDP socket (IPv4). Throws SocketError on failure; a port that is
// taken gives "Could not bind socket. Address and port are already in use."
class UdpSocket {
public:
    UdpSocket(const std::string& localAddress, std::uint16_t localPort);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    SocketHandle Handle() const noexcept { return handle_; }
    std::uint16_t LocalPort() const;
    // The bound address (0.0.0.0 when bound to all).
    in_addr LocalAddress() const;
    // Asks for a receive buffer of bytes; the system may grant less (Linux:
    // net.core.rmem_max). Returns the size granted.
    int SetReceiveBuffer(int bytes);
    // Sends one datagram; throws SocketError.
    void SendTo(const in_addr& to, std::uint16_t port, const std::uint8_t* data, std::size_t len);
    // Waits up to timeoutMs until a datagram (or a pending error) can be read.
    bool WaitReadable(int timeoutMs);
    // The most datagrams the socket's receive queue can hold at once (its
    // buffer over the smallest room a datagram takes there): a bound for
    // reading what has queued up without waiting for more. Asked of the
    // system when the socket is made and when its buffer changes.
    std::size_t QueueCapacity() const noexcept { return queueCapacity_; }
    // What a receive returns instead of a length: no datagram (none arrived
    // in time, or none is there), or an error. A datagram of no bytes is
    // length 0, which is neither: a reader that stops on it would let anyone
    // end its read with an empty datagram.
    static constexpr int NothingReady = -1;
    static constexpr int ReceiveFailed = -2;
    // Waits up to timeoutMs for a datagram; returns its length (0 for an empty
    // one), NothingReady or ReceiveFailed, with the sender in from.
    int ReceiveFrom(std::uint8_t* buf, std::size_t cap, sockaddr_in& from, int timeoutMs);
    // Takes one datagram that is there already, without waiting: its length
    // (0 for an empty one), NothingReady or ReceiveFailed.
    int TakeReady(std::uint8_t* buf, std::size_t cap, sockaddr_in& from);

private:
    SocketHandle handle_ = InvalidSocket;
    int receiveTimeoutMs_ = 0;  // as last set on the socket (0: none, wait for ever)
    std::size_t queueCapacity_ = 0;
    // SO_RCVBUF as the system reports it; 0 when it does not.
    int ReceiveBufferBytes() const;
};

std::string FormatIPv4(const in_addr& a);

// Waits up to timeoutMs until any of count sockets can be read; ready[k] tells
// which. Returns how many can (0 when none in time, -1 on an error).
int WaitReadable(const SocketHandle* sockets, bool* ready, std::size_t count, int timeoutMs);

}  // namespace bootload
