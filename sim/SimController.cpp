/*
 * Answers one decoded request at a time by filling a Reply. Handle picks a method by command code,
 * and that method sets the payload, delay and notes; Handle then completes the log texts. The
 * flash and the program state live on between requests, so the order of requests matters: a verify
 * sees what earlier erases and writes left. An empty request or an unknown command leaves
 * HasAnswer false.
 */
#include "sim/SimController.h"

#include <fmt/format.h>

namespace bootload::sim {

namespace {

std::string Hex(std::uint64_t v, int digits) { return fmt::format("0x{:0{}X}", v, digits); }

}  // namespace

// Tries every decoder on the payload; one that returns nothing adds no text, so an answer that
// none of them decodes is described by its command code alone.
std::string DescribeAnswer(const std::vector<std::uint8_t>& a) {
    if (a.empty()) return "empty";
    std::string s = "cmd=" + std::to_string(CommandOf(a));
    if (const auto v = ReadVerAnswer::Decode(a)) s += " version=" + v->Text();
    if (const auto p = ProgramAnswer::Decode(a)) s += " status=" + std::to_string(p->Status);
    if (const auto v = VerifyAnswer::Decode(a)) s += " crc=" + Hex(v->Crc, 4) + " status=" + std::to_string(v->Status);
    if (const auto r = RunAppAnswer::Decode(a)) s += " status=" + std::to_string(r->Status);
    return s;
}

Reply SimController::Handle(const std::vector<std::uint8_t>& request) {
    Reply reply;
    if (request.empty()) {
        reply.RxText = "empty";
        reply.Notes.emplace_back("request without a command code, no answer");
        return reply;
    }
    const std::uint8_t cmd = CommandOf(request);
    reply.RxText = "cmd=" + std::to_string(cmd);
    // Only a resend follows a program packet directly; any other command in
    // between means the next packet is new, whatever its bytes.
    if (cmd != CmdProgram) FProgram.Forget();
    switch (cmd) {
        case CmdReadVer:
            ReadVersion(reply);
            break;
        case CmdErase:
            Erase(reply);
            break;
        case CmdProgram:
            Program(request, reply);
            break;
        case CmdVerify:
            Verify(request, reply);
            break;
        case CmdRunApp:
            Run(reply);
            break;
        default:
            reply.Notes.emplace_back("unknown command, no answer");
            break;
    }
    // Added after the command's own method has run, so the size comes last in the log text, behind
    // fields such as flag and records.
    reply.RxText += " bytes=" + std::to_string(request.size());
    if (reply.HasAnswer) reply.TxText = DescribeAnswer(reply.Payload);
    return reply;
}

void SimController::ReadVersion(Reply& reply) const {
    reply.HasAnswer = true;
    reply.Payload = EncodePayload(ReadVerAnswer{.Major = FOptions.Major, .Minor = FOptions.Minor});
}

void SimController::Erase(Reply& reply) {
    FFlash.Erase();
    reply.Notes.emplace_back("erase flash");
    reply.HasAnswer = true;
    reply.Payload = EncodePayload(EraseAnswer{});
    // The delay is only recorded here. The flash is already erased when Handle returns.
    reply.DelayMs = FOptions.EraseDelayMs;
}

void SimController::Program(const std::vector<std::uint8_t>& request, Reply& reply) {
    // The whole request is passed on, command code included, because Apply compares and decodes
    // the payload from that byte.
    const ProgramResult r = FProgram.Apply(request, FFlash);
    reply.RxText += " flag=" + std::to_string(r.Flag) + " records=" + std::to_string(r.Records);
    reply.Notes.insert(reply.Notes.end(), r.Notes.begin(), r.Notes.end());
    reply.HasAnswer = true;
    reply.Payload = EncodePayload(ProgramAnswer{.Status = r.Status});
}

void SimController::Verify(const std::vector<std::uint8_t>& request, Reply& reply) const {
    reply.HasAnswer = true;
    reply.DelayMs = FOptions.VerifyDelayMs;
    const auto asked = VerifyRequest::Decode(request);
    // A malformed request is still answered, with status 0. This return and the one for a bad
    // range come before the fault options, so those affect only verifies that would succeed.
    if (!asked) {
        reply.Notes.emplace_back("verify request of " + std::to_string(request.size()) + " bytes, expected " +
                                 std::to_string(VerifyRequest::Bytes));
        reply.Payload = EncodePayload(VerifyAnswer{.Crc = 0, .Status = 0});
        return;
    }
    const std::uint64_t start = asked->Start;
    const std::uint64_t size = asked->Size;
    reply.RxText += " start=" + Hex(start, 8) + " size=" + std::to_string(size) + " crc=" + Hex(asked->Crc, 4);
    if (!FFlash.Contains(start, size)) {
        reply.Notes.emplace_back("verify range outside the flash");
        reply.Payload = EncodePayload(VerifyAnswer{.Crc = 0, .Status = 0});
        return;
    }
    // The status confirms the range only; comparing the CRCs is the tool's job.
    std::uint16_t crc = FFlash.Crc(start, size);
    if (FOptions.BadVerify) {
        // XOR with a nonzero constant changes any value, so the answer cannot match the real CRC
        // by chance: 0x1234 becomes 0x486E.
        crc ^= 0x5A5A;
        reply.Notes.emplace_back("answering with a wrong CRC (--bad-verify)");
    }
    // Comes after the wrong-CRC option and replaces its value, so with both set the echoed CRC is
    // sent, though both notes are logged.
    if (FOptions.VerifyEcho) {
        crc = asked->Crc;
        reply.Notes.emplace_back("answering with the CRC asked (--verify-echo)");
    }
    reply.Payload = EncodePayload(VerifyAnswer{.Crc = crc, .Status = 1});
    AddVerifyTrailer(asked->Crc, reply);
}

void SimController::AddVerifyTrailer(std::uint16_t askedCrc, Reply& reply) const {
    const auto lo = static_cast<std::uint8_t>(askedCrc);
    const auto hi = static_cast<std::uint8_t>(askedCrc >> 8);
    // Any choice other than the two named here leaves Trailer empty. Both trailers carry the CRC
    // asked about, low byte first, not the one answered.
    if (FOptions.Faults[Fault::VerifyTrailer].Choice == "junk") {
        // SOH, the verify code, the CRC asked about and status 1, escaped as
        // in a frame; no CRC of its own and no EOT.
        reply.Trailer = {SOH};
        // The leading SOH was stored bare because it marks the frame's start; a control byte among
        // these four gets a DLE in front so it reads as data.
        for (const std::uint8_t b : {static_cast<std::uint8_t>(CmdVerify), lo, hi, std::uint8_t{1}}) {
            if (IsControlByte(b)) reply.Trailer.push_back(DLE);
            reply.Trailer.push_back(b);
        }
        reply.Notes.emplace_back("a junk datagram follows the answer (--verify-trailer)");
    } else if (FOptions.Faults[Fault::VerifyTrailer].Choice == "other-code") {
        // EncodeFrame builds this one, unlike the hand-made bytes above, and the run code in it
        // differs from the verify code of the answer before it.
        reply.Trailer = EncodeFrame({CmdRunApp, lo, hi, 1});
        reply.Notes.emplace_back("a run frame follows the answer (--verify-trailer)");
    }
}

void SimController::Run(Reply& reply) const {
    // Starting the application is only noted and confirmed: neither the flash nor the program
    // state changes, and later requests are handled as before.
    reply.Notes.emplace_back("run application");
    reply.HasAnswer = true;
    reply.Payload = EncodePayload(RunAppAnswer{.Status = 1});
}

}  // namespace bootload::sim
