// The fleet window's scan: the version request to every address of the
// ranges typed (as `bootload scan` asks them), on a thread of its own; each
// controller that answers is handed to the GUI thread as it is heard.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "protocol/Scanner.h"

namespace bootload {

class TFleetScan {
public:
    explicit TFleetScan(QObject* context) : FContext(context) {}
    // Stops a scan that is still going and waits for it.
    ~TFleetScan();
    TFleetScan(const TFleetScan&) = delete;
    TFleetScan& operator=(const TFleetScan&) = delete;

    // Called on the GUI thread: an answer (address, version), and the end
    // ("N of M addresses answered", or why nothing was asked).
    std::function<void(const std::string& address, const std::string& version)> OnFound;
    std::function<void(const QString& text)> OnFinished;

    // Asks every address of the ranges (addresses, host names, A.B.C.D/N,
    // A.B.C.D-E, blank-separated). Empty when the scan began; else why not (a
    // bad range, named; too many addresses; the socket).
    QString Start(const QString& ranges, const TScanOptions& options);
    void Stop() noexcept;
    bool Running() const noexcept { return FRunning; }

private:
    void Join();
    QObject* FContext;  // the GUI thread's object that the hand-overs go through
    std::thread FThread;
    std::unique_ptr<TScanner> FScanner;
    bool FRunning = false;
};

}  // namespace bootload
