// The fleet window's run: the update of the listed controllers as one run
// (update/Run.h) on a thread of its own, so the window never waits. What happens is gathered
// under a lock and handed to the GUI thread on a timer, progress coalesced
// (the latest per controller), so hundreds of rows update smoothly.
#pragma once

#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/FileCheck.h"
#include "update/HistoryPath.h"
#include "update/Run.h"

namespace bootload {

struct FleetSettings {
    int Parallel = 32;
    int Retries = 0;
    bool Fast = false;
    bool SkipCurrent = true;       // a controller that holds the file already is only started
    std::string Bind = "0.0.0.0";  // local address of every client (each on a free port)
    std::int32_t Port = 6234;      // the controllers' port
    update::HistoryPlace History;  // where the run is recorded; Path empty: nowhere (Problem: why)
};

class FleetRun {
public:
    static constexpr int HandOverMs = 50;

    FleetRun();
    // Stops a run that is still going and waits for it.
    ~FleetRun();
    FleetRun(const FleetRun&) = delete;
    FleetRun& operator=(const FleetRun&) = delete;

    // Called on the GUI thread.
    std::function<void(const update::Event&)> OnEvent;
    std::function<void(const update::ControllerResult&)> OnResult;
    // Something beside the controllers went wrong (the history could not be written).
    std::function<void(const QString&)> OnWarning;
    // The run is over; error says why it ended before its controllers did
    // (empty when it ran to its end), or, refused, why it could not begin
    // as asked (update/RunChecks.h): nothing was sent.
    std::function<void(const QString& error, bool refused)> OnFinished;

    // Starts the update of hosts with the loaded and checked file (both must
    // outlive the run).
    void Start(const std::vector<std::string>& hosts, const THEXEditer& hex, const update::FileCheck& check,
               const FleetSettings& settings);
    // No request goes out after it: controllers not begun are not asked,
    // those in flight end at their exchange and are reported interrupted.
    void Stop() noexcept { FStop = true; }
    bool Running() const noexcept { return FRunning; }

private:
    // The run's events and results, from its threads, gathered for the GUI thread.
    class Gather : public update::EventSink {
    public:
        explicit Gather(FleetRun& run) : run_(run) {}
        void OnEvent(const update::Event& e) override { run_.Post(e); }
        void OnResult(const update::ControllerResult& r) override { run_.PostResult(r); }
        void OnWarning(const std::string& text) override { run_.PostWarning(text); }

    private:
        FleetRun& run_;
    };
    void Post(const update::Event& e);
    void PostResult(const update::ControllerResult& r);
    void PostWarning(const std::string& text);
    void HandOver();  // GUI thread
    void Join();

    std::thread FThread;
    std::atomic<bool> FStop{false};
    bool FRunning = false;
    update::RunRequest FRequest;
    Gather FGather{*this};
    QTimer FTimer;

    std::mutex FMutex;  // guards what follows
    std::vector<update::Event> FEvents;
    std::map<std::string, std::size_t> FProgressAt;  // controller -> its progress event in FEvents
    std::vector<update::ControllerResult> FResults;
    std::vector<std::string> FWarnings;
    bool FDone = false;
    std::string FError;
    bool FRefused = false;
};

}  // namespace bootload
