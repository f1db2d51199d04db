// The image a HEX file's update must leave in a controller's flash, and the
// comparison of a simulator's flash file or dump with it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "protocol/FlashImage.h"
#include "tests/support/RunProgram.h"

namespace bootload::testing {

inline std::vector<std::uint8_t> ImageOf(const std::string& file) {
    THEXEditer hex;
    std::int32_t lines = 0;
    EXPECT_TRUE(hex.ReadHEXfile(file, lines));
    std::vector<std::uint8_t> image(FlashImageSize);
    BuildFlashImage(hex, image.data());
    return image;
}

inline bool FlashEquals(const std::string& dump, const std::vector<std::uint8_t>& image) {
    const std::string flash = ReadFileText(dump);
    return flash.size() == image.size() &&
           std::equal(image.begin(), image.end(), flash.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

}  // namespace bootload::testing
