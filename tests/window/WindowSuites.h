// The classes of the window's tests, one per subject; WindowTestMain.cpp runs them.
#pragma once

#include <QObject>
#include <memory>
#include <vector>

namespace bootload::testing {

std::unique_ptr<QObject> NewLayoutTest();       // layout and start state
std::unique_ptr<QObject> NewTextsTest();        // texts: account label, time stamps, error boxes
std::unique_ptr<QObject> NewStatusPanesTest();  // the progress pane
std::unique_ptr<QObject> NewSessionsTest();     // sessions against the simulator
std::unique_ptr<QObject> NewFilesTest();        // files, the load dialog and drops
std::unique_ptr<QObject> NewVersionTest();      // the version resource

inline std::vector<std::unique_ptr<QObject>> WindowSuites() {
    std::vector<std::unique_ptr<QObject>> all;
    for (auto make : {NewLayoutTest, NewTextsTest, NewStatusPanesTest, NewSessionsTest, NewFilesTest, NewVersionTest})
        all.push_back(make());
    return all;
}

}  // namespace bootload::testing
