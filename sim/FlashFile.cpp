/*
 * Keeps a flash image on disk so that a change cut short can be finished at the next opening. The
 * constructor creates or size-checks the image, opens both files and runs Recover before any
 * caller can read. Write and Erase take the same path: Log, then Apply, then ClearJournal, each
 * flushed before the next starts. Recover uses Apply and ClearJournal too, so a replayed record
 * goes through the same code as the first attempt.
 */
#include "sim/FlashFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "protocol/Crc16.h"
#include "protocol/FlashImage.h"

namespace bootload::sim {

namespace {

namespace fs = std::filesystem;

// Journal record: magic, kind, offset (LE 32), length (LE 32), data, CRC-16
// (LE) of everything before it. Marked empty by zeroing the magic.
constexpr auto Magic = FlashFile::JournalMagic;
// 4 + 1 + 4 + 4 = 13 bytes, which puts the kind at byte 4, the offset at 5 and the length at 9.
// Recover reads by these positions, so Log must keep the same layout.
constexpr std::size_t HeaderBytes = Magic.size() + 1 + 4 + 4;
constexpr std::size_t ChunkBytes = 64 * 1024;

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string Why() { return std::strerror(errno); }

// A new erased image at path, whole or not at all.
void CreateErased(const std::string& path) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + tmp + ": " + Why());
    std::vector<std::uint8_t> erased(ChunkBytes, 0xFF);
    bool ok = true;
    for (std::uint64_t left = FlashImageSize; ok && left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, erased.size()));
        ok = std::fwrite(erased.data(), 1, n, f) == n;
        left -= n;
    }
    // fclose comes first so the file is closed even after a failed write; its result counts
    // because buffered bytes may only be written out here.
    ok = std::fclose(f) == 0 && ok;
    std::error_code renamed;
    if (ok) fs::rename(tmp, path, renamed);
    if (!ok || renamed) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot create " + path + (renamed ? ": " + renamed.message() : ""));
    }
}

std::FILE* OpenForUpdate(const std::string& path) {
    // r+b keeps the contents, which a pending journal record needs. w+b empties the file, so it
    // comes second, for a journal that does not exist yet.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr) f = std::fopen(path.c_str(), "w+b");
    if (f == nullptr) throw std::runtime_error("cannot open " + path + ": " + Why());
    return f;
}

}  // namespace

FlashFile::FlashFile(std::string path) : FPath(std::move(path)), FJournalPath(JournalPath(FPath)) {
    std::error_code error;
    if (!fs::exists(FPath, error)) CreateErased(FPath);
    const auto size = fs::file_size(FPath, error);
    if (error) throw std::runtime_error("cannot read " + FPath + ": " + error.message());
    if (size != FlashImageSize)
        throw std::runtime_error(FPath + ": " + std::to_string(size) + " bytes, a flash file holds " +
                                 std::to_string(FlashImageSize));
    FImage = OpenForUpdate(FPath);
    try {
        FJournal = OpenForUpdate(FJournalPath);
        Recover();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the handles are closed here.
        // FJournal is still null if opening the journal was what failed.
        if (FJournal != nullptr) std::fclose(FJournal);
        std::fclose(FImage);
        throw;
    }
}

FlashFile::~FlashFile() {
    std::fclose(FJournal);
    std::fclose(FImage);
}

void FlashFile::Seek(std::FILE* f, std::uint64_t offset, const std::string& name) {
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0)
        throw std::runtime_error("cannot seek in " + name + ": " + Why());
}

void FlashFile::Put(std::FILE* f, const std::uint8_t* data, std::size_t n, const std::string& name) {
    // Without the flush, the journal could be marked empty while image bytes still sat in this
    // process's stdio buffer.
    if (std::fwrite(data, 1, n, f) != n || std::fflush(f) != 0)
        throw std::runtime_error("cannot write " + name + ": " + Why());
}

void FlashFile::Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    Seek(FImage, offset, FPath);
    if (std::fread(out, 1, n, FImage) != n) throw std::runtime_error("cannot read " + FPath);
}

