// The device list's once-a-second rebuild on the UI thread with 250 testers: CRelayListDlg::
// RefreshList on the dialog as the operator sees it (shown), alone and with the repaint that
// follows. Budget 16 ms (one frame at 60 Hz; the aim is 5 ms). Baseline: the least a rebuild must
// do, a plain QTableWidget of the same rows whose cells are compared and set from a copy of the
// table. Two cases: nothing changed since the last second, and every tester's status changed.
// Timing is CPU time of the UI thread, the offscreen platform's painting included.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "BenchEngine.h"
#include "BenchRatio.h"
#include "app/CTolvarControlApp.h"
#include "common/OperatorNotice.h"
#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CRelayListDlg.h"

namespace {

using namespace benchengine;

constexpr int kCrowd = 250;
constexpr int kColumns = 8;

void FlipStatuses(CEngine& engine) {
    engine.Tables().ChangeEachTester(
        [](CRelayDevice& device) { device.m_nStatus = device.m_nStatus ? 0 : 1; });
}

// The bare rebuild: one copy of the table, eight texts a row compared and set where they differ.
void BareRebuild(QTableWidget& table, CEngine& engine) {
    const std::vector<CRelayDevice> testers = engine.Tables().CopyTesterTable();
    table.setRowCount(static_cast<int>(testers.size()));
    int row = 0;
    for (const CRelayDevice& record : testers) {
        const QString texts[kColumns] = {QString::number(row + 1),
                                         QString::fromStdString(record.m_strName),
                                         QString::fromStdString(record.m_strIP),
                                         QString::fromStdString(record.m_strModel),
                                         QString::fromStdString(record.m_strSN),
                                         QString::fromStdString(record.m_strMac),
                                         record.m_nStatus == 1 ? "Online" : "Equipment idle",
                                         QString()};
        for (int column = 0; column < kColumns; ++column) {
            QTableWidgetItem* cell = table.item(row, column);
            if (!cell)
                table.setItem(row, column, new QTableWidgetItem(texts[column]));
            else if (cell->text() != texts[column])
                cell->setText(texts[column]);
        }
        ++row;
    }
}

// Times one rebuild per iteration. bChanged: every tester's status flips between rebuilds.
// bPaint: the events that follow (the repaint of the shown window, deferred deletions) are
// processed inside the timing.
void TimeRebuilds(benchmark::State& state, CBenchSetup& setup, bool bChanged, bool bPaint,
                  const std::function<void()>& rebuild) {
    for (auto _ : state) {
        if (bChanged) {
            state.PauseTiming();
            FlipStatuses(setup.Engine());
            state.ResumeTiming();
        }
        rebuild();
        if (bPaint)
            QApplication::processEvents();
    }
}

void RunRefreshList(benchmark::State& state, bool bChanged, bool bPaint) {
    CBenchSetup setup;
    setup.AddTesters(kCrowd);
    // The rebuild tells the operator nothing.
    class CQuietNotice : public IOperatorNotice {
    public:
        void Tell(const std::string&) override {}
    } notice;
    CRelayListDlg dialog(setup.Engine(), setup.Engine().RunState(), notice);
    dialog.RefreshList(true);
    QApplication::processEvents();
    TimeRebuilds(state, setup, bChanged, bPaint, [&] { dialog.RefreshList(false); });
    state.counters["rows"] = dialog.List()->rowCount();
}

// bToggle: the rebuild runs between setUpdatesEnabled(false) and (true), as RefreshList's does;
// enabling updates again repaints the whole visible table, changed or not.
void RunBare(benchmark::State& state, bool bChanged, bool bPaint, bool bToggle = false) {
    CBenchSetup setup;
    setup.AddTesters(kCrowd);
    QTableWidget table(0, kColumns);
    table.resize(740, 330);
    BareRebuild(table, setup.Engine());
    table.show();
    QApplication::processEvents();
    TimeRebuilds(state, setup, bChanged, bPaint, [&] {
        if (bToggle)
            table.setUpdatesEnabled(false);
        BareRebuild(table, setup.Engine());
        if (bToggle)
            table.setUpdatesEnabled(true);
    });
    state.counters["rows"] = table.rowCount();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    struct CCase {
        const char* name;
        bool bChanged, bPaint;
    } cases[] = {{"Unchanged", false, false},
                 {"Unchanged+Paint", false, true},
                 {"AllChanged", true, false},
                 {"AllChanged+Paint", true, true}};
    for (const CCase& c : cases) {
        const std::string subject = std::string("RefreshList/250/") + c.name;
        const std::string baseline = std::string("BareTable/250/") + c.name;
        const bool bChanged = c.bChanged, bPaint = c.bPaint;
        benchmark::RegisterBenchmark(subject.c_str(), [=](benchmark::State& s) {
            RunRefreshList(s, bChanged, bPaint);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(baseline.c_str(), [=](benchmark::State& s) {
            RunBare(s, bChanged, bPaint);
        })->Unit(benchmark::kMicrosecond);
        benchratio::Compare(subject, baseline, 0);
        benchratio::Budget(subject, 16e6);  // one frame at 60 Hz
        benchratio::Budget(subject, 5e6);   // the aim
    }
    // Where the unchanged list's repaint comes from: the bare rebuild with the same toggle.
    benchmark::RegisterBenchmark("BareTableToggled/250/Unchanged+Paint", [](benchmark::State& s) {
        RunBare(s, false, true, true);
    })->Unit(benchmark::kMicrosecond);
    benchratio::Compare("BareTableToggled/250/Unchanged+Paint", "BareTable/250/Unchanged+Paint", 0);
    return benchratio::RunWithRatios(argc, argv);
}
