/*
 * Lines are appended through Slot and Commit, or through Add, which puts records that their bytes
 * cannot reproduce into FKept. Both ways share FCount as the line number and leave a mark every 32
 * lines. At starts a cursor from such a mark and steps it forward, merging the blocks and FKept
 * back into list order.
 */
#include "firmware/LineStore.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bootload {

RHexLine LineCursor::Record() const {
    if (FIndex == FNextKept) return FStore->FKept[FKeptPos].Line;
    return RecordFromBytes(FAt);
}

void LineCursor::EnterBlock(std::size_t block) noexcept {
    FBlock = block;
    if (block < FStore->FBlocks.size()) {
        FAt = FStore->FBlocks[block].get();
        FLast = FAt + (LineStore::BlockSize - LineStore::SlotSize);
    } else {  // the end of a store whose last block is full
        FAt = FLast = nullptr;
    }
}

LineStore::LineStore(const LineStore& other)
    : FEnd(other.FEnd), FCount(other.FCount), FMarks(other.FMarks), FKept(other.FKept) {
    FBlocks.reserve(other.FBlocks.size());
    for (std::size_t b = 0; b < other.FBlocks.size(); ++b) {
        FBlocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize));
        // A full block is copied whole, the last one only up to FEnd; the bytes behind that were
        // never initialised.
        const std::uint64_t used = std::min<std::uint64_t>(BlockSize, FEnd - b * BlockSize);
        std::memcpy(FBlocks.back().get(), other.FBlocks[b].get(), used);
    }
}

LineStore& LineStore::operator=(const LineStore& other) {
    // The copy is finished before the move, so a failed allocation leaves this store as it was.
    if (this != &other) *this = LineStore(other);
    return *this;
}

void LineStore::Clear() noexcept {
    // Swapping with an empty temporary releases the capacity, which clear() would keep.
    decltype(FBlocks)().swap(FBlocks);
    decltype(FMarks)().swap(FMarks);
    decltype(FKept)().swap(FKept);
    FEnd = 0;
    FCount = 0;
}

std::uint8_t* LineStore::Slot() {
    if (FCount == INT32_MAX) throw std::length_error("too many lines for one list");
    const std::size_t block = FEnd / BlockSize;
    if (block == FBlocks.size()) FBlocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize));
    return FBlocks[block].get() + FEnd % BlockSize;
}

void LineStore::MarkNext() {
    if (FCount % MarkEvery == 0) FMarks.push_back(FEnd);
}

void LineStore::Commit() {
    MarkNext();
    // A start beyond BlockSize - 256 moves to the next block; the cursor's FLast test makes the
    // same jump.
    FEnd = SlotStart(FEnd + HexRecordBytes(Address(FEnd)[0]));
    ++FCount;
}

void LineStore::Add(const RHexLine& line) {
    if (line.LenHex == HexRecordBytes(line.Data[0]) && line.Data[0] <= HexMaxRecordCount &&
        RecordFromBytes(line.Data.data()) == line) {
        std::copy_n(line.Data.begin(), line.LenHex, Slot());
        Commit();
        return;
    }
    if (FCount == INT32_MAX) throw std::length_error("too many lines for one list");
    MarkNext();
    // Indexes are added in ascending order, which the binary search in At relies on.
    FKept.push_back({FCount, line});
    ++FCount;
}

LineCursor LineStore::At(std::int32_t index) const {
    if (index < 0 || index > FCount)
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    LineCursor c;
    c.FStore = this;
    const std::size_t mark = static_cast<std::size_t>(index / MarkEvery);
    // From the nearest mark (or from the end, right behind a multiple of MarkEvery lines).
    c.FIndex = mark < FMarks.size() ? static_cast<std::int32_t>(mark) * MarkEvery : FCount;
    const std::uint64_t offset = mark < FMarks.size() ? FMarks[mark] : FEnd;
    c.EnterBlock(offset / BlockSize);
    if (c.FAt != nullptr) c.FAt += offset % BlockSize;
    c.FKeptPos = static_cast<std::size_t>(std::lower_bound(FKept.begin(), FKept.end(), c.FIndex,
                                                           [](const Kept& k, std::int32_t i) { return k.Index < i; }) -
                                          FKept.begin());
    c.FNextKept = c.FKeptPos < FKept.size() ? FKept[c.FKeptPos].Index : INT32_MAX;
    while (c.FIndex < index) ++c;
    return c;
}

std::size_t LineStore::BytesHeld() const noexcept {
    return FBlocks.size() * BlockSize + FBlocks.capacity() * sizeof(FBlocks[0]) +
           FMarks.capacity() * sizeof(FMarks[0]) + FKept.capacity() * sizeof(Kept);
}

}  // namespace bootload
