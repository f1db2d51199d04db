// The simulator's flash file (sim/FlashFile.h): created erased, and brought
// back whole from its journal after the process died at any step of a change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/Crc16.h"
#include "protocol/FlashImage.h"
#include "sim/FlashFile.h"
#include "sim/SimFlash.h"
#include "tests/support/RunProgram.h"

namespace bootload::testing {
namespace {

namespace fs = std::filesystem;
using sim::FlashFile;
using sim::SimFlash;

class FlashFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("bootload-flashfile-" + ProcessTag() + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "flash.bin").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Journal() const { return ReadFileText(FlashFile::JournalPath(path)); }
    void SetJournal(const std::string& bytes) const {
        std::ofstream(FlashFile::JournalPath(path), std::ios::binary | std::ios::trunc) << bytes;
    }
    void SetImage(const std::string& bytes) const { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
    static bool Holds(const std::string& journal) {
        return journal.size() >= 4 &&
               std::equal(FlashFile::JournalMagic.begin(), FlashFile::JournalMagic.end(), journal.begin(),
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    }

    fs::path dir;
    std::string path;
};

TEST_F(FlashFileTest, AMissingFileIsCreatedErasedAndAFileOfAnotherSizeIsRefused) {
    { FlashFile file(path); }
    EXPECT_EQ(ReadFileText(path), std::string(FlashImageSize, '\xFF'));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(Holds(Journal()));

    SetImage("not a flash");
    try {
        FlashFile file(path);
        ADD_FAILURE() << "a file of 11 bytes was taken for a flash";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path + ": 11 bytes"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileText(path), "not a flash") << "a refused file was changed";
}

TEST_F(FlashFileTest, WritesAndErasesLastAcrossReopening) {
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    {
        SimFlash flash(path);
        flash.Write(FlashBase + 100, data, sizeof data);
        // Clipped at the end of the flash, as in memory.
        flash.Write(FlashBase + FlashImageSize - 2, data, sizeof data);
    }
    std::string expected(FlashImageSize, '\xFF');
    expected.replace(100, 5, "\x01\x02\x03\x04\x05");
    expected.replace(FlashImageSize - 2, 2, "\x01\x02");
    EXPECT_EQ(ReadFileText(path), expected);
    EXPECT_FALSE(Holds(Journal())) << "the journal still holds a change that was made";
    {
        SimFlash flash(path);
        EXPECT_EQ(flash.Crc(FlashBase + 100, 5), CalcCRC(data, 5)) << "not read back from the file";
        flash.Erase();
    }
    EXPECT_EQ(ReadFileText(path), std::string(FlashImageSize, '\xFF'));
}

// The process dies after the journal got the change (whole, or only its
// first bytes) and before or while the image did: on opening, a whole change
// is made and a torn one is not.
TEST_F(FlashFileTest, AChangeLeftInTheJournalIsMadeWholeOrNotAtAll) {
    const std::vector<std::uint8_t> data(200, 0x5A);
    struct Case {
        const char* Name;
        bool Erase;           // the change: an erase (of a written flash), else a write of data at 4096
        std::size_t CutFrom;  // the journal record loses its bytes from here (npos: whole)
        bool ImageHalfDone;   // the image got the first half of the change before the process died
        bool Made;            // expected: the change is made, else the image is as before
    } cases[] = {
        {"whole write, image untouched", false, std::string::npos, false, true},
        {"whole write, image half written", false, std::string::npos, true, true},
        {"write torn in its data", false, 100, false, false},
        {"write torn in its CRC", false, 200 + 13 + 1, false, false},
        {"write torn in its header", false, 6, false, false},
        {"whole erase, image half erased", true, std::string::npos, true, true},
        {"erase torn", true, 10, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(path);
        std::string before(FlashImageSize, '\xFF');
        if (c.Erase) {
            FlashFile file(path);
            file.Write(0, data.data(), data.size());
            before.replace(0, data.size(), std::string(data.begin(), data.end()));
        }
        std::string after = before;
        std::string record;
        {
            FlashFile file(path);
            if (c.Erase) {
                file.Erase();
                after.assign(FlashImageSize, '\xFF');
            } else {
                file.Write(4096, data.data(), data.size());
                after.replace(4096, data.size(), std::string(data.begin(), data.end()));
            }
            record = Journal();
        }
        // The journal as it was before its change was marked made.
        record.replace(0, 4, std::string(FlashFile::JournalMagic.begin(), FlashFile::JournalMagic.end()));
        if (c.CutFrom != std::string::npos) record.resize(c.CutFrom);
        SetJournal(record);
        std::string image = before;
        if (c.ImageHalfDone) {
            const std::size_t from = c.Erase ? 0 : 4096;
            const std::size_t half = c.Erase ? FlashImageSize / 2 : data.size() / 2;
            image.replace(from, half, after.substr(from, half));
        }
        SetImage(image);

        { FlashFile file(path); }
        EXPECT_TRUE(ReadFileText(path) == (c.Made ? after : before));
        EXPECT_FALSE(Holds(Journal()));
    }
}

}  // namespace
}  // namespace bootload::testing
