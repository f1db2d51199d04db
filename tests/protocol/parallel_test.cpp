// Several clients, each on its own thread with its own platform and local
// port, updating several controllers at once: every exchange stays between
// its own client and controller.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/UMyUDP.h"
#include "tests/support/FakeController.h"

namespace bootload::testing {
namespace {

// Answers every command as a controller whose flash holds what the tool asks
// about: the verify answer repeats the request's CRC with status 1.
std::vector<Reply> Agreeable(const Bytes& p, int) {
    if (p.empty()) return {};
    switch (p[0]) {
        case CmdReadVer:
            return {{EncodeFrame(EncodePayload(ReadVerAnswer{.Major = 1, .Minor = 2}))}};
        case CmdVerify: {
            const auto request = VerifyRequest::Decode(p);
            if (!request) return {};
            return {{EncodeFrame(EncodePayload(VerifyAnswer{.Crc = request->Crc, .Status = 1}))}};
        }
        case CmdRunApp:
            return {{EncodeFrame(EncodePayload(RunAppAnswer{.Status = 1}))}};
        default:
            return {{EncodeFrame({CommandOf(p)})}};
    }
}

struct Outcome {
    std::vector<bool> Steps;
    std::string Reason;
    std::string Version;
};

TEST(ClientsSideBySide, EachClientUpdatesItsOwnControllerAtTheSameTime) {
    constexpr int Controllers = 6;
    THEXEditer hex;  // one file, read by every client at once
    std::int32_t lines = 0;
    ASSERT_TRUE(hex.ReadHEXfile(std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/blink.hex", lines));
    Bytes fileBytes;
    for (const RHexLine& line : hex)
        fileBytes.insert(fileBytes.end(), line.Data.begin(), line.Data.begin() + line.LenHex);

    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "paced");
        std::vector<std::unique_ptr<FakeController>> controllers;
        controllers.reserve(Controllers);
        for (int k = 0; k < Controllers; ++k)
            controllers.push_back(std::make_unique<FakeController>("127.0.0." + std::to_string(40 + k), Agreeable));
        std::vector<Outcome> outcomes(Controllers);
        std::vector<std::thread> threads;
        threads.reserve(Controllers);
        for (int k = 0; k < Controllers; ++k) {
            threads.emplace_back([&, k] {
                StdPlatform platform;
                TMyUDP client(platform, ClientOptions{"127.0.0.1", 0, fast});
                client.HEXEditer = &hex;
                client.Open(controllers[k]->Address(), controllers[k]->Port());
                Outcome& o = outcomes[k];
                std::uint16_t cr = 0, crc2 = 0;
                o.Steps = {client.Cmd_ReadVer(o.Version), client.Cmd_Erase(), client.Cmd_Program(),
                           client.Cmd_Verfy(cr, crc2), client.Cmd_RunApp()};
                o.Reason = client.LastReason();
            });
        }
        for (auto& t : threads) t.join();

        for (int k = 0; k < Controllers; ++k) {
            SCOPED_TRACE("controller " + controllers[k]->Address());
            EXPECT_EQ(outcomes[k].Steps, std::vector<bool>(5, true));
            EXPECT_EQ(outcomes[k].Version, "1.2");
            EXPECT_EQ(outcomes[k].Reason, "");
            // The controller saw one client's whole run, in order, and the
            // program packets carry exactly the file's lines (a packet sent
            // again comes right behind itself, unchanged: --fast resends one
            // whenever the machine holds an answer up past its timeout).
            const auto requests = controllers[k]->Requests();
            ASSERT_GE(requests.size(), 5u);
            EXPECT_EQ(requests.front()[0], CmdReadVer);
            EXPECT_EQ(requests[1][0], CmdErase);
            EXPECT_EQ(requests[requests.size() - 2][0], CmdVerify);
            EXPECT_EQ(requests.back()[0], CmdRunApp);
            Bytes written;
            for (std::size_t r = 2; r + 2 < requests.size(); ++r) {
                ASSERT_EQ(requests[r][0], CmdProgram);
                if (requests[r] == requests[r - 1]) continue;
                const auto packet = ProgramPacket::Decode(requests[r]);
                ASSERT_TRUE(packet);
                written.insert(written.end(), packet->Records.begin(), packet->Records.end());
            }
            EXPECT_EQ(written, fileBytes);
        }
    }
}

}  // namespace
}  // namespace bootload::testing
