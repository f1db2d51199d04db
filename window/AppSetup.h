// What the application entry sets up before it creates the window: names,
// title and style. Shared with the programs that drive the window in tests.
#pragma once

namespace bootload {

// Call after the QApplication (or, for --help and --version alone, the
// QCoreApplication) is constructed.
void SetUpApplication();

}  // namespace bootload
