// The fixture of end-to-end tests that run controllers on several loopback
// addresses: a scratch folder of the test's own (removed afterwards), and a
// skip under Wine, where every loopback socket sends from 127.0.0.1.
#pragma once

#include "tests/support/TempDir.h"

namespace bootload::testing {

class FleetFixture : public TempDir {
protected:
    void SetUp() override {
        if (UnderWine()) GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";
        TempDir::SetUp();
    }
};

}  // namespace bootload::testing
