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
    Join();
    std::vector<std::string> texts;
    for (const QString& part : ranges.split(u' ', Qt::SkipEmptyParts)) texts.push_back(part.toStdString());
    if (texts.empty()) return QStringLiteral("type a range to scan: an address, A.B.C.D/N or A.B.C.D-E");
    const AddressList list = ExpandAddressRanges(texts);
    if (!list.Error.empty()) return QString::fromStdString(list.Error);
    FRequest = {};
    FRequest.Addresses = list.Addresses;
    FRequest.Options = options;
    FRequest.Options.Stop = &FStop;
    FStop = false;
    FRunning = true;
    FThread = std::thread([this] {
        const update::ScanResult result = update::Scan(FRequest, FHand);
        QString text = !result.BindError.empty()
                           ? QString::fromStdString(FRequest.Options.LocalAddress + ": " + result.BindError)
                           : QStringLiteral("%1 of %2 addresses answered")
                                 .arg(result.Answers.size())
                                 .arg(static_cast<qulonglong>(result.Scanned));
        if (result.FailedSends > 0)
            text += QStringLiteral(", %1 could not be asked").arg(static_cast<qulonglong>(result.FailedSends));
        if (result.Stopped)
            text += QStringLiteral(", stopped after %1 were asked").arg(static_cast<qulonglong>(result.Asked));
        QMetaObject::invokeMethod(
            FContext,
            [this, text] {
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
