// A scan: the version request to every address of a list of ranges, the one
// entry point below the front ends beside the run (update/Run.h). The
// command line's scan verb and the fleet window's Scan both describe their
// scan as a request and hear it through a sink.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "protocol/AddressRange.h"
#include "protocol/Scanner.h"

namespace bootload::update {

struct ScanRequest {
    // The addresses to ask, read from the ranges typed (ExpandAddressRanges).
    std::vector<IPv4> Addresses;
    // Where the scan sends from, the controllers' port, how it waits; Stop is
    // the operator's stop request (the scan then returns what answered so far).
    ScanOptions Options;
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
    std::string BindError;            // why the socket could not be bound (nothing was sent); empty when it was
    std::vector<ScanAnswer> Answers;  // in ascending order of address
    std::size_t Scanned = 0;          // addresses to ask
    std::size_t FailedSends = 0;      // addresses that could not be asked (sending failed for good)
    std::size_t Asked = 0;            // addresses asked (or that could not be), of Scanned
    // Stopped by the operator before every address had its whole wait: the
    // list may be short.
    bool Stopped = false;
};

ScanResult Scan(const ScanRequest& request, ScanSink& sink);

}  // namespace bootload::update
