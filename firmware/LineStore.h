// Where the reader keeps the lines of a file: each accepted line as its raw
// bytes only (count, address, type, data, checksum), back to back in blocks
// of 1 MiB, with the position of every 32nd line as the index. A record with
// its texts is built only when someone asks for one. A 16-byte data line
// costs 21 bytes and a quarter of a byte of index.
//
// A record added by hand that is not what the reader would make of its own
// bytes (other texts, another LenHex, bytes behind LenHex) is kept whole
// beside the blocks, so that every record reads back exactly as it was added.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "firmware/HexLine.h"
#include "firmware/HexRecord.h"

namespace bootload {

class LineStore;

// Walks the lines of a store in list order. Valid while the store is not
// changed; Index() == Count() is the end, which must not be read.
class LineCursor {
public:
    std::int32_t Index() const noexcept { return FIndex; }
    inline LineBytes operator*() const noexcept;
    inline LineCursor& operator++() noexcept;
    // The line as a record, with its texts.
    RHexLine Record() const;

private:
    friend class LineStore;
    void EnterBlock(std::size_t block) noexcept;

    const LineStore* FStore = nullptr;
    std::int32_t FIndex = 0;
    std::int32_t FNextKept = INT32_MAX;   // index of the next record kept whole
    std::size_t FKeptPos = 0;             // its place among them
    const std::uint8_t* FAt = nullptr;    // the bytes of the next line in the blocks
    const std::uint8_t* FLast = nullptr;  // last place in this block where a line can start
    std::size_t FBlock = 0;
};

class LineStore {
public:
    static constexpr std::size_t BlockSize = std::size_t{1} << 20;
    static constexpr std::size_t SlotSize = 256;  // room one line may take
    static constexpr std::int32_t MarkEvery = 32;

    LineStore() = default;
    LineStore(const LineStore& other);
    LineStore& operator=(const LineStore& other);
    LineStore(LineStore&&) noexcept = default;
    LineStore& operator=(LineStore&&) noexcept = default;

    // Empties the store and releases its memory.
    void Clear() noexcept;
    std::int32_t Count() const noexcept { return FCount; }

    // Room for the raw bytes of one more line, SlotSize bytes at the end of
    // the store; it stays valid until the next change of the store. Commit
    // makes the record at its start (count at most HexMaxRecordCount) the next
    // line.
    std::uint8_t* Slot();
    void Commit();

    // Appends a copy of a record: as its bytes when RecordFromBytes gives the
    // record back, else whole.
    void Add(const RHexLine& line);

    // A cursor at line index, 0..Count() (Count() gives the end).
    LineCursor At(std::int32_t index) const;

    // Memory that the store holds, in bytes.
    std::size_t BytesHeld() const noexcept;

private:
    friend class LineCursor;
    struct Kept {
        std::int32_t Index;
        RHexLine Line;
    };

    std::uint8_t* Address(std::uint64_t offset) const noexcept {
        return FBlocks[offset / BlockSize].get() + offset % BlockSize;
    }
    // A line starts where a whole slot still fits in its block.
    static std::uint64_t SlotStart(std::uint64_t offset) noexcept {
        const std::uint64_t within = offset % BlockSize;
        return within + SlotSize <= BlockSize ? offset : offset - within + BlockSize;
    }
    void MarkNext();

    std::vector<std::unique_ptr<std::uint8_t[]>> FBlocks;
    std::uint64_t FEnd = 0;             // where the next line's bytes go
    std::int32_t FCount = 0;            // lines held
    std::vector<std::uint64_t> FMarks;  // FMarks[k]: offset of line k * MarkEvery
    std::vector<Kept> FKept;            // by ascending index
};

LineBytes LineCursor::operator*() const noexcept {
    if (FIndex == FNextKept) {
        const RHexLine& line = FStore->FKept[FKeptPos].Line;
        return {line.Data.data(), line.LenHex};
    }
    return {FAt, static_cast<std::uint8_t>(HexRecordBytes(FAt[0]))};
}

LineCursor& LineCursor::operator++() noexcept {
    if (FIndex == FNextKept) {
        ++FKeptPos;
        FNextKept = FKeptPos < FStore->FKept.size() ? FStore->FKept[FKeptPos].Index : INT32_MAX;
    } else {
        FAt += HexRecordBytes(FAt[0]);
        if (FAt > FLast) EnterBlock(FBlock + 1);
    }
    ++FIndex;
    return *this;
}

}  // namespace bootload
