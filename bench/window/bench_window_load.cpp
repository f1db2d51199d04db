// How long loading a firmware file keeps the window's thread busy: the
// window is shown (offscreen unless a platform is set), the file name goes
// into its field, and the load that the reload button starts (OpenFile: read
// the file, log the line, set the buttons) is timed RUNS times. Meanwhile a
// timer that wants to fire every millisecond records the longest time the
// event loop went without it: what an operator would see as a frozen window.
//
//   bench_window_load FILE [RUNS]      (RUNS defaults to 5)
//
// Prints "lines", "load_ms_runs", "load_ms_median" and "longest_stall_ms".

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "window/QtPlatform.h"
#include "window/ULoadFrm.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window_load FILE [RUNS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs < 1 || runs > 100) {
        std::fprintf(stderr, "bench_window_load: RUNS must lie in 1..100\n");
        return 2;
    }

    QApplication app(argc, argv);
    int rc = 0;
    {
        bootload::QtPlatform platform;
        bootload::ClientOptions options;
        options.LocalAddress = "127.0.0.1";
        options.LocalPort = 0;  // any free port: this measures the load only
        auto* form = new bootload::TFormBootLoad(platform, options);
        bootload::FormBootLoad = form;
        form->show();
        form->findChild<QLineEdit*>(QStringLiteral("Editfile"))->setText(file);

        QElapsedTimer sinceTick;
        qint64 longestStall = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, sinceTick.elapsed());
            sinceTick.start();
        });

        std::vector<double> ms;
        QTimer::singleShot(50, [&] {
            sinceTick.start();
            tick.start();
            for (int i = 0; i < runs; ++i) {
                QElapsedTimer t;
                t.start();
                form->OpenFile();
                ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
                QCoreApplication::processEvents();  // the loop gets its turn between loads
            }
            QTimer::singleShot(20, [&] { QCoreApplication::quit(); });
        });
        QApplication::exec();
        tick.stop();

        if (!form->HexEditer().HexOK()) {
            std::fprintf(stderr, "bench_window_load: the window did not load %s\n", argv[1]);
            rc = 1;
        }
        std::printf("lines %d\nload_ms_runs", form->HexEditer().Count());
        for (double v : ms) std::printf(" %.1f", v);
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("\nload_ms_median %.1f\nlongest_stall_ms %lld\n", sorted[(sorted.size() - 1) / 2],
                    static_cast<long long>(longestStall));
        delete form;
        bootload::FormBootLoad = nullptr;
        delete bootload::MyUDP;
        bootload::MyUDP = nullptr;
    }
    return rc;
}
