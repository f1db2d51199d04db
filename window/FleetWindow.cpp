/*
 * Lets a user list controllers, load one firmware file and update the chosen rows while the table,
 * summary and log follow the run. FModel is the shared state: typed text, hosts files and scans
 * add rows to it, UpdateAll takes addresses from it, and the callbacks of FRun and FScan write
 * progress and answers back. A run needs a loaded file (FHex with its FCheck) and at least one
 * row; it ends in RunOver, which settles the rows. UpdateButtons then brings the controls into
 * line with Running() and the scan.
 */
#include "window/FleetWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMessageBox>
#include <QMimeData>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "platform/OutputFile.h"
#include "protocol/AddressRange.h"
#include "protocol/FlashImage.h"
#include "protocol/Timing.h"
#include "update/RunChecks.h"
#include "update/Targets.h"
#include "window/FleetColumns.h"
#include "window/FleetReport.h"
#include "window/ProgressDelegate.h"

namespace bootload {

namespace {

// Gives the button an object name as well as its text, so that findChild and style sheets can
// reach it.
QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// "lines: 16389, start: 0x9D000000, size: 262144, crc: 1708, crc2: 29529", the figures `bootload info` prints,
// as the checked file's image holds them.
QString FirmwareFigures(const update::FileCheck& check) {
    const FlashRange& r = check.Range;
    QString text = QStringLiteral("lines: %1").arg(check.Load.Step.Output.Lines);
    // The start is padded to eight digits: 0x1D00 is shown as 0x00001D00. Without a range there is
    // no start, size or CRC to show.
    if (r.HasRange)
        text += QStringLiteral(", start: 0x%1, size: %2, crc: %3")
                    .arg(QString::number(static_cast<qulonglong>(r.Start), 16).toUpper().rightJustified(8, u'0'))
                    .arg(static_cast<qulonglong>(r.Size))
                    .arg(r.CRC);
    else
        text += QStringLiteral(", range: none");
    text += QStringLiteral(", crc2: %1").arg(check.Image ? check.Image->Crc2() : 0);
    if (r.FirstOutside) text += QStringLiteral(" (") + QString::fromStdString(OutsideText(r)) + u')';
    return text;
}

}  // namespace

// Creates the widgets first, then wires the run, the clock, the history and the scan to the model
// and the log. FTable and FStatus must exist before BuildList, which connects to the one and
// places the other. UpdateButtons comes last because it touches widgets made by both BuildList and
// BuildFirmware.
FleetWindow::FleetWindow(const QString& bind, QWidget* parent) : QWidget(parent), FBind(bind) {
    setObjectName(QStringLiteral("fleetWindow"));
    setWindowTitle(QStringLiteral("bootload fleet"));
    setAcceptDrops(true);
    resize(1100, 720);

    FTable = new QTableView(this);
    FTable->setObjectName(QStringLiteral("fleetTable"));
    FTable->setModel(&FModel);
    FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FTable->setItemDelegateForColumn(FleetModel::ColProgress, new ProgressDelegate(FTable));
    FTable->verticalHeader()->setDefaultSectionSize(22);
    FTable->verticalHeader()->hide();
    FTable->horizontalHeader()->setStretchLastSection(false);
    for (const FleetColumn& c : FleetColumns()) {
        // A column with no width of its own stretches over the space that the others leave.
        if (c.Width > 0)
            FTable->setColumnWidth(c.Id, c.Width);
        else
            FTable->horizontalHeader()->setSectionResizeMode(c.Id, QHeaderView::Stretch);
    }
    // Turning sorting on sorts at once by the header's current section, so the indicator is
    // cleared after this call and not before it.
    FTable->setSortingEnabled(true);
    FTable->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);  // listed order until a header is clicked
    // Both signals can change whether the list is empty, on which the hint and the tooltip of the
    // update button depend.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&FModel, signal, this, [this] { UpdateButtons(); });
    // The selection model comes from setModel, so these connections must follow it. OnSelection
    // reads the current row, which the keyboard can move without changing the selection, hence the
    // second signal.
    connect(FTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelection(); });
    connect(FTable->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { OnSelection(); });

    FSummary = new QLabel(this);
    FSummary->setObjectName(QStringLiteral("fleetSummary"));
    QFont bold = FSummary->font();
    bold.setBold(true);
    FSummary->setFont(bold);
    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("fleetStatus"));
    FStatus->setWordWrap(true);
    // A long message wraps within the panel and is cut after four lines (the
    // whole of it in the tooltip): the buttons above it never move.
    FStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With its width ignored by the layout, a long message cannot widen the panel.
    FStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Four lines and a small margin: a line spacing of 16 pixels gives 16 * 4 + 4 = 68.
    FStatus->setFixedHeight(FStatus->fontMetrics().lineSpacing() * 4 + 4);
    FHint = new QLabel(QStringLiteral("No controllers yet. Type an address or a range and press Add, scan a range "
                                      "for the controllers that wait in their bootloader, or load a hosts file; open "
                                      "or drop the firmware file; then Update all."),
                       this);
    FHint->setObjectName(QStringLiteral("fleetHint"));
    FHint->setWordWrap(true);
    FHint->setAlignment(Qt::AlignCenter);
    FHint->setStyleSheet(QStringLiteral("color: palette(dark); padding: 12px;"));
    FLog = new FleetLog(this);

    auto* center = new QVBoxLayout;
    center->addWidget(BuildFirmware());
    center->addWidget(FHint);
    // The table and the log share the spare height 3 to 2.
    center->addWidget(FTable, 3);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->addWidget(FSummary, 1);
    summaryRow->addWidget(BuildReport());
    center->addLayout(summaryRow);
    center->addWidget(FLog, 2);

    auto* top = new QHBoxLayout(this);
    top->addWidget(BuildList());
    top->addLayout(center, 1);

    // Twice a second, so that the seconds shown do not skip. UpdateAll starts the clock and
    // RunOver stops it.
    FClock.setInterval(500);
    connect(&FClock, &QTimer::timeout, this, [this] { FModel.Tick(); });
    // Each event goes to the model for the row and to the log for the text, so the two tell the
    // same story.
    FRun.OnEvent = [this](const update::Event& e) {
        FModel.Apply(e);
        FLog->Add(e);
    };
    // The summary is rebuilt with each controller's result, after Finish has put that result into
    // the model.
    FRun.OnResult = [this](const update::ControllerResult& r) {
        FModel.Finish(r);
        FSummary->setText(FModel.SummaryLine());
    };
    FRun.OnWarning = [this](const QString& text) { FLog->AddWarning(text); };
    FRun.OnFinished = [this](const QString& error, bool refused) { RunOver(error, refused); };
    FHistory = update::HistoryPlaceOf();
    FHistoryRefresh.setSingleShot(true);
    connect(&FHistoryRefresh, &QTimer::timeout, this, [this] { ShowLastFirmware(FModel, FHistory.Path); });
    // Starting a timer that is already pending restarts it. Adding 200 addresses in one loop
    // therefore leads to a single history look-up, made once control is back in the event loop.
    connect(&FModel, &QAbstractItemModel::rowsInserted, this, [this] { FHistoryRefresh.start(0); });
    FScan.OnFound = [this](const std::string& address, const std::string& version) { FModel.Add(address, version); };
    // The scan has cleared its running flag by now, so UpdateButtons enables the Scan button
    // again.
    FScan.OnFinished = [this](const QString& text) {
        Status(text);
        UpdateButtons();
        emit ScanFinished();
    };
    UpdateButtons();
}