void FlashFile::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    Log(KindWrite, offset, data, n);
    Apply(KindWrite, offset, data, n);
    ClearJournal();
}

void FlashFile::Erase() {
    Log(KindErase, 0, nullptr, 0);
    Apply(KindErase, 0, nullptr, 0);
    ClearJournal();
}

void FlashFile::Log(RecordKind kind, std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> record(Magic.begin(), Magic.end());
    record.push_back(kind);
    PutLe32(record, static_cast<std::uint32_t>(offset));
    PutLe32(record, static_cast<std::uint32_t>(n));
    if (n > 0) record.insert(record.end(), data, data + n);
    const std::uint16_t crc = CalcCRC(record.data(), static_cast<std::int64_t>(record.size()));
    record.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    record.push_back(static_cast<std::uint8_t>(crc >> 8));
    Seek(FJournal, 0, FJournalPath);
    Put(FJournal, record.data(), record.size(), FJournalPath);
}

void FlashFile::Apply(RecordKind kind, std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    if (kind == KindWrite) {
        // Written as a subtraction so that no sum can wrap. Were the image 100 bytes, offset 90
        // with n 20 would compare 20 > 10 and throw.
        if (offset > FlashImageSize || n > FlashImageSize - offset)
            throw std::out_of_range("write outside the flash file");
        Seek(FImage, offset, FPath);
        Put(FImage, data, n, FPath);
        return;
    }
    const std::vector<std::uint8_t> erased(ChunkBytes, 0xFF);
    Seek(FImage, 0, FPath);
    for (std::uint64_t left = FlashImageSize; left > 0;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, erased.size()));
        if (std::fwrite(erased.data(), 1, take, FImage) != take)
            throw std::runtime_error("cannot write " + FPath + ": " + Why());
        left -= take;
    }
    if (std::fflush(FImage) != 0) throw std::runtime_error("cannot write " + FPath + ": " + Why());
}

void FlashFile::ClearJournal() {
    const std::array<std::uint8_t, Magic.size()> empty{};
    // Only the magic is overwritten and the file is not shortened, so bytes of earlier records
    // stay behind it.
    Seek(FJournal, 0, FJournalPath);
    Put(FJournal, empty.data(), empty.size(), FJournalPath);
}

void FlashFile::Recover() {
    Seek(FJournal, 0, FJournalPath);
    std::vector<std::uint8_t> journal;
    std::array<std::uint8_t, ChunkBytes> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), FJournal)) > 0;)
        journal.insert(journal.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    if (journal.size() < Magic.size() || !std::equal(Magic.begin(), Magic.end(), journal.begin())) return;
    const bool headerWhole = journal.size() >= HeaderBytes + 2;
    const std::uint32_t n = headerWhole ? Le32(&journal[Magic.size() + 5]) : 0;
    // A 16-byte write makes a record of 13 + 16 + 2 = 31 bytes; if the file ends after 20, then 16
    // > 20 - 15 and the record is torn. Surplus bytes are accepted, since an earlier, longer
    // record may have left them. The headerWhole test comes first so the subtraction cannot wrap.
    if (!headerWhole || n > journal.size() - HeaderBytes - 2) {
        ClearJournal();  // torn: the image was not touched yet
        return;
    }
    const auto kind = static_cast<RecordKind>(journal[Magic.size()]);
    const std::uint32_t offset = Le32(&journal[Magic.size() + 1]);
    const std::size_t body = HeaderBytes + n;
    const unsigned stored = journal[body] | journal[body + 1] << 8;
    // The CRC catches a torn record whose length check passed only thanks to leftover bytes. An
    // unknown kind, or an erase that claims data, is dropped as well.
    const bool whole = stored == CalcCRC(journal.data(), static_cast<std::int64_t>(body)) &&
                       (kind == KindWrite || (kind == KindErase && n == 0));
    // A record holds absolute offsets and final bytes, so applying it a second time gives the same
    // image.
    if (whole) Apply(kind, offset, journal.data() + HeaderBytes, n);
    ClearJournal();
}

}  // namespace bootload::sim
