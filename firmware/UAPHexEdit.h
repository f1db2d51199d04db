// Intel HEX reader: turns a firmware file into an ordered list of line records
// and decides whether the file is fit to be written to the controller.
//
// The reader is strict: every line must be one well-formed record (":" first,
// length agrees with its byte count, checksum right). It does not interpret
// addresses or record types; the flash image is built elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bootload {

// One line of the HEX file, held by value. Field order is part of the record's
// meaning (it mirrors the file's layout), keep it.
struct RHexLine {
    std::string Str;                       // trimmed, upper-cased line text
    std::array<std::uint8_t, 256> Data{};  // count, adr hi, adr lo, type, data..., checksum
    std::string SLen;                      // chars 2..3
    std::string SAdr;                      // chars 4..7
    std::string SType;                     // chars 8..9
    std::string SData;                     // chars 10..9+2*count
    std::string SChSum;                    // checksum text as the file gives it
    std::uint8_t LenHex = 0;               // bytes converted into Data (count + 5 when accepted)
    std::uint8_t CType = 0;                // never filled in; the type is Data[3]
    std::uint8_t Len = 0;                  // byte count, value of SLen
    std::uint8_t ChSum = 0;                // only set on the scratch copy that checks the line
};

// Raised when a character between ":" and the end of a line is not a
// hexadecimal digit. The message is the number conversion's own text, e.g.
//   ''$G1'' is not a valid integer value
// (the caller's error box adds the full stop). `Line` is the number of lines
// read before the offending one; `Text` the pair that failed, with its "$".
class EConvertError : public std::runtime_error {
public:
    EConvertError(std::string text, std::int32_t linesBefore);
    const std::string& Text() const noexcept { return FText; }
    std::int32_t LinesBefore() const noexcept { return FLinesBefore; }

private:
    std::string FText;
    std::int32_t FLinesBefore;
};

// Raised when the operating system fails to open or read the file (the file
// exists but cannot be read). Message names the file and the system's reason.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why the last ReadHEXfile returned false (for callers that want to say so).
enum class THexReadFailure {
    None,          // last read succeeded (or no read yet)
    Missing,       // no such file, or it is a folder
    BadExtension,  // extension is not .HEX in any letter case
    BadLine,       // a line was refused; Line holds its number
    TooLong,       // a ":" line longer than 511 characters (refused like BadLine)
};

namespace detail {

// Storage of the record list. A record is over 450 bytes, so a large file
// makes a list of hundreds of megabytes; such blocks come straight from the
// system, aligned for transparent huge pages, and the reader faults them in
// ahead of use (PrefaultRecords) instead of one page at a time. Small blocks
// use operator new.
void* AllocateRecords(std::size_t bytes);
void DeallocateRecords(void* p, std::size_t bytes) noexcept;
void PrefaultRecords(void* from, std::size_t bytes) noexcept;

template <class T>
struct TRecordAllocator {
    using value_type = T;
    TRecordAllocator() noexcept = default;
    template <class U>
    TRecordAllocator(const TRecordAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateRecords(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { DeallocateRecords(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const TRecordAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace detail

class THEXEditer {
public:
    THEXEditer() = default;

    // List operations used by the rest of the tool.
    void Clear();
    void Add(const RHexLine& line) { FItems.push_back(line); }
    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
    // Index outside 0..Count-1 throws std::out_of_range.
    const RHexLine& Items(std::int32_t index) const;
    const RHexLine& operator[](std::int32_t index) const { return Items(index); }
    auto begin() const noexcept { return FItems.begin(); }
    auto end() const noexcept { return FItems.end(); }

    // Reads AFileName and replaces the list with its records. True when every
    // line was an acceptable record. After the extension test Line counts the
    // lines read (the refused line's number on a refusal); the caller sets it
    // to 0 beforehand. Throws EConvertError / EInOutError (the file is always
    // closed first).
    bool ReadHEXfile(const std::string& AFileName, std::int32_t& Line);

    const std::string& HexFilePath() const noexcept { return FHexFilePath; }
    const std::string& HexFile() const noexcept { return FHexFile; }
    bool HexOK() const noexcept { return FHexOK; }
    THexReadFailure LastFailure() const noexcept { return FLastFailure; }

    // Exposed for tests; the reader's own steps.
    static std::string UpperLine(const std::string& s);
    static int HexToBytes(const std::string& str, std::array<std::uint8_t, 256>& data);
    static void SplitLine(RHexLine& rec);
    static void CalcChSum(RHexLine& rec);
    // The extension of a path: from the last "." after the last "\" or "/", dot
    // included; empty when there is none.
    static std::string ExtractFileExt(const std::string& path);

    // Longest line that fits a record: count 250 -> 2*250 + 11 characters.
    static constexpr std::size_t MaxLineLength = 511;

private:
    std::vector<RHexLine, detail::TRecordAllocator<RHexLine>> FItems;
    std::string FHexFilePath;  // declared, never set
    std::string FHexFile;
    bool FHexOK = false;
    THexReadFailure FLastFailure = THexReadFailure::None;
};

}  // namespace bootload