FleetWindow::~FleetWindow() = default;

// Builds the left panel: the controller list's inputs, the settings, the run buttons and the
// status text. The settings are not watched for changes; UpdateAll and Scan read them when they
// start, so a change made during a run counts from the next one.
QWidget* FleetWindow::BuildList() {
    auto* panel = new QWidget(this);
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(0, 0, 0, 0);

    auto* add = new QGroupBox(QStringLiteral("Controllers"), panel);
    auto* addBox = new QVBoxLayout(add);
    FAddress = new QLineEdit(add);
    FAddress->setObjectName(QStringLiteral("addressEdit"));
    FAddress->setPlaceholderText(QStringLiteral("address or range"));
    auto* addButton = Button(QStringLiteral("Add"), "addButton", add);
    auto* hosts = Button(QStringLiteral("Load hosts file…"), "hostsButton", add);
    FRemove = Button(QStringLiteral("Remove"), "removeButton", add);
    auto* all = Button(QStringLiteral("Select all"), "selectAllButton", add);
    auto* failed = Button(QStringLiteral("Select failed"), "selectFailedButton", add);
    failed->setToolTip(QStringLiteral("Select the controllers that failed or were interrupted, to update them again"));
    FRange = new QLineEdit(add);
    FRange->setObjectName(QStringLiteral("rangeEdit"));
    FRange->setPlaceholderText(QStringLiteral("range to scan"));
    FScanButton = Button(QStringLiteral("Scan"), "scanButton", add);
    addBox->addWidget(FAddress);
    addBox->addWidget(addButton);
    addBox->addWidget(FRange);
    addBox->addWidget(FScanButton);
    addBox->addWidget(hosts);
    addBox->addWidget(FRemove);
    addBox->addWidget(all);
    addBox->addWidget(failed);
    box->addWidget(add);
    // Shared by the button and the Return key. A refused text stays in the field to be corrected,
    // and on success the empty result also wipes the last message from the status.
    const auto addTyped = [this] {
        const QString error = AddAddresses(FAddress->text());
        Status(error);
        if (error.isEmpty()) FAddress->clear();
    };
    connect(addButton, &QPushButton::clicked, this, addTyped);
    connect(FAddress, &QLineEdit::returnPressed, this, addTyped);
    // The Return key gets here even while the Scan button is disabled; FScan.Start then answers
    // that a scan is running and the one under way goes on.
    const auto scanTyped = [this] { Scan(FRange->text()); };
    connect(FScanButton, &QPushButton::clicked, this, scanTyped);
    connect(FRange, &QLineEdit::returnPressed, this, scanTyped);
    connect(hosts, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Hosts file"));
        // The name is empty when the dialog was cancelled, and then the status stays as it was.
        if (!file.isEmpty()) Status(LoadHosts(file));
    });
    // Removing is refused during a run, here as well as by the disabled button, since the run
    // reports on the listed rows.
    connect(FRemove, &QPushButton::clicked, this, [this] {
        if (!Running()) FModel.RemoveRows(SelectedRows());
    });
    connect(all, &QPushButton::clicked, FTable, &QTableView::selectAll);
    connect(failed, &QPushButton::clicked, this, [this] { SelectFailed(); });

    auto* settings = new QGroupBox(QStringLiteral("Settings"), panel);
    auto* form = new QFormLayout(settings);
    FParallel = new QSpinBox(settings);
    FParallel->setObjectName(QStringLiteral("parallelSpin"));
    // The range goes before the value, because a spin box clamps a new value to the range it has
    // at that moment.
    FParallel->setRange(1, update::MaxParallel);
    FParallel->setValue(32);
    FRetries = new QSpinBox(settings);
    FRetries->setObjectName(QStringLiteral("retriesSpin"));
    FRetries->setRange(0, update::MaxRetries);
    FFast = new QCheckBox(settings);
    FFast->setObjectName(QStringLiteral("fastCheck"));
    FScanTries = new QSpinBox(settings);
    FScanTries->setObjectName(QStringLiteral("scanTriesSpin"));
    FScanTries->setRange(Timing.ScanTriesLowest, Timing.ScanTriesHighest);
    FScanTries->setValue(Timing.ScanTries);
    FScanTries->setToolTip(
        QStringLiteral("Scan: ask an address that does not answer up to this many times within "
                       "its 2 s wait (1: once)"));
    form->addRow(QStringLiteral("parallel"), FParallel);
    form->addRow(QStringLiteral("retries"), FRetries);
    form->addRow(QStringLiteral("scan tries"), FScanTries);
    FSkipCurrent = new QCheckBox(settings);
    FSkipCurrent->setObjectName(QStringLiteral("skipCurrentCheck"));
    FSkipCurrent->setChecked(true);
    FSkipCurrent->setToolTip(QStringLiteral(
        "A controller whose flash already holds the file (its range in three parts cut at "
        "random and the erased rest confirmed by CRC-16, a request with a wrong CRC refused) is not erased "
        "or written, only started; never for a file with lines in the boot flash"));
    form->addRow(QStringLiteral("fast"), FFast);
    form->addRow(QStringLiteral("skip current"), FSkipCurrent);
    box->addWidget(settings);

    FUpdate = Button(QStringLiteral("Update all"), "updateButton", panel);
    // The shortcuts belong to the buttons, so they do nothing while UpdateButtons has the button
    // disabled.
    FUpdate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    FUpdate->setToolTip(QStringLiteral("Update the selected controllers, or all when none is selected (Ctrl+U)"));
    FStop = Button(QStringLiteral("Stop"), "stopButton", panel);
    FStop->setShortcut(QKeySequence(Qt::Key_Escape));
    FStop->setToolTip(QStringLiteral("No request goes out after it (Esc)"));
    box->addWidget(FUpdate);
    box->addWidget(FStop);
    box->addWidget(FStatus);
    box->addStretch(1);
    connect(FUpdate, &QPushButton::clicked, this, [this] { UpdateAll(); });
    // The button goes through AskStop; Stop itself ends a run without a question.
    connect(FStop, &QPushButton::clicked, this, [this] { AskStop(); });
    panel->setMaximumWidth(260);
    return panel;
}

