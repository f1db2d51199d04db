// The host services of the protocol for a Qt application: the tick count,
// sleeping, running the Qt event queue, and handing received datagrams over to
// the main (GUI) thread through Qt's event queue.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include "platform/Platform.h"

namespace bootload {

class QtPlatform : public QObject, public Platform {
public:
    // Create on the main thread, after the QApplication.
    QtPlatform();
    ~QtPlatform() override;

    std::uint32_t TickCount() override;
    void Sleep(std::uint32_t ms) override;
    // Runs all pending Qt events (queued hand-overs included) and then any
    // hand-over that is still waiting.
    void ProcessMessages() override;
    // The window waits with the 2 ms pacing, so this only waits briefly (at
    // most 2 ms, less when a hand-over comes in).
    void WaitForWork(std::uint32_t ms) override;
    void RunHandOvers() override;
    // Receiving thread: queues fn, posts a queued call to the main thread that
    // runs it, and blocks until it has run there.
    void Synchronize(const std::function<void()>& fn) override;

private:
    QElapsedTimer FClock;
    HandOverQueue FQueue;
};

}  // namespace bootload
