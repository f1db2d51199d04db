// What the controller's bootloader does with one decoded request: the answer
// payload it gives, how long it takes, and what is worth a log line. No
// sockets here; the loop sends the answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Wire.h"
#include "sim/ProgramPacket.h"
#include "sim/SimFlash.h"
#include "sim/SimOptions.h"

namespace bootload::sim {

struct Reply {
    bool HasAnswer = false;
    std::vector<std::uint8_t> Payload;  // the answer, from its command code on
    int DelayMs = 0;                    // time the command takes before it is answered
    std::vector<std::uint8_t> Trailer;  // a datagram sent right behind the answer, as it stands (--verify-trailer)
    std::string RxText;                 // the request for the log, e.g. "cmd=3 flag=1 records=17 bytes=359"
    std::string TxText;                 // the answer for the log, e.g. "cmd=3 status=1"
    std::vector<std::string> Notes;
};

class SimController {
public:
    explicit SimController(const SimOptions& options) : FOptions(options), FFlash(options.FlashFile) {}

    Reply Handle(const std::vector<std::uint8_t>& request);

    const SimFlash& Flash() const noexcept { return FFlash; }

private:
    void ReadVersion(Reply& reply) const;
    void Erase(Reply& reply);
    void Program(const std::vector<std::uint8_t>& request, Reply& reply);
    void Verify(const std::vector<std::uint8_t>& request, Reply& reply) const;
    void Run(Reply& reply) const;
    void AddVerifyTrailer(std::uint16_t askedCrc, Reply& reply) const;

    SimOptions FOptions;
    SimFlash FFlash;
    ProgramState FProgram;
};

// "cmd=N" and the answer's fields, for an answer payload of any command.
std::string DescribeAnswer(const std::vector<std::uint8_t>& payload);

}  // namespace bootload::sim
