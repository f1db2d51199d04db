// Intel HEX reader: turns a firmware file into an ordered list of line records
// and decides whether the file is fit to be written to the controller.
//
// The reader is strict: every line must be one well-formed record (":" first,
// length agrees with its byte count, checksum right). It does not interpret
// addresses or record types; the flash image is built elsewhere.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "firmware/HexErrors.h"
#include "firmware/HexLine.h"
#include "firmware/HexRecord.h"
#include "firmware/LineStore.h"
#include "platform/LineReader.h"

namespace bootload {

class THEXEditer {
public:
    // Walks the records in list order; each one is built when it is read.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RHexLine;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RHexLine;

        const_iterator() = default;
        explicit const_iterator(LineCursor at) : FAt(at) {}
        RHexLine operator*() const { return FAt.Record(); }
        const_iterator& operator++() {
            ++FAt;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++FAt;
            return before;
        }
        bool operator==(const const_iterator& other) const noexcept { return FAt.Index() == other.FAt.Index(); }

    private:
        LineCursor FAt;
    };

    THEXEditer() = default;

    // List operations used by the rest of the tool.
    void Clear() noexcept { FLines.Clear(); }
    void Add(const RHexLine& line) { FLines.Add(line); }
    std::int32_t Count() const noexcept { return FLines.Count(); }
    // A copy of record index; an index outside 0..Count-1 throws std::out_of_range.
    RHexLine Items(std::int32_t index) const;
    RHexLine operator[](std::int32_t index) const { return Items(index); }
    const_iterator begin() const { return const_iterator(FLines.At(0)); }
    const_iterator end() const { return const_iterator(FLines.At(Count())); }

    // The raw bytes of the lines from index on (0..Count), without building
    // records: what the write, the verify and the image build read.
    LineCursor LinesFrom(std::int32_t index) const { return FLines.At(index); }

    // Reads AFileName and replaces the list with its records, in one pass
    // over the file (a pipe reads like a regular file). True when every line
    // was an acceptable record. After the extension test Line counts the
    // lines read (the refused line's number on a refusal); the caller sets it
    // to 0 beforehand. Throws ConvertError / FileReadError (the file is always
    // closed first).
    bool ReadHEXfile(const std::string& AFileName, std::int32_t& Line);

    // While set, every byte ReadHEXfile reads passes through tap, once and in
    // order; after a read that reached the end of the text, the bytes behind
    // a Ctrl-Z too, so that the tap has heard the whole file (see LineReader).
    void SetReadTap(ReadTap tap) { FReadTap = std::move(tap); }

    const std::string& HexFilePath() const noexcept { return FHexFilePath; }
    const std::string& HexFile() const noexcept { return FHexFile; }
    bool HexOK() const noexcept { return FHexOK; }
    HexReadFailure LastFailure() const noexcept { return FLastFailure; }

    // The extension of a path: from the last "." after the last "\" or "/", dot
    // included; empty when there is none.
    static std::string ExtractFileExt(const std::string& path);

    // Longest line that fits a record (511 characters).
    static constexpr std::size_t MaxLineLength = HexMaxLineLength;

private:
    // Tests reach the reader's own steps and its storage through this.
    friend struct HexReaderSeam;

    // The reader's steps, in the order it takes them on a line that is not
    // a plain record (see ReadHEXfile).
    static std::string UpperLine(const std::string& s);
    static int HexToBytes(const std::string& str, std::array<std::uint8_t, 256>& data);
    static void SplitLine(RHexLine& rec);
    // Cuts and checks one line by those steps; appends its record and counts
    // it in Line when it is accepted. False when it is refused.
    bool TakeLine(std::string_view raw, std::int32_t& Line);

    LineStore FLines;
    RHexLine FScratch;         // the record of the line being checked
    std::string FHexFilePath;  // declared, never set
    std::string FHexFile;
    bool FHexOK = false;
    HexReadFailure FLastFailure = HexReadFailure::None;
    ReadTap FReadTap;
};

}  // namespace bootload
