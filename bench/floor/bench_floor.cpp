// The least a stop-and-wait write can cost on this machine: two processes,
// blocking sockets, one request and one answer at a time, nothing else.
//
//   bench_floor serve ADDR [--record FILE]
//       binds ADDR on a free port, prints "listening on ADDR:PORT" and answers
//       every datagram with the controller's acknowledgement of a program
//       packet (the frame of 03 01); with --record it writes the size of each
//       datagram it receives to FILE, one a line. Runs until it is killed.
//   bench_floor send FILE ADDR PORT
//       sends datagrams of the sizes FILE lists, in its order, each after the
//       answer to the one before, and prints "exchanges N" and "seconds S".
//
// Recording a real write against `serve --record` gives FILE, so the floor
// makes as many exchanges, with the same request sizes, as that write.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/Wire.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: bench_floor serve ADDR [--record FILE]\n"
                 "       bench_floor send FILE ADDR PORT\n");
    std::exit(2);
}

sockaddr_in Address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) Usage();
    return a;
}

int BoundSocket(const sockaddr_in& local) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) Fail("socket");
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) Fail("bind");
    return s;
}

int Serve(const char* ip, const char* record) {
    const int s = BoundSocket(Address(ip, 0));
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    std::printf("listening on %s:%u\n", ip, static_cast<unsigned>(ntohs(bound.sin_port)));
    std::fflush(stdout);
    std::FILE* sizes = record ? std::fopen(record, "w") : nullptr;
    if (record && !sizes) Fail(record);
    const std::vector<std::uint8_t> answer = bootload::EncodeFrame({bootload::CmdProgram, 1});
    std::uint8_t buf[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) Fail("recvfrom");
        if (sizes) {
            std::fprintf(sizes, "%zd\n", n);
            std::fflush(sizes);
        }
        if (::sendto(s, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLen) < 0)
            Fail("sendto");
    }
}

int Send(const char* file, const char* ip, int port) {
    std::vector<std::size_t> sizes;
    if (std::FILE* f = std::fopen(file, "r")) {
        for (std::size_t n; std::fscanf(f, "%zu", &n) == 1;) sizes.push_back(n);
        std::fclose(f);
    } else {
        Fail(file);
    }
    const int s = BoundSocket(Address("0.0.0.0", 0));
    const sockaddr_in peer = Address(ip, port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) Fail("connect");
    std::vector<std::uint8_t> request(2048, 0x55);
    std::uint8_t answer[2048];
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::size_t n : sizes) {
        if (::send(s, request.data(), std::min(n, request.size()), 0) < 0) Fail("send");
        if (::recv(s, answer, sizeof answer, 0) < 0) Fail("recv");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("exchanges %zu\nseconds %.6f\n", sizes.size(), seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3) return Serve(argv[2], nullptr);
    if (mode == "serve" && argc == 5 && std::string(argv[3]) == "--record") return Serve(argv[2], argv[4]);
    if (mode == "send" && argc == 5) return Send(argv[2], argv[3], std::atoi(argv[4]));
    Usage();
}