QWidget* FleetWindow::BuildFirmware() {
    auto* group = new QGroupBox(QStringLiteral("Firmware"), this);
    auto* grid = new QVBoxLayout(group);
    auto* row = new QHBoxLayout;
    FFirmware = new QLineEdit(group);
    FFirmware->setObjectName(QStringLiteral("firmwareEdit"));
    // The text is set by LoadFirmware alone, so a path shown here has been through its checks.
    FFirmware->setReadOnly(true);
    FFirmware->setPlaceholderText(QStringLiteral("open or drop an Intel HEX file"));
    FOpen = Button(QStringLiteral("Open…"), "openButton", group);
    row->addWidget(FFirmware, 1);
    row->addWidget(FOpen);
    FFirmwareInfo = new QLabel(group);
    FFirmwareInfo->setObjectName(QStringLiteral("firmwareInfo"));
    FFirmwareInfo->setWordWrap(true);
    FFirmwareInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addLayout(row);
    grid->addWidget(FFirmwareInfo);
    connect(FOpen, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Firmware"), {},
                                                          QStringLiteral("Intel HEX (*.hex *.HEX);;All files (*)"));
        if (!file.isEmpty()) LoadFirmware(file);
    });
    return group;
}

QWidget* FleetWindow::BuildReport() {
    auto* panel = new QWidget(this);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    auto* csv = Button(QStringLiteral("Export CSV…"), "csvButton", panel);
    auto* json = Button(QStringLiteral("Export JSON…"), "jsonButton", panel);
    auto* failed = Button(QStringLiteral("Copy failed addresses"), "copyFailedButton", panel);
    row->addWidget(csv);
    row->addWidget(json);
    row->addWidget(failed);
    connect(csv, &QPushButton::clicked, this, [this] {
        const QString file = AskSavePath(QStringLiteral("Export CSV"), QStringLiteral("CSV (*.csv)"));
        if (!file.isEmpty()) ExportCsv(file);
    });
    connect(json, &QPushButton::clicked, this, [this] {
        const QString file = AskSavePath(QStringLiteral("Export JSON"), QStringLiteral("JSON (*.json)"));
        if (!file.isEmpty()) ExportJson(file);
    });
    connect(failed, &QPushButton::clicked, this, [this] { CopyFailed(); });
    return panel;
}

