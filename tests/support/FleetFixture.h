// The fixture of end-to-end tests that run controllers on several loopback
// addresses: a scratch folder of the test's own (removed afterwards), and a
// skip under Wine, where every loopback socket sends from 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/process/ChildProcess.h"
#include "tools/process/TestHost.h"

namespace bootload::testing {

class TFleetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (UnderWine()) GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";
        dir = std::filesystem::temp_directory_path() /
              ("bootload-test-" + ProcessTag() + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    std::filesystem::path dir;
};

}  // namespace bootload::testing
