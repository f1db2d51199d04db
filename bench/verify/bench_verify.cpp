// Times the verify's local work on a HEX file: laying its data lines into the
// 10 MiB flash image and computing the CRC-16 of the covered range
// (BuildFlashImage), alone and together with reading the file.
//
//   bench_verify FILE [--runs N] [--read-runs M]
//   bench_verify FILE --once
//
// The first form reads FILE once, then times N builds of the image (default
// 10) and, for the breakdown, N CRCs of the range alone; then M times (default
// 5) the whole way from file to CRC: a fresh THEXEditer reads FILE, the image
// is built. It prints "key value" lines (times in ms): start, size, crc, then
// per run and as medians. The second form reads and builds once and prints
// start, size and crc only, for timing the whole process from outside.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "protocol/FlashImage.h"
#include "protocol/FrameCodec.h"

namespace {

using namespace bootload;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "bench_verify: %s\nusage: bench_verify FILE [--runs N] [--read-runs M] | FILE --once\n", why);
    std::exit(2);
}

std::unique_ptr<THEXEditer> Read(const std::string& file) {
    auto hex = std::make_unique<THEXEditer>();
    std::int32_t line = 0;
    if (!hex->ReadHEXfile(file, line) || !hex->HexOK()) {
        std::fprintf(stderr, "bench_verify: %s refused at line %d\n", file.c_str(), line);
        std::exit(1);
    }
    return hex;
}

void PrintRange(const FlashRange& r) {
    if (!r.HasRange) {
        std::fprintf(stderr, "bench_verify: no data line inside the flash image\n");
        std::exit(1);
    }
    std::printf("start 0x%08" PRIX64 "\nsize %" PRIu64 "\ncrc 0x%04X\n", r.Start, r.Size, static_cast<unsigned>(r.CRC));
}

void PrintSeries(const char* key, const std::vector<double>& ms) {
    std::printf("%s_runs", key);
    for (double v : ms) std::printf(" %.3f", v);
    std::printf("\n%s_median %.3f\n", key, Median(ms));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) Usage("no file");
    const std::string file = argv[1];
    int runs = 10;
    int readRuns = 5;
    bool once = false;
    for (int i = 2; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--once") {
            once = true;
            continue;
        }
        if (i + 1 >= argc) Usage(("missing value after " + k).c_str());
        const int v = std::atoi(argv[++i]);
        if (k == "--runs")
            runs = v;
        else if (k == "--read-runs")
            readRuns = v;
        else
            Usage(("unknown option " + k).c_str());
    }
    if (runs < 1 || runs > 1000 || readRuns < 1 || readRuns > 100)
        Usage("runs must lie in 1..1000, read runs in 1..100");

    std::vector<std::uint8_t> image(FlashImageSize);
    if (once) {
        const auto hex = Read(file);
        PrintRange(BuildFlashImage(*hex, image.data()));
        return 0;
    }

    const auto t0 = Clock::now();
    auto hex = Read(file);
    const auto t1 = Clock::now();
    std::printf("lines %d\nfirst_read_ms %.3f\n", hex->Count(), Ms(t1 - t0));

    FlashRange range;
    std::vector<double> build;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        range = BuildFlashImage(*hex, image.data());
        build.push_back(Ms(Clock::now() - a));
    }
    PrintRange(range);
    PrintSeries("build_ms", build);

    // The CRC share of a build: the same range of the image, nothing else.
    std::vector<double> crc;
    std::uint16_t check = 0;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        check = CalcCRC(image.data() + FlashOffset(range.Start), static_cast<std::int64_t>(range.Size));
        crc.push_back(Ms(Clock::now() - a));
    }
    if (check != range.CRC) {
        std::fprintf(stderr, "bench_verify: CRC of the range alone 0x%04X differs from the build's\n", check);
        return 1;
    }
    PrintSeries("crc_ms", crc);
    hex.reset();  // one list at a time: a 10 MiB file makes a list of some 400 MB

    std::vector<double> whole;
    for (int i = 0; i < readRuns; ++i) {
        const auto a = Clock::now();
        const auto fresh = Read(file);
        const FlashRange r = BuildFlashImage(*fresh, image.data());
        whole.push_back(Ms(Clock::now() - a));
        if (r.CRC != range.CRC) {
            std::fprintf(stderr, "bench_verify: read run %d gave CRC 0x%04X\n", i + 1, static_cast<unsigned>(r.CRC));
            return 1;
        }
    }
    PrintSeries("read_build_ms", whole);
    return 0;
}
