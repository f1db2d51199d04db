// The controller's program flash (FlashBase, FlashImageSize of
// protocol/FlashImage.h) and its boot flash (BootFlashSize bytes from
// BootFlashCutOff, memory only), erased (0xFF) at power-up and by the erase
// command.
// Held in pages that are made when first written and dropped by an erase, so
// that a fleet of controllers costs only what has been written to them.
// Optionally kept in a file across restarts as well (sim/FlashFile.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bootload::sim {

class FlashFile;

class SimFlash {
public:
    static constexpr std::size_t PageSize = 64 * 1024;
    static constexpr std::size_t BootFlashSize = 64 * 1024;
    using FlashPage = std::array<std::uint8_t, PageSize>;

    // file empty: the flash lives in memory only; else it is read from and
    // kept in file (created erased when missing). Throws std::runtime_error.
    explicit SimFlash(const std::string& file = {});
    ~SimFlash();
    SimFlash(const SimFlash&) = delete;
    SimFlash& operator=(const SimFlash&) = delete;

    void Erase();

    // True when [address, address + size) lies wholly inside the flash.
    bool Contains(std::uint64_t address, std::uint64_t size) const noexcept;

    // Writes the bytes of [address, address + n) that lie inside the flash
    // or the boot flash; true when all of them did.
    bool Write(std::uint64_t address, const std::uint8_t* data, std::size_t n);

    // CRC-16 of [address, address + size); the range must be inside.
    std::uint16_t Crc(std::uint64_t address, std::uint64_t size) const;

    // Writes the whole flash, raw, to FILE.tmp and renames it to FILE.
    // Throws std::runtime_error on failure.
    void DumpTo(const std::string& file) const;
    // The same for the boot flash (BootFlashSize bytes).
    void DumpBootTo(const std::string& file) const;

private:
    // The page at index k, erased bytes where none was made yet.
    const FlashPage& Page(std::size_t k) const noexcept;
    bool WriteAll(std::FILE* f) const;
    // Writes FILE.tmp with write and renames it to FILE. Throws std::runtime_error.
    static void WriteWhole(const std::string& file, const std::function<bool(std::FILE*)>& write);

    std::vector<std::unique_ptr<FlashPage>> FPages;
    std::unique_ptr<FlashFile> FFile;  // null: memory only
    std::vector<std::uint8_t> FBoot;
};

}  // namespace bootload::sim
