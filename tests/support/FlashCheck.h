// Whether an update left a firmware file's image in a simulated controller's
// flash: the image (and the figures a verify reports) that the file must
// leave there, and its comparison with the flash dump that bootload-sim
// writes when it stops (--flash-dump).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "protocol/FlashImage.h"

namespace bootload::testing {

struct FileImage {
    std::int32_t Lines = 0;
    std::vector<std::uint8_t> Image;  // FlashImageSize bytes, 0xFF where the file has no data
    FlashRange Range;                 // the range and CRC-16 a verify request carries
    std::uint16_t Crc2 = 0;           // CRC-16 over the raw bytes of all lines
};

// Reads a HEX file as the programs do; throws when the reader refuses it.
inline FileImage ImageOf(const std::string& file) {
    THEXEditer hex;
    FileImage f;
    if (!hex.ReadHEXfile(file, f.Lines))
        throw std::runtime_error(file + ": line " + std::to_string(f.Lines) + ": the reader refused the file");
    f.Image.resize(FlashImageSize);
    f.Range = BuildFlashImage(hex, f.Image.data());
    f.Crc2 = CalcHexCRC(hex, 0);
    return f;
}

// Empty when the flash dump holds exactly image; else what differs, for the
// failure message.
inline std::string FlashDifference(const std::string& dump, const std::vector<std::uint8_t>& image) {
    std::ifstream in(dump, std::ios::binary);
    if (!in) return "no flash dump " + dump;
    const std::vector<char> flash{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (flash.size() != image.size())
        return "flash dump " + dump + " holds " + std::to_string(flash.size()) + " bytes, the image " +
               std::to_string(image.size());
    std::size_t first = image.size();
    std::size_t count = 0;
    for (std::size_t k = 0; k < image.size(); ++k) {
        if (static_cast<std::uint8_t>(flash[k]) == image[k]) continue;
        if (count++ == 0) first = k;
    }
    if (count == 0) return {};
    const std::uint64_t at = FlashBase + first;
    char text[160];
    std::snprintf(text, sizeof text,
                  "flash differs from the image in %zu bytes, the first at 0x%08llX: 0x%02X, not 0x%02X", count,
                  static_cast<unsigned long long>(at), static_cast<std::uint8_t>(flash[first]), image[first]);
    return text;
}

}  // namespace bootload::testing
