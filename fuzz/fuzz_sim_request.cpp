// Fuzzes the simulated controller's handling of requests: a run of datagrams
// through the simulator's frame decoder and its bootloader (SimController,
// the program packet interpreter included), one controller for the whole run
// so that the address base and the resend memory carry from one to the next.
//
// Input: chunks of two length bytes (high, low; bit 7 of the high byte clear)
// followed by that many bytes. With bit 7 clear the bytes are a payload that
// is framed first, so that most requests reach the bootloader; with it set
// they are taken as the datagram itself.
//
// Checks, besides the sanitizers: every request with a known command code is
// answered, with that code and the answer's size for it, and nothing else is;
// an answer frames and decodes back to itself, and with one byte corrupted it
// no longer decodes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "protocol/Wire.h"
#include "sim/SimController.h"
#include "sim/SimLoop.h"

using namespace bootload;
using namespace bootload::sim;

using bootload::fuzz::Check;

namespace {

// The answer's payload size for each command code; 0: not a command.
std::size_t AnswerBytes(std::uint8_t cmd) {
    switch (cmd) {
        case CmdReadVer:
            return ReadVerAnswer::Bytes;
        case CmdErase:
            return EraseAnswer::Bytes;
        case CmdProgram:
            return ProgramAnswer::Bytes;
        case CmdVerify:
            return VerifyAnswer::Bytes;
        case CmdRunApp:
            return RunAppAnswer::Bytes;
        default:
            return 0;
    }
}

void CheckAnswer(const std::vector<std::uint8_t>& request, const Reply& reply, std::uint32_t pick) {
    const std::size_t expected = AnswerBytes(request[0]);
    Check(reply.HasAnswer == (expected > 0), "answered an unknown command, or left a known one unanswered");
    if (!reply.HasAnswer) return;
    Check(reply.Payload.size() == expected, "answer of the wrong size");
    Check(reply.Payload[0] == request[0], "answer with another command code");
    std::vector<std::uint8_t> datagram = EncodeFrame(reply.Payload);
    const auto back = DecodeFrame(datagram);
    Check(back.has_value() && *back == reply.Payload, "an answer does not decode back to itself");
    CorruptOneByte(datagram, pick, pick >> 8);
    Check(!DecodeFrame(datagram).has_value(), "a corrupted answer still decodes");
    (void)DescribeAnswer(reply.Payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SimOptions options;
    options.BadVerify = size > 0 && (data[0] & 0x40) != 0;
    SimController controller(options);
    std::uint32_t pick = 0;
    for (std::size_t at = 0; at + 2 <= size;) {
        const bool raw = (data[at] & 0x80) != 0;
        const std::size_t want = static_cast<std::size_t>(data[at] & 0x7F) << 8 | data[at + 1];
        at += 2;
        const std::size_t n = want < size - at ? want : size - at;
        const std::uint8_t* bytes = data + at;
        at += n;
        pick = pick * 31 + static_cast<std::uint32_t>(n);

        std::vector<std::uint8_t> datagram;
        if (raw) {
            datagram.assign(bytes, bytes + n);
        } else {
            if (n == 0 || n > MaxPayloadBytes) continue;
            datagram = EncodeFrame(bytes, n);
            const auto back = DecodeFrame(datagram);
            Check(back.has_value() && back->size() == n && std::equal(bytes, bytes + n, back->begin()),
                  "a framed payload does not decode back to itself");
        }
        const auto request = DecodeFrame(datagram);
        if (!request) continue;
        Check(!request->empty(), "an empty request decoded");
        const Reply reply = controller.Handle(*request);
        CheckAnswer(*request, reply, pick);
    }
    return 0;
}
