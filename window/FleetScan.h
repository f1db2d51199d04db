// The fleet window's scan: the scan of the ranges typed (update/ScanRun.h, as
// `bootload scan` asks them) on a thread of its own; each controller that
// answers is handed to the GUI thread as it is heard.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "protocol/Scanner.h"
#include "update/ScanRun.h"

namespace bootload {

class FleetScan {
public:
    explicit FleetScan(QObject* context) : FContext(context) {}
    // Stops a scan that is still going and waits for it.
    ~FleetScan();
    FleetScan(const FleetScan&) = delete;
    FleetScan& operator=(const FleetScan&) = delete;

    // Called on the GUI thread: an answer (address, version), and the end
    // (the scan's count line, update::ScanResult::Summary; or why nothing
    // was asked: a bad range, named, too many addresses, the socket). The
    // scan sends at the options' rate and asks as often (the defaults unless set).
    std::function<void(const std::string& address, const std::string& version)> OnFound;
    std::function<void(const QString& text)> OnFinished;

    // Asks every address of the ranges (addresses, host names, A.B.C.D/N,
    // A.B.C.D-E, blank-separated). Empty when the scan began; else why not
    // (none typed, a bad range, named, too many addresses: update::ScanRefusal).
    QString Start(const QString& ranges, const ScanOptions& options);
    void Stop() noexcept { FStop = true; }
    bool Running() const noexcept { return FRunning; }

private:
    void Join();
    QObject* FContext;  // the GUI thread's object that the hand-overs go through
    std::thread FThread;
    // Hands each answer to the GUI thread.
    class Hand : public update::ScanSink {
    public:
        explicit Hand(FleetScan& scan) : scan_(scan) {}
        void OnFound(const ScanAnswer& a) override;

    private:
        FleetScan& scan_;
    };
    update::ScanRequest FRequest;
    Hand FHand{*this};
    std::atomic<bool> FStop{false};
    bool FRunning = false;
};

}  // namespace bootload
