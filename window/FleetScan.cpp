#include "window/FleetScan.h"

#include <QMetaObject>
#include <QStringList>
#include <vector>

namespace bootload {

TFleetScan::~TFleetScan() {
    Stop();
    Join();
}

void TFleetScan::Join() {
    if (FThread.joinable()) FThread.join();
}

void TFleetScan::Stop() noexcept {
    if (FScanner) FScanner->Stop();
}

QString TFleetScan::Start(const QString& ranges, const TScanOptions& options) {
    if (FRunning) return QStringLiteral("a scan is running");
    Join();
    std::vector<std::string> texts;
    for (const QString& part : ranges.split(u' ', Qt::SkipEmptyParts)) texts.push_back(part.toStdString());
    if (texts.empty()) return QStringLiteral("type a range to scan: an address, A.B.C.D/N or A.B.C.D-E");
    const TAddressList list = ExpandAddressRanges(texts);
    if (!list.Error.empty()) return QString::fromStdString(list.Error);
    try {
        FScanner = std::make_unique<TScanner>(options);
    } catch (const std::exception& e) {
        return QString::fromStdString(options.LocalAddress + ": " + e.what());
    }
    FScanner->OnFound = [this](const TScanAnswer& a) {
        QMetaObject::invokeMethod(
            FContext,
            [this, address = IPv4Text(a.Address), version = a.Version] {
                if (OnFound) OnFound(address, version);
            },
            Qt::QueuedConnection);
    };
    FRunning = true;
    FThread = std::thread([this, addresses = list.Addresses] {
        const std::size_t found = FScanner->Scan(addresses).size();
        const QString text =
            QStringLiteral("%1 of %2 addresses answered").arg(found).arg(static_cast<qulonglong>(addresses.size()));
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

}  // namespace bootload
