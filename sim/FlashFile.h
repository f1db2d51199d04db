// The controller's flash kept in a file across restarts (--flash-file): the
// raw image of FlashImageSize bytes, the same layout --flash-dump writes,
// beside a journal FILE.journal that holds at most one change.
//
// A change (the bytes of one write, or an erase) is first written whole to
// the journal with its CRC, then made to the image in place, then the journal
// is marked empty. Opening the file applies a whole record found in the
// journal again (it may have been cut short in the image) and drops a torn
// one (the image was not touched yet). So a process killed at any moment
// leaves each change either not made at all or made whole, while a write
// costs a few small file writes rather than a copy of the whole image.
//
// The data is handed to the operating system before each next step but not
// forced to the disk: this stands in for a controller losing power, i.e. the
// simulator's process dying, not the host.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bootload::sim {

class FlashFile {
public:
    // Opens FILE, first creating it erased (0xFF, through FILE.tmp and a
    // rename) when it does not exist, and recovers from its journal. Throws
    // std::runtime_error naming the file.
    explicit FlashFile(std::string path);
    ~FlashFile();
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    // The image bytes [offset, offset + n) into out.
    void Read(std::uint64_t offset, std::uint8_t* out, std::size_t n);
    // Makes [offset, offset + n) of the image hold data.
    void Write(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    // Fills the whole image with 0xFF.
    void Erase();

    static std::string JournalPath(const std::string& path) { return path + ".journal"; }
    // The first bytes of a journal that holds a change; zeroed once it is made.
    static constexpr std::array<std::uint8_t, 4> JournalMagic = {'B', 'L', 'J', '1'};

private:
    enum RecordKind : std::uint8_t { KindWrite = 1, KindErase = 2 };
    void Log(RecordKind kind, std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    void Apply(RecordKind kind, std::uint64_t offset, const std::uint8_t* data, std::size_t n);
    void ClearJournal();
    void Recover();
    void Seek(std::FILE* f, std::uint64_t offset, const std::string& name);
    void Put(std::FILE* f, const std::uint8_t* data, std::size_t n, const std::string& name);

    std::string FPath;
    std::string FJournalPath;
    std::FILE* FImage = nullptr;
    std::FILE* FJournal = nullptr;
};

}  // namespace bootload::sim
