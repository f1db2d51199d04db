#include "sim/SimController.h"

#include <fmt/format.h>

namespace bootload::sim {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string Hex(std::uint64_t v, int digits) { return fmt::format("0x{:0{}X}", v, digits); }

}  // namespace

std::string DescribeAnswer(const std::vector<std::uint8_t>& a) {
    if (a.empty()) return "empty";
    std::string s = "cmd=" + std::to_string(a[0]);
    switch (a[0]) {
        case CmdReadVer:
            if (a.size() >= ReadVerAnswerBytes) s += " version=" + std::to_string(a[1]) + "." + std::to_string(a[2]);
            break;
        case CmdProgram:
            if (a.size() >= 2) s += " status=" + std::to_string(a[1]);
            break;
        case CmdVerify:
            if (a.size() >= VerifyAnswerBytes)
                s += " crc=" + Hex(a[1] | a[2] << 8, 4) + " status=" + std::to_string(a[3]);
            break;
        case CmdRunApp:
            if (a.size() >= RunAppAnswerBytes) s += " status=" + std::to_string(a[2]);
            break;
        default:
            break;
    }
    return s;
}

TReply TSimController::Handle(const std::vector<std::uint8_t>& request) {
    TReply reply;
    const std::uint8_t cmd = request.at(0);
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
    reply.RxText += " bytes=" + std::to_string(request.size());
    if (reply.HasAnswer) reply.TxText = DescribeAnswer(reply.Payload);
    return reply;
}

void TSimController::ReadVersion(TReply& reply) const {
    reply.HasAnswer = true;
    reply.Payload = {CmdReadVer, FOptions.Major, FOptions.Minor};
}

void TSimController::Erase(TReply& reply) {
    FFlash.Erase();
    reply.Notes.emplace_back("erase flash");
    reply.HasAnswer = true;
    reply.Payload = {CmdErase};
    reply.DelayMs = FOptions.EraseDelayMs;
}

void TSimController::Program(const std::vector<std::uint8_t>& request, TReply& reply) {
    const TProgramResult r = FProgram.Apply(request.data(), request.size(), FFlash);
    reply.RxText += " flag=" + std::to_string(r.Flag) + " records=" + std::to_string(r.Records);
    reply.Notes.insert(reply.Notes.end(), r.Notes.begin(), r.Notes.end());
    reply.HasAnswer = true;
    reply.Payload = {CmdProgram, r.Status};
}

void TSimController::Verify(const std::vector<std::uint8_t>& request, TReply& reply) const {
    reply.HasAnswer = true;
    reply.DelayMs = FOptions.VerifyDelayMs;
    if (request.size() < VerifyRequestBytes) {
        reply.Notes.emplace_back("verify request of " + std::to_string(request.size()) + " bytes, expected 11");
        reply.Payload = {CmdVerify, 0, 0, 0};
        return;
    }
    const std::uint64_t start = Le32(&request[1]);
    const std::uint64_t size = Le32(&request[5]);
    const unsigned toolCrc = request[9] | request[10] << 8;
    reply.RxText += " start=" + Hex(start, 8) + " size=" + std::to_string(size) + " crc=" + Hex(toolCrc, 4);
    if (!FFlash.Contains(start, size)) {
        reply.Notes.emplace_back("verify range outside the flash");
        reply.Payload = {CmdVerify, 0, 0, 0};
        return;
    }
    // The status confirms the range only; comparing the CRCs is the tool's job.
    std::uint16_t crc = FFlash.Crc(start, size);
    if (FOptions.BadVerify) {
        crc ^= 0x5A5A;
        reply.Notes.emplace_back("answering with a wrong CRC (--bad-verify)");
    }
    reply.Payload = {CmdVerify, static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8), 1};
}

void TSimController::Run(TReply& reply) const {
    reply.Notes.emplace_back("run application");
    reply.HasAnswer = true;
    reply.Payload = {CmdRunApp, 0, 1};
}

}  // namespace bootload::sim