// Uses local time to the minute, so two exports of one kind within the same minute are offered the
// same name.
QString FleetWindow::DefaultExportName(const QString& suffix) {
    return QStringLiteral("fleet-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")) + u'.' +
           suffix;
}

// Takes the suffix from the filter's pattern. The test is case-sensitive: "CSV (*.csv)" matches
// through "*.csv", and a filter without it gets "json". The result is empty when the dialog is
// cancelled.
QString FleetWindow::AskSavePath(const QString& caption, const QString& filter) {
    const QString suffix = filter.contains(QStringLiteral("csv")) ? QStringLiteral("csv") : QStringLiteral("json");
    return QFileDialog::getSaveFileName(this, caption, QDir::current().filePath(DefaultExportName(suffix)), filter);
}

// Shows the text in the label and, whole, in its tooltip. An empty text clears both.
void FleetWindow::Status(const QString& text) {
    FStatusText = text;
    FStatus->setText(text);
    FStatus->setToolTip(text);
}

// Collects the matching rows into one selection and applies it in one call, so listeners hear of
// it once and not once for each row. The old selection must be cleared first, because the Select
// flag adds to what is there.
void FleetWindow::SelectFailed() {
    FTable->clearSelection();
    QItemSelection failed;
    for (int i = 0; i < FModel.rowCount(); ++i) {
        const auto state = FModel.Row(i).State;
        if (state == FleetModel::Failed || state == FleetModel::Interrupted)
            failed.select(FModel.index(i, 0), FModel.index(i, FleetModel::ColCount - 1));
    }
    FTable->selectionModel()->select(failed, QItemSelectionModel::Select);
    Status(failed.isEmpty() ? QStringLiteral("no controller failed") : QString());
}

