// Finding the new files of a watched folder: a tree of 20,000 files in 100
// sub-folders whose state file records all but one of them. Ours lists the
// tree, reads the state file and compares; the reference is a python3 walk
// that stats the same files, builds and sorts the same lines and compares
// them with the same state file.
#include "app/tmDBTimersUnit.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

const int kFolders = kw::bench::sized(100, 4);
const int kFilesPerFolder = kw::bench::sized(200, 20);
const int kRounds = kw::bench::sized(5, 1);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.filePath("tree");
    for (int d = 0; d < kFolders; ++d) {
        const QString folder = root + QStringLiteral("/folder%1").arg(d, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            QFile file(folder + QStringLiteral("/price_%1.txt").arg(f, 4, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(64 + f % 100, 'x'));
        }
    }
    const QString state = dir.filePath("state.ini");
    WriteScanState(state, ListScanStateLines(root));
    // One file arrives after the state was written.
    {
        QFile file(root + QStringLiteral("/folder%1/new.txt").arg(kFolders / 2, 3, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write("new");
    }

    double ours = 0;
    int taken = 0;
    for (int r = 0; r < kRounds; ++r) {
        const double t = kw::bench::secondsOf([&] {
            const TNewFiles found =
                FindNewFiles(ListScanStateLines(root), ReadScanState(state), [](const QString &) { return true; });
            taken = int(found.Taken.size());
        });
        ours = r == 0 ? t : std::min(ours, t);
    }
    std::printf("ours: %d new file(s) found\n", taken);

    const QString code = QStringLiteral(
                             "import os\n"
                             "ROOT = %1\n"
                             "STATE = %2\n"
                             "def work():\n"
                             "    lines = []\n"
                             "    for top, dirs, files in os.walk(ROOT):\n"
                             "        for name in files:\n"
                             "            p = os.path.join(top, name)\n"
                             "            st = os.stat(p)\n"
                             "            lines.append('%s?%d:%d' % (p, st.st_mtime_ns // 1000000, st.st_size))\n"
                             "    lines.sort()\n"
                             "    with open(STATE, encoding='utf-8') as f:\n"
                             "        recorded = set(l.strip() for l in f if l.strip())\n"
                             "    new = [l for l in lines if l not in recorded]\n"
                             "    return len(new)\n")
                             .arg(QStringLiteral("'") + root + QStringLiteral("'"),
                                  QStringLiteral("'") + state + QStringLiteral("'"));
    const auto times = kw::bench::pythonRoundTimes(code, kRounds);
    const double reference = times ? *std::min_element(times->begin(), times->end()) : 0.0;
    kw::bench::reportFlows({kw::bench::Flow{"Scanned folder: new files among 20,000 (python3 os.walk + stat + sort)",
                                            ours, reference, 1.5}});
    return 0;
}
