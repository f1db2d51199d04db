// The bootloader client: the one object through which the tool talks to the
// controller. Each command is one exchange: the command code and its
// arguments go into TXBuff, are framed and sent, and the client waits a
// bounded time for a valid frame from the controller whose first byte repeats
// the code. The wait runs on the main thread and keeps the host application
// alive by running its message queue between looks; that is also where
// received datagrams are decoded and matched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "firmware/UAPHexEdit.h"
#include "protocol/FlashImage.h"
#include "protocol/FrameCodec.h"
#include "protocol/Platform.h"
#include "protocol/TAPUDP.h"
#include "protocol/Wire.h"

namespace bootload {

// Progress of the write: index of the next HEX line to send.
using TOnPress = std::function<void(std::int32_t index, const std::string& Act)>;
// A report: Re false marks a failure or retry.
using TOnMessage = std::function<void(bool Re, const std::string& Act)>;

struct TClientOptions {
    std::string LocalAddress = "0.0.0.0";
    std::uint16_t LocalPort = TAPUDP::DefaultPort;
    // Wait for answers by blocking on the socket until a datagram arrives
    // (the endpoint then has no receiving thread; datagrams are read and
    // handled on the main thread inside the wait) instead of looking every
    // 2 ms, and skip the 1 ms pause between program packets. The bytes on the
    // wire are the same either way.
    bool Fast = false;
};

// The frame buffers (TxPacket, TXBuff, RXBuff, RXLen) come from the codec.
// Front ends see the commands, the events and the loaded file only; the
// exchange state belongs to the client, its endpoint and the tests' seam.
class TMyUDP : private TFrameCodec {
public:
    static constexpr std::int32_t BaseWaitMs = 2000;
    static constexpr std::uint32_t PollPauseMs = 2;

    // Creates the endpoint, which listens at once. Throws ESocketError when
    // the local port cannot be bound.
    explicit TMyUDP(IPlatform& platform, const TClientOptions& options = {});
    ~TMyUDP();
    TMyUDP(const TMyUDP&) = delete;
    TMyUDP& operator=(const TMyUDP&) = delete;

    bool Open(const std::string& AIP, std::int32_t APort);
    bool Cmd_ReadVer(std::string& Ver);
    bool Cmd_Erase();
    bool Cmd_Program();
    bool Cmd_Verfy(std::uint16_t& cr, std::uint16_t& crc2);
    bool Cmd_RunApp();

    TOnPress OnPress;
    TOnMessage OnMessage;
    const THEXEditer* HEXEditer = nullptr;  // not owned; set by the front end

private:
    // The endpoint's datagram handler decodes into RXBuff and applies the
    // acknowledgement rule (LastCmd, hasAck).
    friend class TAPUDP;
    // Tests drive the exchange directly (defined in tests/protocol).
    friend struct TMyUDPTestAccess;

    void DoMessage(bool Re, const std::string& Act);
    void DoPress(std::int32_t index, const std::string& Act);
    bool SendCmd(std::int32_t n);
    bool WaitAck(std::int32_t limit);
    // True when the last accepted answer carries at least bytes payload bytes
    // (a step must not read its CRC or bytes left from an earlier datagram).
    bool AnswerHas(std::size_t bytes) const noexcept;
    bool SendHexLines(std::int32_t FirstLine, std::int32_t& LineIndex);
    // Builds VirtualFlash from the loaded file (see FlashImage.h).
    TFlashRange BuildFlashImage();
    void CalcHexCRC(std::uint16_t& crc2) const;
    // The loaded file, or an empty list when none was handed over.
    const THEXEditer& Lines() const;

    std::uint8_t LastCmd = 0;
    bool hasAck = false;
    std::string IP;
    std::int32_t Port = 0;
    std::int32_t TimeDelay = 0;

    IPlatform& FPlatform;
    TClientOptions FOptions;
    std::unique_ptr<std::uint8_t[]> FVirtualFlash;  // FlashImageSize bytes, made once
    std::unique_ptr<TAPUDP> FAPUDP;
};

// The single client of the program; the endpoint's datagram handler reaches
// it through this pointer. Set by the front end right after creating it.
extern TMyUDP* MyUDP;

}  // namespace bootload