// Counts the running rows that are in their erase or write step and asks only when there are some.
// With none, the run is stopped at once.
void FleetWindow::AskStop() {
    if (!Running()) return;
    int partWritten = 0;
    for (int i = 0; i < FModel.rowCount(); ++i) {
        const FleetModel::ControllerRow& r = FModel.Row(i);
        // The steps are compared as text, so these two words must stay the same as those the model
        // stores, or the question is no longer asked.
        if (r.State == FleetModel::Running && (r.Step == QLatin1String("erase") || r.Step == QLatin1String("write")))
            ++partWritten;
    }
    if (partWritten > 0) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("%1 controllers are erased or being written. Stopping leaves them without a "
                                       "whole application until they are updated again. Stop all the same?")
                            .arg(partWritten),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("stopBox"));
        // Both Return and Escape answer No, so a stray key leaves the run going.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) return;
    }
    // The run carries on while the box is open and may have ended by now; Stop tests Running()
    // again and then does nothing.
    Stop();
}

// Parsing has three outcomes: an error, a host name (no Span) or a span of addresses. A name
// becomes one row as typed; a span is opened up into one row for each address.
QString FleetWindow::AddAddresses(const QString& text) {
    const std::string typed = text.trimmed().toStdString();
    if (typed.empty()) return QStringLiteral("type an address, a host name or a range");
    const ParsedRange range = ParseAddressRange(typed);
    if (!range.Error.empty()) return QString::fromStdString(range.Error);
    if (!range.Span) {  // a host name, kept as typed
        if (!FModel.Add(typed)) return QStringLiteral("%1 is listed already").arg(text.trimmed());
        return {};
    }
    // Tested before the loop, so a mistyped wide block is refused whole and adds no rows.
    if (range.Span->Count() > MaxScanAddresses)
        return QStringLiteral("%1 holds more than %2 addresses").arg(text.trimmed()).arg(MaxScanAddresses);
    int added = 0;
    // The counter has 64 bits because a span may end at the highest IPv4 address, 4294967295. A
    // 32-bit counter would wrap to 0 there and the loop would not end.
    for (std::uint64_t a = range.Span->First; a <= range.Span->Last; ++a)
        added += FModel.Add(IPv4Text(static_cast<IPv4>(a))) ? 1 : 0;
    // An overlap is no error: of 10 addresses with 4 listed already, 6 are added and the result is
    // empty. The refusal comes when not one was new.
    if (added == 0) return QStringLiteral("%1 is listed already").arg(text.trimmed());
    return {};
}

// Starts a scan from the same local address and fast setting that a run uses. The outcome is both
// shown and returned, so a caller need not show it again.
QString FleetWindow::Scan(const QString& ranges) {
    ScanOptions options;
    options.LocalAddress = FBind.toStdString();
    options.Fast = FFast->isChecked();  // at the scan's default rate, as `bootload scan` sends
    options.Tries = FScanTries->value();
    QString error = FScan.Start(ranges, options);
    // Start has set the running flag before it returns, so the Scan button is disabled here at
    // once.
    UpdateButtons();
    Status(error.isEmpty() ? QStringLiteral("scanning %1").arg(ranges.trimmed()) : error);
    return error;
}

