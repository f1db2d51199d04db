/*
 * Carries out an update on a worker thread and brings its reports to the GUI thread. Start fills
 * FRequest and launches the thread, whose events, results and warnings collect under FMutex
 * through the Post methods. On each tick of FTimer, HandOver takes the collected lists and passes
 * them to the callbacks. Once it sees FDone, it stops the timer, joins the thread and calls
 * OnFinished.
 */
#include "window/FleetRun.h"

#include "update/Targets.h"

namespace bootload {

FleetRun::FleetRun() {
    FTimer.setInterval(HandOverMs);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { HandOver(); });
}

FleetRun::~FleetRun() {
    // Stop comes first, or Join would wait for the whole run.
    Stop();
    Join();
}

void FleetRun::Join() {
    if (FThread.joinable()) FThread.join();
}

void FleetRun::Start(const std::vector<std::string>& hosts, const THEXEditer& hex, const update::FileCheck& check,
                     const FleetSettings& settings) {
    // Assigning to a thread that is still joinable would terminate the program. After the join no
    // worker is left, so the members below can be reset without the lock.
    Join();
    FStop = false;
    FDone = false;
    FRunning = true;
    FRequest = {};
    // A row whose name does not resolve, or that reaches a controller an
    // earlier row reaches, fails alone; names are looked up on the run's
    // thread, off the window's.
    FRequest.Targets = update::TargetsOf(hosts);
    FRequest.WhenUnresolved = update::Unresolved::FailIt;
    FRequest.Steps = update::UpdateSteps;
    FRequest.Hex = &hex;
    FRequest.Check = &check;
    FRequest.Port = settings.Port;
    FRequest.Client.LocalAddress = settings.Bind;
    FRequest.Client.LocalPort = 0;  // every client its own free port
    FRequest.Client.Fast = settings.Fast;
    FRequest.Client.Stop = &FStop;
    FRequest.Retries = settings.Retries;
    FRequest.SkipCurrent = settings.SkipCurrent;
    FRequest.Parallel = settings.Parallel;
    FRequest.History = {settings.History.Path, "update", BOOTLOAD_FILE_VERSION, settings.History.Problem};
    FError.clear();
    FTimer.start();
    const auto end = [this](std::string error, bool refused) {
        const std::lock_guard lock(FMutex);
        FError = std::move(error);
        FRefused = refused;
        // Set under one lock with the error, so HandOver cannot see the end without its reason.
        FDone = true;
    };
    try {
        FThread = std::thread([this, end] {
            // Whatever leaves the run ends the run, not the window.
            try {
                const update::RunResult result = update::Run(FRequest, FGather);
                end(result.Refusal, !result.Refusal.empty());
            } catch (const std::exception& e) {
                end(e.what(), false);
            } catch (...) {
                end("unexpected error", false);
            }
        });
    } catch (const std::exception& e) {
        // The timer is running already, so this failure too reaches OnFinished through HandOver,
        // not from inside Start.
        end(std::string("no thread for the run: ") + e.what(), false);
    }
}

void FleetRun::Post(const update::Event& e) {
    const std::lock_guard lock(FMutex);
    if (e.Kind == update::Event::Progress) {
        // Notes the place the event is about to take: with 5 events waiting it is 5, and the
        // controller's next progress overwrites that one.
        const auto [it, fresh] = FProgressAt.try_emplace(e.Controller, FEvents.size());
        if (!fresh) {
            FEvents[it->second] = e;  // only the latest counts
            return;
        }
    }
    FEvents.push_back(e);
}

void FleetRun::PostResult(const update::ControllerResult& r) {
    const std::lock_guard lock(FMutex);
    FResults.push_back(r);
}

void FleetRun::PostWarning(const std::string& text) {
    const std::lock_guard lock(FMutex);
    FWarnings.push_back(text);
}

void FleetRun::HandOver() {
    std::vector<update::Event> events;
    std::vector<update::ControllerResult> results;
    std::vector<std::string> warnings;
    bool done = false;
    QString error;
    bool refused = false;
    {
        const std::lock_guard lock(FMutex);
        // Swapping keeps the lock short; the callbacks run without it and do not hold up the
        // worker.
        events.swap(FEvents);
        results.swap(FResults);
        warnings.swap(FWarnings);
        // These places belong to the list just taken and mean nothing in the new, empty one.
        FProgressAt.clear();
        done = FDone;
        error = QString::fromStdString(FError);
        refused = FRefused;
    }
    for (const update::Event& e : events)
        if (OnEvent) OnEvent(e);
    for (const update::ControllerResult& r : results)
        if (OnResult) OnResult(r);
    for (const std::string& text : warnings)
        if (OnWarning) OnWarning(QString::fromStdString(text));
    // done was read together with the lists, so what was posted before the end has been handed out
    // by now.
    if (!done) return;
    FTimer.stop();
    Join();
    // Cleared before the callback, which therefore finds the run over.
    FRunning = false;
    if (OnFinished) OnFinished(error, refused);
}

}  // namespace bootload
