/*
 * Carries out a scan from request to count line. The ranges become a list of addresses, a Scanner
 * is built for them, and its callbacks pass what they hear to the sink while keeping the counts in
 * the result. A refusal or a failed Scanner ends it early with its own text and no summary. The
 * summary is worded last, since it reads the answers, the failed sends and the stop.
 */
#include "update/ScanRun.h"

#include <memory>

#include "platform/TimerResolution.h"
#include "protocol/Timing.h"
#include "update/RunChecks.h"

namespace bootload::update {

namespace {

// The addresses of the request's ranges, or why there are none to ask.
AddressList AddressesToAsk(const ScanRequest& request) {
    if (request.Ranges.empty()) return {{}, "scan needs the addresses to ask: RANGE... or --hosts FILE"};
    AddressList list = ExpandAddressRanges(request.Ranges);
    // A range error wins; the output files are looked at only when the ranges are good.
    if (list.Error.empty()) list.Error = OutputFilesRefusal(request.OutputFiles);
    return list;
}

std::string SummaryText(const ScanResult& result) {
    std::string text = AnsweredText(result.Answers.size(), result.Scanned);
    if (result.FailedSends > 0) text += ", " + std::to_string(result.FailedSends) + " could not be asked";
    if (result.Stopped) text += ", interrupted after " + std::to_string(result.Asked) + " were asked";
    return text;
}

}  // namespace

std::string AnsweredText(std::size_t answered, std::size_t scanned) {
    return std::to_string(answered) + " of " + std::to_string(scanned) + " addresses answered";
}

std::string ScanRefusal(const ScanRequest& request) { return AddressesToAsk(request).Error; }

ScanResult Scan(const ScanRequest& request, ScanSink& sink) {
    ScanResult result;
    const AddressList list = AddressesToAsk(request);
    result.Refusal = list.Error;
    if (!result.Refusal.empty()) return result;
    result.Scanned = list.Addresses.size();
    std::unique_ptr<Scanner> scanner;
    try {
        // A throw here becomes BindError; Scanned is already set by then, while the answers stay
        // empty.
        scanner = std::make_unique<Scanner>(request.Options);
    } catch (const std::exception& e) {
        result.BindError =
            request.Options.LocalAddress + ":" + std::to_string(request.Options.LocalPort) + ": " + e.what();
        return result;
    }
    // The callbacks hold references to the sink and to this function's result, so they must be set
    // before Scan and not outlive this call.
    scanner->OnFound = [&sink](const ScanAnswer& a) { sink.OnFound(a); };
    scanner->OnProgress = [&](const ScanProgress& p) {
        // Keeps the latest count, which the summary quotes if the scan is stopped.
        result.Asked = p.Asked;
        sink.OnProgress(p);
    };
    scanner->OnSendError = [&](IPv4 address, const std::string& error) {
        ++result.FailedSends;
        sink.OnSendError(address, error);
    };
    // The scan's waits for answers end on time, on Windows too (see Run).
    const TimerResolution timer(Timing.TimerResolutionMs);
    result.Answers = scanner->Scan(list.Addresses);
    result.Stopped = scanner->Stopped();
    result.Summary = SummaryText(result);
    return result;
}

}  // namespace bootload::update
