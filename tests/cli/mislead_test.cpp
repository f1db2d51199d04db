// --fast against a controller that keeps every promise (each request it takes
// is answered within its wait) but times its answers to mislead: one
// packet's first answer held back until the client has sent the packet again
// and moved on, a packet later, and then a request lost. An answer is only a
// program answer; taken for a later packet's, the held one would let that
// packet go unwritten. The flash and the boot flash must hold the whole file
// whenever the update says it succeeded, whether the lost packet lies in the
// verify's range, in the boot flash (which no verify reads) or last.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/HexLine.h"
#include "tests/support/FlashCheck.h"
#include "tests/support/Frames.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t BootBytes = 64 * 1024;  // bootload-sim's boot flash dump

std::string Line(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    return RecordFromBytes(Record(type, address, data).data()).Str + "\n";
}

Bytes Data(int k) {
    Bytes data(16);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(k * 37 + i * 5 + 1);
    return data;
}

// 102 lines in six packets of 17: four of program flash, one of boot flash
// (mapped 0x9FC00000, which no verify reads), and a last one of program flash
// with the end-of-file line. The boot flash as the file leaves it goes to boot.
std::string WriteFile(const fs::path& path, std::vector<std::uint8_t>& boot) {
    std::ofstream out(path, std::ios::binary);
    boot.assign(BootBytes, 0xFF);
    int k = 0;
    out << Line(4, 0, {0x1D, 0x00});
    for (int n = 0; n < 67; ++n, ++k) out << Line(0, static_cast<std::uint16_t>(k * 16), Data(k));
    out << Line(4, 0, {0x1F, 0xC0});
    for (int n = 0; n < 16; ++n, ++k) {
        const Bytes d = Data(k);
        out << Line(0, static_cast<std::uint16_t>(n * 16), d);
        std::copy(d.begin(), d.end(), boot.begin() + n * 16);
    }
    out << Line(4, 0, {0x1D, 0x00});
    for (int n = 0; n < 15; ++n, ++k) out << Line(0, static_cast<std::uint16_t>(k * 16), Data(k));
    out << Line(1, 0, {});
    return path.string();
}

struct MisleadCase {
    const char* Name;
    int Held;  // the program request whose answer is held back: a packet's first sending
    int Lost;  // the request four after it
};
void PrintTo(const MisleadCase& c, std::ostream* os) { *os << c.Name; }

class Mislead : public ::testing::TestWithParam<MisleadCase> {
protected:
    void SetUp() override {
        if (UnderWine()) GTEST_SKIP() << "--fast's waits of a few milliseconds, which Wine's scheduler does not keep";
        dir = fs::temp_directory_path() / ("bootload-mislead-" + ProcessTag() + "-" + GetParam().Name);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(Mislead, ASuccessMeansTheWholeFileIsThere) {
    const MisleadCase& c = GetParam();
    std::vector<std::uint8_t> boot;
    const std::string file = WriteFile(dir / "mislead.hex", boot);
    const FileImage f = ImageOf(file);
    const std::string dump = (dir / "flash.bin").string();
    const std::string bootDump = (dir / "boot.bin").string();
    // Held until the lost request comes (a few milliseconds later on
    // loopback, long past --fast's timeouts, far inside the packet's wait of
    // 2.5 s), then sent right away: it arrives while that request's packet
    // waits for its answer.
    SimProcess sim({"--bind", "127.0.0.94", "--port", "0", "--flash-dump", dump, "--boot-flash-dump", bootDump,
                    "--hold-program", std::to_string(c.Held) + ":" + std::to_string(c.Lost), "--lose-program",
                    std::to_string(c.Lost)});
    const RunResult r =
        RunProgram("bootload", {"--bind", "127.0.0.1", "--local-port", "0", "--ip", sim.Address(), "--port",
                                std::to_string(sim.Port()), "--fast", "--no-history", "update", file});
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_EQ(FlashDifference(dump, f.Image), "");
    std::ifstream in(bootDump, std::ios::binary);
    const std::vector<char> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), boot) << "the boot flash differs from the file";
}

// Packets: 1-4 program flash, 5 boot flash, 6 program flash and end of file.
// The first packet is answered at once, so that --fast has a round trip and a
// timeout of a few milliseconds. Request n is packet n's first sending; its
// resend is n + 1. Sent the way a client that counts answers would send them
// (the next packet twice, as an answer to the held sending is owed), the lost
// request n + 4 is the first sending of packet n + 2, and the held answer,
// let go when that request arrives, comes while it waits.
INSTANTIATE_TEST_SUITE_P(Table, Mislead,
                         ::testing::Values(MisleadCase{"PacketInsideTheImage", 2, 6},
                                           MisleadCase{"PacketNoVerifyReads", 3, 7}, MisleadCase{"LastPacket", 4, 8}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace bootload::testing
