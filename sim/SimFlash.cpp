#include "sim/SimFlash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "protocol/FlashImage.h"
#include "protocol/FrameCodec.h"

namespace bootload::sim {

namespace {
constexpr std::uint64_t FlashEnd = FlashBase + FlashImageSize;
}

TSimFlash::TSimFlash() : FBytes(FlashImageSize, 0xFF) {}

void TSimFlash::Erase() { std::fill(FBytes.begin(), FBytes.end(), std::uint8_t{0xFF}); }

bool TSimFlash::Contains(std::uint64_t address, std::uint64_t size) const noexcept {
    return address >= FlashBase && address <= FlashEnd && size <= FlashEnd - address;
}

bool TSimFlash::Write(std::uint64_t address, const std::uint8_t* data, std::size_t n) {
    // Clip [address, address + n) to the flash; everything in 64 bits, so no wrap.
    const std::uint64_t from = std::max(address, FlashBase);
    const std::uint64_t to = std::min(address + n, FlashEnd);
    if (from < to)
        std::copy(data + (from - address), data + (to - address),
                  FBytes.begin() + static_cast<std::ptrdiff_t>(from - FlashBase));
    return Contains(address, n);
}

std::uint16_t TSimFlash::Crc(std::uint64_t address, std::uint64_t size) const {
    if (!Contains(address, size)) throw std::out_of_range("CRC range outside the flash");
    return CalcCRC(FBytes.data() + (address - FlashBase), static_cast<std::int64_t>(size));
}

void TSimFlash::DumpTo(const std::string& file) const {
    const std::string tmp = file + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + tmp + ": " + std::strerror(errno));
    const bool written = std::fwrite(FBytes.data(), 1, FBytes.size(), f) == FBytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + tmp);
    }
    // std::filesystem::rename replaces an existing file on Windows too, where
    // std::rename refuses to.
    std::error_code renamed;
    std::filesystem::rename(tmp, file, renamed);
    if (renamed) {
        const std::string why = renamed.message();
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot rename " + tmp + " to " + file + ": " + why);
    }
}

}  // namespace bootload::sim
