#pragma once
// A timing aid for scripts and administrators: named points are started and
// stopped, their time and count add up, points fall into groups, and a window
// shows the totals with their shares. Scripts reach the program's one
// profiler through the variable kwProfiler.
//
// Times are kept in days (a TDateTime span) and shown as "hh:nn:ss.zzz". The
// clock is monotonic, so a point that runs over midnight (or across a change
// of the system time) still adds a true, positive span.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class TShowPointsForm;

struct PointRec
{
    double pTime = 0;          // accumulated time, days
    double pStartTime = 0;     // clock reading of the last start; 0 when stopped
    QString pName;             // upper case
    QString pGroupName;        // upper case; empty: no group
    int pCount = 0;            // number of starts
    bool pInSummary = true;    // counted in the totals
    double pTimePercents = 0;
    double pCountPercents = 0;
    bool pRunning = false;     // started and not stopped since
};

using PointArr = QVector<PointRec>;

class TkwProfiler : public QObject
{
    Q_OBJECT
public:
    // The clock: a monotonic reading in days.
    using TClock = std::function<double()>;

    explicit TkwProfiler(QObject *AOwner = nullptr);
    ~TkwProfiler() override;

    PointArr Pointers;     // points in the order of their first start
    PointArr GrPointers;   // groups, made by CalcResults
    double FullTime = 0;
    int FullCount = 0;

    void Start(const QString &PointName, const QString &GroupName = QString());
    // A name without a running point changes nothing.
    void Stop(const QString &PointName);
    void Init();
    void CalcResults();
    // Opens the results window (shown at once, or modally); it belongs to the
    // profiler and is freed when closed.
    TShowPointsForm *ShowResults(bool Modal = false);

    // Replaces the clock (null: the monotonic system clock).
    void SetClock(TClock Clock);
    double Now() const;

    static const QString OtherGroupsName;  // "Other groups"

private:
    TClock FClock;
    QVector<QPointer<TShowPointsForm>> FForms;
};

// The program's profiler, made on first use with the application as owner.
TkwProfiler *GetProfiler();

// Offers the profiler to scripts (class TkwProfiler, variable kwProfiler).
// Called once at start-up.
void InstallProfiler();
