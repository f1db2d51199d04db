// One controller's bootloader client, with its own platform and its own local
// socket, for one thread of the command line. Beyond the commands it gives
// what the command line reports: why the last command failed and how many
// program packets were sent again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "firmware/UAPHexEdit.h"
#include "protocol/Platform.h"
#include "protocol/UMyUDP.h"

namespace bootload::cli {

class TDevice {
public:
    // Binds the local socket at once; throws ESocketError when it cannot.
    TDevice(const TClientOptions& options, const std::string& host, std::int32_t port, const THEXEditer& hex,
            bool exactPauses);
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    // The client's reports (retries, send errors) and the write's progress.
    std::function<void(bool Re, const std::string& Act)> OnMessage;
    std::function<void(std::int32_t index)> OnPress;

    bool ReadVer(std::string& ver);
    bool Erase();
    bool Program();
    bool Verify(std::uint16_t& cr, std::uint16_t& crc2);
    bool Run();

    // Why the last command failed, in plain words.
    std::string Reason() const;
    int PacketsResent() const;

private:
    TStdPlatform FPlatform;  // before the client, which uses it until it is gone
    std::unique_ptr<TMyUDP> FClient;
};

}  // namespace bootload::cli
