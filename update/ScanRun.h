// A scan: the version request to every address of a list of ranges, the one
// entry point below the front ends beside the run (update/Run.h). The
// command line's scan verb and the fleet window's Scan both describe their
// scan as a request and hear it through a sink; the ranges are read, and
// the count line worded, here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "protocol/AddressRange.h"
#include "protocol/Scanner.h"

namespace bootload::update {

struct ScanRequest {
    // The ranges as typed: addresses, host names, A.B.C.D/N, A.B.C.D-E
    // (protocol/AddressRange.h); an address of ranges that overlap is asked once.
    std::vector<std::string> Ranges;
    // Where the scan sends from, the controllers' port, how it waits; Stop is
    // the operator's stop request (the scan then returns what answered so far).
    ScanOptions Options;
    // Files the front end writes with the scan's list: one that cannot be
    // written refuses the scan, after the ranges.
    std::vector<std::string> OutputFiles;
};

// Hears a scan, on the thread that runs it.
class ScanSink {
public:
    virtual ~ScanSink() = default;
    virtual void OnFound(const ScanAnswer&) {}
    virtual void OnProgress(const ScanProgress&) {}
    // A request that could not be sent, after its last attempt (the address
    // then counts as silent).
    virtual void OnSendError(IPv4, const std::string& /*error*/) {}
};

struct ScanResult {
    // Why nothing was asked: no range, a bad range (named, and why), too many
    // addresses, an output file that cannot be written; empty when the scan went.
    std::string Refusal;
    // Why the socket could not be bound, "ADDR:PORT: why" (nothing was sent);
    // empty when it was.
    std::string BindError;
    std::vector<ScanAnswer> Answers;  // in ascending order of address
    std::size_t Scanned = 0;          // addresses to ask
    std::size_t FailedSends = 0;      // addresses that could not be asked (sending failed for good)
    std::size_t Asked = 0;            // addresses asked (or that could not be), of Scanned
    // Stopped by the operator before every address had its whole wait: the
    // list may be short.
    bool Stopped = false;
    // The count line: "7 of 32 addresses answered", with ", 2 could not be
    // asked" when the system refused some requests for good and ",
    // interrupted after 37 were asked" when stopped; empty when refused or
    // not bound.
    std::string Summary;
};

// "N of M addresses answered": the count, without what was not asked.
std::string AnsweredText(std::size_t answered, std::size_t scanned);

// Why the scan cannot go as asked (ScanResult::Refusal), found before
// anything is sent; empty when it can. Scan refuses with the same text; a
// front end may ask first, to say it at once.
std::string ScanRefusal(const ScanRequest& request);

ScanResult Scan(const ScanRequest& request, ScanSink& sink);

}  // namespace bootload::update
