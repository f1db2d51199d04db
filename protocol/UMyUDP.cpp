#include "protocol/UMyUDP.h"

#include <algorithm>
#include <exception>

namespace bootload {

TMyUDP* MyUDP = nullptr;

TMyUDP::TMyUDP(IPlatform& platform, const TClientOptions& options)
    : FPlatform(platform),
      FOptions(options),
      FVirtualFlash(new std::uint8_t[FlashImageSize]),
      FAPUDP(std::make_unique<TAPUDP>(platform, options.LocalAddress, options.LocalPort, !options.Fast)) {}

TMyUDP::~TMyUDP() {
    FAPUDP.reset();
    if (MyUDP == this) MyUDP = nullptr;
}

const THEXEditer& TMyUDP::Lines() const {
    static const THEXEditer kEmpty;
    return HEXEditer ? *HEXEditer : kEmpty;
}

bool TMyUDP::Open(const std::string& AIP, std::int32_t APort) {
    IP = AIP;
    Port = APort;
    return true;
}

void TMyUDP::DoMessage(bool Re, const std::string& Act) {
    if (OnMessage) OnMessage(Re, Act);
}

void TMyUDP::DoPress(std::int32_t index, const std::string& Act) {
    if (OnPress) OnPress(index, Act);
}

bool TMyUDP::SendCmd(std::int32_t n) {
    const std::vector<std::uint8_t> datagram = Encode(n);
    RXLen = 0;
    bool result = false;
    try {
        FAPUDP->SendData(IP, Port, datagram);
        result = WaitAck(TimeDelay + BaseWaitMs);
    } catch (const std::exception& e) {
        DoMessage(false, e.what());
        result = false;
    } catch (...) {
        DoMessage(false, "Unknown error");
        result = false;
    }
    return result;
}

bool TMyUDP::WaitAck(std::int32_t limit) {
    hasAck = false;
    const std::uint32_t t0 = FPlatform.TickCount();
    for (;;) {
        // Unsigned 32-bit difference: a wrap of the tick counter does no harm.
        const std::uint32_t elapsed = FPlatform.TickCount() - t0;
        if (static_cast<std::int64_t>(elapsed) >= static_cast<std::int64_t>(limit)) break;
        if (RXLen > 0 && hasAck) {
            LastCmd = 0;
            return true;
        }
        if (FOptions.Fast) {
            FAPUDP->Receive(static_cast<std::uint32_t>(static_cast<std::int64_t>(limit) - elapsed));
        } else {
            FPlatform.Sleep(PollPauseMs);
        }
        FPlatform.ProcessMessages();
    }
    LastCmd = 0;
    return false;
}

bool TMyUDP::AnswerHas(std::size_t bytes) const noexcept {
    return RXLen >= 0 && static_cast<std::size_t>(RXLen) >= bytes + CrcBytes;
}

bool TMyUDP::Cmd_ReadVer(std::string& Ver) {
    TimeDelay = 0;
    TXBuff[0] = CmdReadVer;
    LastCmd = CmdReadVer;
    const bool ok = SendCmd(1) && AnswerHas(ReadVerAnswerBytes);
    if (ok) Ver = std::to_string(RXBuff[1]) + "." + std::to_string(RXBuff[2]);
    return ok;
}

bool TMyUDP::Cmd_Erase() {
    TimeDelay = 3000;
    TXBuff[0] = CmdErase;
    LastCmd = CmdErase;
    return SendCmd(1);
}

bool TMyUDP::Cmd_RunApp() {
    TimeDelay = 0;
    TXBuff[0] = CmdRunApp;
    LastCmd = CmdRunApp;
    const bool ok = SendCmd(1) && AnswerHas(RunAppAnswerBytes);
    return ok && RXBuff[2] != 0;
}

}  // namespace bootload
