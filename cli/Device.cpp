/*
 * Wraps one owned client: the constructor opens it and wires its reports, and the other methods
 * hand their call straight on to it.
 */
#include "cli/Device.h"

namespace bootload::cli {

TDevice::TDevice(const TClientOptions& options, const std::string& host, std::int32_t port, const THEXEditer& hex,
                 bool exactPauses)
    : FPlatform(exactPauses), FClient(std::make_unique<TMyUDP>(FPlatform, options)) {
    FClient->HEXEditer = &hex;
    FClient->Open(host, port);
    // Both handlers look up OnMessage or OnPress when a report arrives, so a caller may set them
    // after construction; while unset, reports are dropped. They capture this, so the object must
    // stay at one address.
    FClient->OnMessage = [this](bool Re, const std::string& Act) {
        if (OnMessage) OnMessage(Re, Act);
    };
    FClient->OnPress = [this](std::int32_t index, const std::string&) {
        if (OnPress) OnPress(index);
    };
}

bool TDevice::ReadVer(std::string& ver) { return FClient->Cmd_ReadVer(ver); }
bool TDevice::Erase() { return FClient->Cmd_Erase(); }
bool TDevice::Program() { return FClient->Cmd_Program(); }
bool TDevice::Verify(std::uint16_t& cr, std::uint16_t& crc2) { return FClient->Cmd_Verfy(cr, crc2); }
bool TDevice::Run() { return FClient->Cmd_RunApp(); }

std::string TDevice::Reason() const { return FClient->LastReason(); }

int TDevice::PacketsResent() const { return static_cast<int>(FClient->PacketsResent()); }

}  // namespace bootload::cli
