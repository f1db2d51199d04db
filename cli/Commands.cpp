#include "cli/Commands.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/HexLoad.h"
#include "cli/LogLine.h"
#include "cli/Progress.h"
#include "cli/Terminal.h"
#include "protocol/FlashImage.h"
#include "protocol/StepLog.h"

namespace bootload::cli {

namespace {

void PrintOutside(const std::string& file, const TFlashRange& r) {
    if (!r.FirstOutside) return;
    std::fprintf(stderr, "bootload: %s: line %d: %s; a verify will refuse it\n", file.c_str(),
                 r.FirstOutside->Index + 1, OutsideText(r).c_str());
}

}  // namespace

int RunInfo(const std::string& file) {
    THEXEditer hex;
    const TLoadResult load = LoadHexFile(hex, file);
    if (load.Started) {
        std::printf("lines: %d\nhex_ok: %s\n", load.Line, hex.HexOK() ? "true" : "false");
    }
    if (!load.Read) {
        std::fprintf(stderr, "bootload: %s\n", load.Error.c_str());
        return ExitUsage;
    }
    const auto image = std::make_unique_for_overwrite<std::uint8_t[]>(FlashImageSize);  // the build fills it
    const TFlashRange r = BuildFlashImage(hex, image.get());
    if (r.HasRange) {
        std::printf("start: 0x%08" PRIX64 "\nsize: %" PRIu64 "\ncrc: %u\n", r.Start, r.Size,
                    static_cast<unsigned>(r.CRC));
    } else {
        std::printf("range: none\n");
    }
    std::printf("crc2: %u\n", static_cast<unsigned>(CalcHexCRC(hex, 0)));
    PrintOutside(file, r);
    return ExitOk;
}

namespace {

// One session with the controller: the client, the log and the loaded file.
class TSession {
public:
    TSession(TStdPlatform& platform, const TDeviceOptions& options)
        : FClient(std::make_unique<TMyUDP>(platform, options.Client)), FBar(IsTerminal(stderr)) {
        FLog.SetBeforeLine([](void* bar) { static_cast<TProgressBar*>(bar)->Clear(); }, &FBar);
        FClient->OnMessage = [this](bool Re, const std::string& Act) { FLog.Add(Re, Act); };
        FClient->OnPress = [this](std::int32_t index, const std::string&) { FBar.Update(index); };
        FClient->HEXEditer = &FHex;
        FClient->Open(options.Host, options.Port);
        FLog.Add(steplog::OpenIP(options.Host));
    }
    // Loads the file and logs the window's load line; false when it failed.
    bool Load(const std::string& file) {
        const TLoadResult load = LoadHexFile(FHex, file);
        if (load.Read) {
            FLog.Add(steplog::LoadOK(load.Line));
        } else {
            FLog.Add(steplog::LoadFail(file));
            std::fprintf(stderr, "bootload: %s\n", load.Error.c_str());
        }
        return load.Read;
    }

    bool Version() {
        std::string ver;
        const bool ok = FClient->Cmd_ReadVer(ver);
        FLog.Add(ok, steplog::Version(ok ? ver : ""));
        return ok;
    }
    bool Erase() { return Logged(FClient->Cmd_Erase(), steplog::Erase); }
    bool Run() { return Logged(FClient->Cmd_RunApp(), steplog::Run); }
    bool Write() {
        FBar.Start(FHex.Count());
        const bool ok = FClient->Cmd_Program();
        FBar.Finish();
        return Logged(ok, steplog::Write);
    }
    bool Verify() {
        std::uint16_t cr = 0;
        std::uint16_t crc2 = 0;
        const bool ok = FClient->Cmd_Verfy(cr, crc2);
        return Logged(ok, steplog::Verify(cr, crc2));
    }

private:
    bool Logged(bool ok, const std::string& act) {
        FLog.Add(ok, act);
        return ok;
    }

    THEXEditer FHex;
    std::unique_ptr<TMyUDP> FClient;
    TProgressBar FBar;
    TLog FLog;
};

}  // namespace

int RunDevice(const std::string& verb, const std::string& file, const TDeviceOptions& options) {
    TStdPlatform platform;
    std::unique_ptr<TSession> session;
    try {
        session = std::make_unique<TSession>(platform, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bootload: %s:%u: %s\n", options.Client.LocalAddress.c_str(),
                     static_cast<unsigned>(options.Client.LocalPort), e.what());
        return ExitBind;
    }
    TSession& s = *session;
    const bool needsFile = verb == "write" || verb == "verify" || verb == "update";
    if (needsFile && !s.Load(file)) return ExitUsage;

    bool ok = false;
    if (verb == "version")
        ok = s.Version();
    else if (verb == "erase")
        ok = s.Erase();
    else if (verb == "run")
        ok = s.Run();
    else if (verb == "write")
        ok = s.Write();
    else if (verb == "verify")
        ok = s.Verify();
    else if (verb == "update")
        ok = s.Version() && s.Erase() && s.Write() && s.Verify() && s.Run();
    return ok ? ExitOk : ExitFailed;
}

}  // namespace bootload::cli
