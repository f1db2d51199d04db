/*
 * Runs one address scan at a time on a worker thread and hands what it hears to the thread of
 * FContext. Start checks the request before launching the thread; answers and the closing text are
 * then posted as queued calls. FRunning falls back to false in the last of these calls, while the
 * atomic FStop carries the wish to stop to the scan.
 */
#include "window/FleetScan.h"

#include <QMetaObject>
#include <QStringList>
#include <vector>

namespace bootload {

FleetScan::~FleetScan() {
    Stop();
    Join();
}

void FleetScan::Join() {
    if (FThread.joinable()) FThread.join();
}

QString FleetScan::Start(const QString& ranges, const ScanOptions& options) {
    if (FRunning) return QStringLiteral("a scan is running");
    // A thread that has finished is still joinable, and assigning over a joinable std::thread ends
    // the program.
    Join();
    std::vector<std::string> texts;
    for (const QString& part : ranges.split(u' ', Qt::SkipEmptyParts)) texts.push_back(part.toStdString());
    if (texts.empty()) return QStringLiteral("type a range to scan: an address, A.B.C.D/N or A.B.C.D-E");
    FRequest = {};
    FRequest.Ranges = std::move(texts);
    if (const std::string refusal = update::ScanRefusal(FRequest); !refusal.empty())
        return QString::fromStdString(refusal);
    FRequest.Options = options;
    FRequest.Options.Stop = &FStop;
    FStop = false;
    FRunning = true;
    FThread = std::thread([this] {
        const update::ScanResult result = update::Scan(FRequest, FHand);
        const QString text = QString::fromStdString(!result.Refusal.empty()     ? result.Refusal
                                                    : !result.BindError.empty() ? result.BindError
                                                                                : result.Summary);
        QMetaObject::invokeMethod(
            FContext,
            [this, text] {
                // Cleared before the callback, so that OnFinished already sees Running() as false.
                FRunning = false;
                if (OnFinished) OnFinished(text);
            },
            Qt::QueuedConnection);
    });
    return {};
}

void FleetScan::Hand::OnFound(const ScanAnswer& a) {
    QMetaObject::invokeMethod(
        scan_.FContext,
        [&scan = scan_, address = IPv4Text(a.Address), version = a.Version] {
            if (scan.OnFound) scan.OnFound(address, version);
        },
        Qt::QueuedConnection);
}

}  // namespace bootload
