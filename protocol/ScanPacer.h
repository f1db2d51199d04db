// The order and the pace of a scan's requests: which address goes out next,
// and when. Requests leave at a steady rate, counted by the clock: the scan
// looks every few milliseconds and sends what has come due since, at most
// a few milliseconds' worth at once, so a scan held up for a while does not
// catch up in one burst. A request the system refused for the moment is
// sent again first, after a pause that doubles each time, and nothing else
// goes out meanwhile (whatever filled the system's buffers or its neighbour
// table has time to drain); after the last attempt the address is given up.
//
// No sockets and no clock of its own: the scanner says what the time is and
// what came of each sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "protocol/AddressRange.h"

namespace bootload {

class ScanPacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Request {
        IPv4 Address = 0;
        int Attempt = 1;  // 1 for the first sending
    };

    // addresses: in the order to ask them, each once. ratePerSecond: at least
    // 1. mostAtOnce: the most requests Next hands out in one look's worth of
    // time, however late the look; attempts: sendings of one request at most;
    // firstPause: the pause before the second sending (doubled for each later one).
    ScanPacer(std::vector<IPv4> addresses, int ratePerSecond, std::size_t mostAtOnce, int attempts,
              std::chrono::milliseconds firstPause);

    // The next request to send at now, or none while the rate or a refusal
    // holds them back (or none is left).
    std::optional<Request> Next(Clock::time_point now);

    // The system refused request at now for the moment: true when it is to be
    // sent again (Next hands it out first, once its pause is over), false when
    // its attempts are spent and the address is given up.
    bool Refused(const Request& request, Clock::time_point now);

    // Every address has been handed out for the last time.
    bool Finished() const { return !again_ && next_ == addresses_.size(); }
    std::size_t Total() const { return addresses_.size(); }
    // When Next may hand out a request again (for a wait until then).
    Clock::time_point NextDue(Clock::time_point now) const;

private:
    void Refill(Clock::time_point now);

    std::vector<IPv4> addresses_;
    std::size_t next_ = 0;           // the next address asked for the first time
    std::optional<Request> again_;   // a refused request to send again
    Clock::time_point holdUntil_{};  // nothing goes out before this
    double perSecond_;
    double mostTokens_;                          // requests that may go out at once
    double tokens_ = 1;                          // requests due and not yet handed out
    std::optional<Clock::time_point> filledAt_;  // when tokens_ was last brought up to date
    int attempts_;
    std::chrono::milliseconds firstPause_;
};

}  // namespace bootload
