/*
 * Models a controller's program flash as fixed-size pages that exist once something is written to
 * them, with a null page standing for bytes of 0xFF, and its boot flash as one flat buffer. The
 * constructor fills the pages from the file if one is named; Write and Erase then change memory
 * first and the file after it. Crc and DumpTo read through Page(), so untouched parts read as
 * erased without taking memory. Both dumps share WriteWhole, which prepares a temporary file and
 * renames it into place.
 */
#include "sim/SimFlash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "protocol/FlashImage.h"
#include "protocol/FrameCodec.h"
#include "sim/FlashFile.h"

namespace bootload::sim {

namespace {
// One past the last flash address.
constexpr std::uint64_t FlashEnd = FlashBase + FlashImageSize;
// Rounds up, so an image size that is no multiple of PageSize still gets a last, partly used page.
constexpr std::size_t PageCount = (FlashImageSize + SimFlash::PageSize - 1) / SimFlash::PageSize;

// One shared page serves every unwritten index. It is handed out const because a change to it
// would show in all of them.
const SimFlash::FlashPage& ErasedPage() {
    static const SimFlash::FlashPage page = [] {
        SimFlash::FlashPage p;
        p.fill(0xFF);
        return p;
    }();
    return page;
}
}  // namespace

SimFlash::SimFlash(const std::string& file) : FPages(PageCount), FBoot(BootFlashSize, 0xFF) {
    if (file.empty()) return;
    FFile = std::make_unique<FlashFile>(file);
    // Only the pages that hold something besides 0xFF take memory.
    FlashPage page;
    for (std::size_t k = 0; k < PageCount; ++k) {
        const std::size_t bytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(PageSize, FlashImageSize - k * PageSize));
        // Refilled each round, so a short last page keeps 0xFF behind its end and can still
        // compare equal to the erased page.
        page.fill(0xFF);
        FFile->Read(k * PageSize, page.data(), bytes);
        if (page != ErasedPage()) FPages[k] = std::make_unique<FlashPage>(page);
    }
}

// Defined here because FlashFile is only forward declared in the header, and the unique_ptr needs
// the complete type to delete it.
SimFlash::~SimFlash() = default;

void SimFlash::Erase() {
    for (auto& page : FPages) page.reset();
    std::fill(FBoot.begin(), FBoot.end(), 0xFF);
    if (FFile) FFile->Erase();
}

const SimFlash::FlashPage& SimFlash::Page(std::size_t k) const noexcept {
    return FPages[k] ? *FPages[k] : ErasedPage();
}

// Subtracts instead of adding address + size, which could overflow; the test before it keeps the
// subtraction from going below zero. An empty range at FlashEnd counts as inside.
bool SimFlash::Contains(std::uint64_t address, std::uint64_t size) const noexcept {
    return address >= FlashBase && address <= FlashEnd && size <= FlashEnd - address;
}

bool SimFlash::Write(std::uint64_t address, const std::uint8_t* data, std::size_t n) {
    if (address >= BootFlashCutOff && address - BootFlashCutOff < BootFlashSize) {
        const std::uint64_t in = address - BootFlashCutOff;
        // A write that runs past the boot flash is cut there: at offset 0xFFF0, 0x20 bytes store
        // 0x10 and return false.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, BootFlashSize - in));
        std::copy_n(data, take, FBoot.begin() + static_cast<std::ptrdiff_t>(in));
        return take == n;
    }
    // Clip [address, address + n) to the flash; everything in 64 bits, so no wrap.
    const std::uint64_t from = std::max(address, FlashBase);
    const std::uint64_t to = std::min(address + n, FlashEnd);
    // Each round stops at a page border: 0x20 bytes at offset 0xFFF0 put 16 into page 0 and 16
    // into page 1. A range wholly outside has from >= to and runs no round.
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t offset = at - FlashBase;
        const std::size_t k = static_cast<std::size_t>(offset / PageSize);
        const std::size_t in = static_cast<std::size_t>(offset % PageSize);
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(PageSize - in, to - at));
        // Starts as a copy of the erased page, so the bytes around the written ones still read
        // 0xFF.
        if (!FPages[k]) FPages[k] = std::make_unique<FlashPage>(ErasedPage());
        std::copy_n(data + (at - address), take, FPages[k]->begin() + static_cast<std::ptrdiff_t>(in));
        at += take;
    }
    // The file gets the clipped range in one call, at offsets counted from FlashBase.
    if (FFile && from < to)
        FFile->Write(from - FlashBase, data + (from - address), static_cast<std::size_t>(to - from));
    return Contains(address, n);
}

std::uint16_t SimFlash::Crc(std::uint64_t address, std::uint64_t size) const {
    // Page() does not check its index, so the range must be known to be inside before the loop.
    if (!Contains(address, size)) throw std::out_of_range("CRC range outside the flash");
    std::uint16_t crc = 0;
    for (std::uint64_t at = address, end = address + size; at < end;) {
        const std::uint64_t offset = at - FlashBase;
        const std::size_t in = static_cast<std::size_t>(offset % PageSize);
        const std::uint64_t take = std::min<std::uint64_t>(PageSize - in, end - at);
        // Each page continues from the CRC of the one before, so page borders do not affect the
        // result. An empty range gives 0.
        crc = CalcCRCFrom(crc, Page(static_cast<std::size_t>(offset / PageSize)).data() + in,
                          static_cast<std::int64_t>(take));
        at += take;
    }
    return crc;
}

bool SimFlash::WriteAll(std::FILE* f) const {
    for (std::size_t k = 0; k < PageCount; ++k) {
        const std::size_t bytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(PageSize, FlashImageSize - k * PageSize));
        if (std::fwrite(Page(k).data(), 1, bytes, f) != bytes) return false;
    }
    return true;
}

void SimFlash::DumpTo(const std::string& file) const {
    WriteWhole(file, [this](std::FILE* f) { return WriteAll(f); });
}

void SimFlash::DumpBootTo(const std::string& file) const {
    WriteWhole(file, [this](std::FILE* f) { return std::fwrite(FBoot.data(), 1, FBoot.size(), f) == FBoot.size(); });
}

void SimFlash::WriteWhole(const std::string& file, const std::function<bool(std::FILE*)>& write) {
    const std::string tmp = file + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + tmp + ": " + std::strerror(errno));
    const bool written = write(f);
    // Closed even after a failed write, and its result counts, since buffered bytes may reach the
    // disk only here.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + tmp);
    }
    // std::filesystem::rename replaces an existing file on Windows too, where
    // std::rename refuses to.
    std::error_code renamed;
    // The target name changes hands only after a complete write, so a failure before this leaves
    // an existing file as it was.
    std::filesystem::rename(tmp, file, renamed);
    if (renamed) {
        const std::string why = renamed.message();
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot rename " + tmp + " to " + file + ": " + why);
    }
}

}  // namespace bootload::sim
