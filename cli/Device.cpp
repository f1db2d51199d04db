#include "cli/Device.h"

#include <mutex>

namespace bootload::cli {

namespace {
// Until the endpoint reaches its own client, the one client at work is the
// one that MyUDP names: commands take turns.
std::mutex GTurn;
}  // namespace

TDevice::TDevice(const TClientOptions& options, const std::string& host, std::int32_t port, const THEXEditer& hex)
    : FHost(host), FPort(port) {
    std::lock_guard turn(GTurn);
    FClient = std::make_unique<TMyUDP>(FPlatform, options);
    FClient->HEXEditer = &hex;
    FClient->Open(host, port);
    FClient->OnMessage = [this](bool Re, const std::string& Act) {
        if (Act.rfind("Try Again! ", 0) == 0)
            ++FResent;
        else
            FSendError = Act;
        if (OnMessage) OnMessage(Re, Act);
    };
    FClient->OnPress = [this](std::int32_t index, const std::string&) {
        if (OnPress) OnPress(index);
    };
}

TDevice::~TDevice() {
    std::lock_guard turn(GTurn);
    MyUDP = FClient.get();
    FClient.reset();
}

template <typename F>
bool TDevice::Command(F&& command) {
    std::lock_guard turn(GTurn);
    MyUDP = FClient.get();
    FSendError.clear();
    return command();
}

bool TDevice::ReadVer(std::string& ver) {
    return Command([&] { return FClient->Cmd_ReadVer(ver); });
}
bool TDevice::Erase() {
    return Command([&] { return FClient->Cmd_Erase(); });
}
bool TDevice::Program() {
    return Command([&] { return FClient->Cmd_Program(); });
}
bool TDevice::Verify(std::uint16_t& cr, std::uint16_t& crc2) {
    return Command([&] { return FClient->Cmd_Verfy(cr, crc2); });
}
bool TDevice::Run() {
    return Command([&] { return FClient->Cmd_RunApp(); });
}

std::string TDevice::Reason() const {
    if (!FSendError.empty()) return FSendError;
    return "no answer from " + FHost + ":" + std::to_string(FPort);
}

int TDevice::PacketsResent() const { return FResent; }

}  // namespace bootload::cli
