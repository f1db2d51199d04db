#include "window/QtPlatform.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>

namespace bootload {

namespace {
constexpr std::uint32_t LongestWaitMs = 2;
}

QtPlatform::QtPlatform()
    : FQueue([this] {
          // Runs on the receiving thread: nudge the main thread through its event
          // queue. The posted call dies with this object if it never ran.
          QMetaObject::invokeMethod(
              this, [this] { FQueue.RunPending(); }, Qt::QueuedConnection);
      }) {
    FClock.start();
}

QtPlatform::~QtPlatform() = default;

std::uint32_t QtPlatform::TickCount() {
    // Truncated to 32 bits on purpose: the counter wraps like a system tick count.
    return static_cast<std::uint32_t>(FClock.elapsed());
}

void QtPlatform::Sleep(std::uint32_t ms) { QThread::msleep(ms); }

void QtPlatform::ProcessMessages() {
    QCoreApplication::processEvents();
    FQueue.RunPending();
}

void QtPlatform::WaitForWork(std::uint32_t ms) { FQueue.WaitForWork(std::min(ms, LongestWaitMs)); }

void QtPlatform::RunHandOvers() { FQueue.RunPending(); }

void QtPlatform::Synchronize(const std::function<void()>& fn) { FQueue.Synchronize(fn); }

}  // namespace bootload
