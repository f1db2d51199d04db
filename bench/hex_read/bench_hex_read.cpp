// Reads one Intel HEX file with THEXEditer several times and prints, per run,
// the time, the throughput over the file's bytes and the peak memory that the
// read added, per record.
//
//   bench_hex_read FILE [RUNS]      (RUNS defaults to 5)
//
// Peak memory: the process's high-water mark (VmHWM) is reset before each run
// through /proc/self/clear_refs, and the growth of VmHWM over the resident set
// before the run is the run's peak. Where the reset is refused only the first
// run's figure is meaningful and later runs print "n/a".

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"

namespace {

// A "Vm...:" field of /proc/self/status in KiB, or -1.
long StatusKiB(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string key;
    const std::string want = std::string(field) + ":";
    while (f >> key) {
        if (key == want) {
            long v = -1;
            f >> v;
            return v;
        }
        f.ignore(1 << 12, '\n');
    }
    return -1;
}

bool ResetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int runs = argc == 3 ? std::atoi(argv[2]) : 5;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || runs < 1) {
        std::fprintf(stderr, "bench_hex_read: cannot read %s\n", file.c_str());
        return 2;
    }
    const double mb = static_cast<double>(st.st_size) / 1e6;
    std::printf("file %s: %.1f MB\n", file.c_str(), mb);

    std::vector<double> seconds;
    for (int run = 1; run <= runs; ++run) {
#ifdef __GLIBC__
        malloc_trim(0);  // elsewhere (Windows) the peak shows "n/a": there is no /proc
#endif
        const bool reset = ResetPeak() || run == 1;
        const long rssBefore = StatusKiB("VmRSS");

        const auto t0 = std::chrono::steady_clock::now();
        auto hex = std::make_unique<bootload::THEXEditer>();
        std::int32_t line = 0;
        const bool ok = hex->ReadHEXfile(file, line);
        const auto t1 = std::chrono::steady_clock::now();

        const long hwm = StatusKiB("VmHWM");
        const std::int32_t records = hex->Count();
        hex.reset();
        if (!ok) {
            std::fprintf(stderr, "bench_hex_read: the file was refused at line %d\n", line);
            return 1;
        }
        const double s = std::chrono::duration<double>(t1 - t0).count();
        seconds.push_back(s);
        std::printf("run %d: %.4f s  %.1f MB/s  records %d", run, s, mb / s, records);
        if (reset && hwm >= 0 && rssBefore >= 0 && records > 0)
            std::printf("  peak +%.1f MiB  %.0f bytes/record\n", static_cast<double>(hwm - rssBefore) / 1024.0,
                        static_cast<double>(hwm - rssBefore) * 1024.0 / records);
        else
            std::printf("  peak n/a\n");
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("median: %.4f s  %.1f MB/s\n", median, mb / median);
    return 0;
}
