#include "window/FleetRun.h"

#include "update/Fleet.h"
#include "update/Sequence.h"
#include "update/Targets.h"

namespace bootload {

TFleetRun::TFleetRun() {
    FTimer.setInterval(HandOverMs);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { HandOver(); });
}

TFleetRun::~TFleetRun() {
    Stop();
    Join();
}

void TFleetRun::Join() {
    if (FThread.joinable()) FThread.join();
}

void TFleetRun::Start(const std::vector<std::string>& hosts, const THEXEditer& hex, const update::TFileCheck& check,
                      const TFleetSettings& settings) {
    Join();
    FStop = false;
    FDone = false;
    FRunning = true;
    FPlan = {};
    FPlan.Steps = update::UpdateSteps;
    FPlan.Port = settings.Port;
    FPlan.Client.LocalAddress = settings.Bind;
    FPlan.Client.LocalPort = 0;  // every client its own free port
    FPlan.Client.Fast = settings.Fast;
    FPlan.Client.ReceiveThread = false;  // each controller's answers are read on its worker thread
    FPlan.Hex = &hex;
    FPlan.Load = &check.Load;
    FPlan.Image = check.Image;  // made once by the check, shared by every verify
    FPlan.Retries = settings.Retries;
    FPlan.Emit = [this](const update::TEvent& e) { Post(e); };
    FPlan.Client.Stop = &FStop;  // the clients and the sequence stop on the same flag
    FTimer.start();
    FThread = std::thread([this, hosts, fleet = update::FleetOptions(settings.Parallel, FPlan.Client)] {
        // Names are looked up here, off the window's thread, once each: the
        // clients send to the address. A row whose name does not resolve, or
        // that reaches a controller an earlier row reaches, fails alone.
        std::vector<update::TTarget> targets;
        targets.reserve(hosts.size());
        for (const std::string& host : hosts) targets.push_back({.Given = host, .Where = host, .Address = {}});
        const std::vector<std::string> refused = update::CheckTargets(targets);
        std::map<std::string, std::size_t> row;
        for (std::size_t i = 0; i < hosts.size(); ++i) row.emplace(hosts[i], i);
        update::RunFleet(hosts, fleet, [&](const std::string& host, IPlatform& platform) {
            const std::size_t i = row.at(host);
            update::TControllerResult r;
            if (FStop)
                r = update::NotBegun(host);
            else if (!refused[i].empty())
                r = update::Refused(host, refused[i]);
            else
                r = update::RunController(
                    FPlan, platform, host, [](const std::string&) {}, targets[i].Address);  // r says why
            PostResult(r);
            return r;
        });
        const std::lock_guard lock(FMutex);
        FDone = true;
    });
}

void TFleetRun::Post(const update::TEvent& e) {
    const std::lock_guard lock(FMutex);
    if (e.Kind == update::TEvent::Progress) {
        const auto [it, fresh] = FProgressAt.try_emplace(e.Controller, FEvents.size());
        if (!fresh) {
            FEvents[it->second] = e;  // only the latest counts
            return;
        }
    }
    FEvents.push_back(e);
}

void TFleetRun::PostResult(const update::TControllerResult& r) {
    const std::lock_guard lock(FMutex);
    FResults.push_back(r);
}

void TFleetRun::HandOver() {
    std::vector<update::TEvent> events;
    std::vector<update::TControllerResult> results;
    bool done = false;
    {
        const std::lock_guard lock(FMutex);
        events.swap(FEvents);
        results.swap(FResults);
        FProgressAt.clear();
        done = FDone;
    }
    for (const update::TEvent& e : events)
        if (OnEvent) OnEvent(e);
    for (const update::TControllerResult& r : results)
        if (OnResult) OnResult(r);
    if (!done) return;
    FTimer.stop();
    Join();
    FRunning = false;
    if (OnFinished) OnFinished();
}

}  // namespace bootload