QString FleetWindow::LoadHosts(const QString& file) {
    const update::TargetList list = update::GatherTargets({}, file.toStdString());
    if (!list.Error.empty()) return QString::fromStdString(list.Error);
    // Reached only when the whole file was read without an error, so a bad file adds no rows. What
    // Add returns is not looked at: a file whose hosts are all listed already still counts as
    // loaded.
    for (const update::Target& t : list.Targets) FModel.Add(t.Given);
    return {};
}

// Reads into a new editor and takes it over only if the checks pass. FHex, FCheck and
// FFirmwarePath change together, so the file sent, its figures and the path in the reports belong
// to each other.
bool FleetWindow::LoadFirmware(const QString& file) {
    if (Running()) return false;
    auto hex = std::make_unique<THEXEditer>();
    // The checks the command line makes too: a file refused here is never sent.
    update::FileCheck check = update::LoadAndCheck(*hex, file.toStdString());
    // Returns before any member is touched, so the earlier file can still be sent. A refused file
    // gets past this point only when none was loaded.
    if (!check.Ok() && FHex) {
        // A good file stays loaded: a mistaken pick costs nothing.
        Status(QString::fromStdString(check.Refusal) + QStringLiteral("; still loaded: ") + FFirmwarePath);
        return false;
    }
    FCheck = std::move(check);
    FFirmware->setText(file);
    if (FCheck.Ok()) {
        FFirmwareInfo->setText(FirmwareFigures(FCheck));
        FHex = std::move(hex);
        FFirmwarePath = file;
    } else {
        FFirmwareInfo->setText(QString::fromStdString(FCheck.Refusal));
        // FHex stays null after a refusal, which is what keeps UpdateAll from starting.
        FHex.reset();
        FFirmwarePath.clear();
    }
    UpdateButtons();
    return FCheck.Ok();
}

// The selection model promises no order, so the rows are sorted: picking rows 5, 2 and 9 gives 2,
// 5, 9.
std::vector<int> FleetWindow::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : FTable->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Checks that a run can start, gathers the rows and their addresses, then hands both to the model
// and the run. The conditions are tested here too, because this can be called without the button.
void FleetWindow::UpdateAll() {
    if (Running()) return;
    if (!FHex) {
        Status(QStringLiteral("load the firmware file first"));
        return;
    }
    std::vector<int> rows = SelectedRows();
    // No selection means the whole list, as the button's text says.
    if (rows.empty())
        for (int i = 0; i < FModel.rowCount(); ++i) rows.push_back(i);
    if (rows.empty()) {
        Status(QStringLiteral("add the controllers first"));
        return;
    }
    std::vector<std::string> hosts;
    hosts.reserve(rows.size());
    for (const int row : rows) hosts.push_back(FModel.Row(row).Result.Address);
    // The rows are made ready before FRun.Start, so the first event finds them set up for this run
    // and not showing the last one.
    FModel.BeginRun(rows);
    FSummary->clear();
    Status(QStringLiteral("updating %1 controllers").arg(hosts.size()));
    FleetSettings settings;
    settings.Parallel = FParallel->value();
    settings.Retries = FRetries->value();
    settings.Fast = FFast->isChecked();
    settings.SkipCurrent = FSkipCurrent->isChecked();
    settings.Bind = FBind.toStdString();
    settings.History = FHistory;
    // The run is given the loaded editor itself; LoadFirmware refuses while Running() holds, so
    // the file is not swapped under it.
    FRun.Start(hosts, *FHex, FCheck, settings);
    FClock.start();
    UpdateButtons();
}

// Asks the run to stop and returns without waiting. The rows and buttons change later, when the
// run reports its end to RunOver.
void FleetWindow::Stop() {
    if (!Running()) return;
    FRun.Stop();
    Status(QStringLiteral("stopping: no request goes out any more"));
}

