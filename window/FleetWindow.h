// The fleet window: many controllers updated from one window. An address
// list (typed, from a hosts file, or found by a scan), the firmware file,
// the settings (parallel, retries, scan tries, fast), "Update all" and "Stop", a table
// with one row per controller, the summary line, the log of every
// controller, and the report's exports.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "firmware/UAPHexEdit.h"
#include "update/FileCheck.h"
#include "update/HistoryPath.h"
#include "window/FleetHistory.h"
#include "window/FleetLog.h"
#include "window/FleetModel.h"
#include "window/FleetReport.h"
#include "window/FleetRun.h"
#include "window/FleetScan.h"

namespace bootload {

class FleetWindow : public QWidget {
    Q_OBJECT

public:
    // bind: the local address of every client (each on a free port).
    explicit FleetWindow(const QString& bind = QStringLiteral("0.0.0.0"), QWidget* parent = nullptr);
    ~FleetWindow() override;

    // Adds what the text names: an address, a host name, a range
    // (A.B.C.D-E) or a block (A.B.C.D/N). Empty when it was added; else why not.
    QString AddAddresses(const QString& text);
    // Asks every address of the ranges for its bootloader's version, as
    // `bootload scan` does, and lists those that answer with their version.
    // Empty when the scan began; else why not.
    QString Scan(const QString& ranges);
    bool Scanning() const { return FScan.Running(); }
    // Adds the addresses of a hosts file. Empty, or the error naming the file and line.
    QString LoadHosts(const QString& file);
    // Reads the firmware file with the command line's checks; false (and the
    // reason shown) when it cannot be written.
    bool LoadFirmware(const QString& file);

    // Updates the selected controllers, or every listed one when none is selected.
    void UpdateAll();
    void Stop();
    // Stop, after asking when it would leave controllers part-written
    // (erased, or in their write); what the Stop button does.
    void AskStop();
    // Selects the rows that failed or were interrupted (to update them again).
    void SelectFailed();
    bool Running() const { return FRun.Running(); }

    bool ExportCsv(const QString& file);
    bool ExportJson(const QString& file);
    // Puts the failed addresses on the clipboard (a hosts file's lines) and returns them.
    QString CopyFailed();

    const FleetModel& Model() const { return FModel; }
    QTableView* Table() const { return FTable; }
    FleetLog* Log() const { return FLog; }
    QString SummaryText() const { return FSummary->text(); }
    QString FirmwareText() const { return FFirmwareInfo->text(); }
    QString StatusText() const { return FStatusText; }
    // What the window says while its list is empty, and why Update all is disabled.
    QString HintText() const { return FHint->isVisible() ? FHint->text() : QString(); }
    // "fleet-20261216-0940.csv": the name an export offers.
    static QString DefaultExportName(const QString& suffix);

signals:
    void RunFinished();
    void ScanFinished();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildList();
    QWidget* BuildFirmware();
    QWidget* BuildReport();
    void Status(const QString& text);
    void UpdateButtons();
    std::vector<int> SelectedRows() const;
    void OnSelection();
    void RunOver(const QString& error, bool refused);
    bool SaveFile(const QString& file, const QByteArray& bytes);
    // What the exports say of the run: the loaded file, its CRC, the tool, now.
    ReportFacts Facts() const;
    QString AskSavePath(const QString& caption, const QString& filter);

    FleetModel FModel;
    FleetRun FRun;
    FleetScan FScan{this};
    QTimer FClock;                  // moves the seconds of rows in flight
    update::HistoryPlace FHistory;  // where runs are recorded (the default place)
    QTimer FHistoryRefresh;         // the last firmware of added rows, once the adding is done
    QString FBind;
    std::unique_ptr<THEXEditer> FHex;  // the loaded file (not replaced while a run reads it)
    update::FileCheck FCheck;          // its load, image and the checks made before anything is sent

    QLineEdit* FAddress = nullptr;
    QLineEdit* FRange = nullptr;
    QPushButton* FScanButton = nullptr;
    QSpinBox* FParallel = nullptr;
    QSpinBox* FRetries = nullptr;
    QCheckBox* FFast = nullptr;
    QSpinBox* FScanTries = nullptr;
    QCheckBox* FSkipCurrent = nullptr;
    QLineEdit* FFirmware = nullptr;
    QLabel* FFirmwareInfo = nullptr;
    QPushButton* FOpen = nullptr;
    QPushButton* FUpdate = nullptr;
    QPushButton* FStop = nullptr;
    QPushButton* FRemove = nullptr;
    QTableView* FTable = nullptr;
    QLabel* FSummary = nullptr;
    QLabel* FStatus = nullptr;
    QString FStatusText;
    QLabel* FHint = nullptr;
    QString FFirmwarePath;  // the loaded file's path, for the reports
    FleetLog* FLog = nullptr;
};

}  // namespace bootload
