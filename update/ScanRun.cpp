#include "update/ScanRun.h"

#include <memory>

#include "platform/TimerResolution.h"
#include "protocol/Timing.h"

namespace bootload::update {

ScanResult Scan(const ScanRequest& request, ScanSink& sink) {
    ScanResult result;
    result.Scanned = request.Addresses.size();
    std::unique_ptr<Scanner> scanner;
    try {
        scanner = std::make_unique<Scanner>(request.Options);
    } catch (const std::exception& e) {
        result.BindError = e.what();
        return result;
    }
    scanner->OnFound = [&sink](const ScanAnswer& a) { sink.OnFound(a); };
    scanner->OnProgress = [&](const ScanProgress& p) {
        result.Asked = p.Asked;
        sink.OnProgress(p);
    };
    scanner->OnSendError = [&](IPv4 address, const std::string& error) {
        ++result.FailedSends;
        sink.OnSendError(address, error);
    };
    // The scan's waits for answers end on time, on Windows too (see Run).
    const TimerResolution timer(Timing.TimerResolutionMs);
    result.Answers = scanner->Scan(request.Addresses);
    result.Stopped = scanner->Stopped();
    return result;
}

}  // namespace bootload::update