// Handles each end of a run. An empty error is a normal end; refused means that nothing was sent;
// any other error is a run cut short.
void FleetWindow::RunOver(const QString& error, bool refused) {
    FClock.stop();
    // Must come before the summary line, so that rows left without a result are counted in the
    // state they end in.
    FModel.SettleUnfinished();
    FSummary->setText(FModel.SummaryLine());
    // The run was given this same history place, so the rows are filled from it again.
    ShowLastFirmware(FModel, FHistory.Path);
    if (refused) FLog->AddWarning(error);
    Status(error.isEmpty() ? QString()
           : refused       ? QStringLiteral("nothing was sent: %1").arg(error)
                           : QStringLiteral("the run ended early: %1").arg(error));
    UpdateButtons();
    // Emitted last, so a listener finds the rows, the summary and the buttons in their final
    // state.
    emit RunFinished();
}

// Derives the state of the controls from Running(), FHex, the row count and the scan, and keeps
// none of its own, so it may be called at any time after the widgets exist.
void FleetWindow::UpdateButtons() {
    const bool running = Running();
    // An empty list does not disable the button: the tooltip says what to add, and UpdateAll
    // answers a press in the status.
    FUpdate->setEnabled(!running && FHex);
    // The first reason that holds is shown: a run under way, then no file, then no controllers.
    const QString why = running ? QStringLiteral("Disabled while a run is under way")
                        : !FHex ? QStringLiteral("Disabled until a firmware file is open (Open… or drop one)")
                        : FModel.rowCount() == 0
                            ? QStringLiteral("Add controllers first: an address, a range, a scan or a hosts file")
                            : QString();
    FUpdate->setToolTip(
        why.isEmpty() ? QStringLiteral("Update the selected controllers, or all when none is selected (Ctrl+U)") : why);
    FHint->setVisible(FModel.rowCount() == 0);
    FStop->setEnabled(running);
    FOpen->setEnabled(!running);
    FRemove->setEnabled(!running);
    // Depends on the scan alone, so a scan can be started while a run is going.
    FScanButton->setEnabled(!FScan.Running());
}

// The log follows the current row, not the whole selection. With no current row it is given an
// empty address.
void FleetWindow::OnSelection() {
    const QModelIndex current = FTable->selectionModel()->currentIndex();
    FLog->SetSelected(current.isValid() ? QString::fromStdString(FModel.Row(current.row()).Result.Address) : QString());
}

// A failure is shown with the file's name; a success leaves the status as it was.
bool FleetWindow::SaveFile(const QString& file, const QByteArray& bytes) {
    const std::string error = WriteOutputFile(file.toStdString(), bytes.toStdString());
    if (!error.empty()) {
        Status(QStringLiteral("%1: %2").arg(file, QString::fromStdString(error)));
        return false;
    }
    return true;
}

ReportFacts FleetWindow::Facts() const {
    // -1 stands for a file without a range, since 0 can be a real CRC.
    return ReportFactsNow(FFirmwarePath, FCheck.Range.HasRange ? FCheck.Range.CRC : -1);
}

// The CSV is text and is turned into UTF-8 here, while the JSON below is already bytes.
bool FleetWindow::ExportCsv(const QString& file) { return SaveFile(file, FleetCsv(FModel, Facts()).toUtf8()); }

bool FleetWindow::ExportJson(const QString& file) { return SaveFile(file, FleetJson(FModel, Facts())); }

// Replaces what the clipboard held without asking.
QString FleetWindow::CopyFailed() {
    QString text = FailedAddresses(FModel);
    QApplication::clipboard()->setText(text);
    return text;
}

void FleetWindow::dragEnterEvent(QDragEnterEvent* event) {
    // The drop is offered only to a window that accepted the drag here. The kind of file is not
    // looked at; LoadFirmware judges it after the drop.
    if (event->mimeData()->hasUrls() && !Running()) event->acceptProposedAction();
}

void FleetWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Tested again, because a run may have begun since the drag came in.
    if (urls.isEmpty() || Running()) return;
    // Of several files dropped together, the first is taken and the others are ignored.
    LoadFirmware(urls.front().toLocalFile());
    event->acceptProposedAction();
}

void FleetWindow::closeEvent(QCloseEvent* event) {
    FRun.Stop();  // the run and the scan end with the window (their destructors wait for them)
    // Both are told to stop before either is waited for, so they wind down side by side.
    FScan.Stop();
    QWidget::closeEvent(event);
}

}  // namespace bootload
