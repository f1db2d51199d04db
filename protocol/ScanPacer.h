// The order and the pace of a scan's requests: which address goes out next,
// and when. Requests leave at a steady rate, counted by the clock: the scan
// looks every few milliseconds and sends what has come due since, at most
// a few milliseconds' worth at once, so a scan held up for a while does not
// catch up in one burst. The rate counts every datagram: first asks, asks
// again and sendings again alike.
//
// An address that has not answered is asked again (up to the asks given),
// a fixed time after its previous ask; an ask again that has come due goes
// out before any new address, so it keeps to its time while the rate allows.
// A request the system refused for the moment is sent again first, after a
// pause that doubles each time, and nothing else goes out meanwhile
// (whatever filled the system's buffers or its neighbour table has time to
// drain); after the last attempt the request is given up.
//
// No sockets and no clock of its own: the scanner says what the time is and
// what came of each sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <unordered_set>
#include <vector>

#include "protocol/AddressRange.h"

namespace bootload {

class ScanPacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Request {
        IPv4 Address = 0;
        int Attempt = 1;  // 1 for the first sending of this ask
        int Ask = 1;      // 1 for the first ask of the address
    };

    // What a scan asks of its pacer besides the addresses.
    struct Shape {
        int RatePerSecond = 1;       // at least 1
        std::size_t MostAtOnce = 1;  // the most requests Next hands out in one look's worth of time, however late
        int Attempts = 1;            // sendings of one ask at most, while the system refuses it for the moment
        std::chrono::milliseconds FirstPause{0};  // before the second sending (doubled for each later one)
        int Asks = 1;                             // asks of an address that does not answer
        std::chrono::milliseconds AskEvery{0};    // from one ask's sending to the next ask's
    };

    // addresses: in the order to ask them, each once.
    ScanPacer(std::vector<IPv4> addresses, const Shape& shape);

    // The next request to send at now, or none while the rate or a refusal
    // holds them back (or none is due, or none is left).
    std::optional<Request> Next(Clock::time_point now);

    // request left at now: its address is asked again later unless it answers
    // first (Answered) or this was its last ask.
    void Sent(const Request& request, Clock::time_point now);
    // The address answered: it is asked no more.
    void Answered(IPv4 address);

    // The system refused request at now for the moment: true when it is to be
    // sent again (Next hands it out first, once its pause is over), false when
    // its attempts are spent and the ask is given up.
    bool Refused(const Request& request, Clock::time_point now);

    // Every ask has been handed out for the last time.
    bool Finished() const { return !again_ && next_ == addresses_.size() && waiting_.empty(); }
    std::size_t Total() const { return addresses_.size(); }
    int Asks() const { return shape_.Asks; }
    // When Next may hand out a request again (for a wait until then).
    Clock::time_point NextDue(Clock::time_point now) const;

private:
    void Refill(Clock::time_point now);
    // Drops the asks again at the front whose address has answered.
    void DropAnswered();

    struct AskAgain {
        Clock::time_point Due;
        Request Ask;
    };

    std::vector<IPv4> addresses_;
    Shape shape_;
    std::size_t next_ = 0;                       // the next address asked for the first time
    std::optional<Request> again_;               // a refused request to send again
    std::deque<AskAgain> asksAgain_;             // in order of Due (every ask waits as long)
    std::unordered_set<IPv4> waiting_;           // addresses with an ask again in asksAgain_
    Clock::time_point holdUntil_{};              // nothing goes out before this
    double mostTokens_;                          // requests that may go out at once
    double tokens_ = 1;                          // requests due and not yet handed out
    std::optional<Clock::time_point> filledAt_;  // when tokens_ was last brought up to date
};

}  // namespace bootload
