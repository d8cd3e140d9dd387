/*
 * Measures named stretches of work and adds them up. Start and Stop change the point records
 * directly; totals, shares and groups are derived from them by CalcResults and stay as they were
 * until it runs again, which ShowResults does before filling a window. One profiler, made on
 * demand, serves the program and its scripts: the script object has no state and passes its calls
 * on to GetProfiler.
 */
#include "app/kwProfilerUNit.h"

#include "app/kwProfilerShowUnit.h"
#include "core/LogFileUnit.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/fsScript.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>

#include <chrono>

const QString TkwProfiler::OtherGroupsName = QStringLiteral("Other groups");

namespace {

// The ratio makes one day the unit, so 43200 seconds give 0.5. The clock's zero is arbitrary:
// readings are good for differences, not as dates.
double monotonicDays()
{
    using namespace std::chrono;
    const auto since = steady_clock::now().time_since_epoch();
    return duration<double, std::ratio<86400>>(since).count();
}

// The QPointer turns null when the profiler is deleted, which is how GetProfiler notices that it
// must make a new one.
QPointer<TkwProfiler> &profilerInstance()
{
    static QPointer<TkwProfiler> profiler;
    return profiler;
}

// 30 of 120 gives 25; an empty total gives 0 instead of a division by zero.
double share(double part, double whole) { return whole != 0 ? part * 100 / whole : 0; }

// The profiler as scripts hold it: every call goes to the program's profiler.
class ScriptProfiler : public kw::VariantObject
{
public:
    QString className() const override { return QStringLiteral("TkwProfiler"); }
};

// Serves all five script methods. Names are compared in upper case, so a new method needs such a
// branch here and its declaration in ProfilerModule.
kw::Variant callProfiler(kw::VariantObject *Instance, TfsClassVariable *, const QString &MethodName,
                         TfsMethodHelper &Caller)
{
    fsCast<ScriptProfiler>(Instance);
    TkwProfiler *p = GetProfiler();
    if (!p)
        return kw::Variant();
    if (MethodName == QLatin1String("INIT"))
        p->Init();
    else if (MethodName == QLatin1String("CALCRESULTS"))
        p->CalcResults();
    else if (MethodName == QLatin1String("SHOWRESULTS"))
        p->ShowResults(Caller.ParamCount() > 0 && Caller.asBool(0));
    else if (MethodName == QLatin1String("START"))
        p->Start(Caller.asString(0), Caller.ParamCount() > 1 ? Caller.asString(1) : QString());
    else if (MethodName == QLatin1String("STOP"))
        p->Stop(Caller.asString(0));
    return kw::Variant();
}

class ProfilerModule : public TfsRTTIModule
{
public:
    explicit ProfilerModule(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        TfsClassVariable *cls = AScript->FindClass(QStringLiteral("TkwProfiler"));
        // This lookup and the one for the variable keep a script that already has them from
        // getting them twice.
        if (!cls) {
            cls = AScript->AddClass(QStringLiteral("TkwProfiler"), QStringLiteral("TComponent"));
            for (const char *decl : {"procedure Init", "procedure CalcResults",
                                     "procedure ShowResults(Modal :boolean = false)",
                                     "procedure Start(PointName: string; GroupName: string = '')",
                                     "procedure Stop(PointName: string)"})
                cls->AddMethod(QString::fromLatin1(decl), TfsCallMethodNewEvent(&callProfiler));
        }
        if (AScript->Find(QStringLiteral("kwProfiler")).kind == TfsItem::None) {
            static const std::shared_ptr<ScriptProfiler> obj = [] {
                auto o = std::make_shared<ScriptProfiler>();
                kw::script::ObjectHandles::handleOf(o);
                return o;
            }();
            AScript->AddVariable(QStringLiteral("kwProfiler"), QStringLiteral("TkwProfiler"),
                                 kw::Variant(std::shared_ptr<kw::VariantObject>(obj)));
        }
    }
};

std::unique_ptr<TfsRTTIModule> createProfilerModule(TfsScript *AScript)
{
    return std::make_unique<ProfilerModule>(AScript);
}

}  // namespace

TkwProfiler::TkwProfiler(QObject *AOwner) : QObject(AOwner) { setObjectName(QStringLiteral("kwProfiler")); }

// The windows have no parent widget, so those still open are freed here; closed ones have become
// null, and deleting null does nothing.
TkwProfiler::~TkwProfiler()
{
    for (const QPointer<TShowPointsForm> &f : FForms)
        delete f.data();
}

void TkwProfiler::SetClock(TClock Clock) { FClock = std::move(Clock); }

double TkwProfiler::Now() const { return FClock ? FClock() : monotonicDays(); }

// Names match without regard to case, and the group is the one given at the first start. Starting
// a running point restarts its span: starts at 10 and 12 with a stop at 15 add 3 to the time and 2
// to the count.
void TkwProfiler::Start(const QString &PointName, const QString &GroupName)
{
    const QString name = PointName.toUpper();
    const QString group = GroupName.toUpper();
    const double now = Now();
    for (PointRec &p : Pointers)
        if (p.pName == name) {
            p.pStartTime = now;
            p.pRunning = true;
            ++p.pCount;
            return;
        }
    PointRec p;
    p.pStartTime = now;
    p.pRunning = true;
    p.pName = name;
    p.pGroupName = group;
    p.pCount = 1;
    p.pInSummary = true;
    Pointers.push_back(p);
}

void TkwProfiler::Stop(const QString &PointName)
{
    const QString name = PointName.toUpper();
    // Start keeps names unique, so the first match is the one sought.
    for (qsizetype i = Pointers.size() - 1; i >= 0; --i) {
        PointRec &p = Pointers[i];
        if (p.pName != name)
            continue;
        // A point that is not running has nothing to add.
        if (p.pRunning)
            p.pTime += qMax(0.0, Now() - p.pStartTime);
        p.pStartTime = 0;
        p.pRunning = false;
        return;
    }
}

// A point that was running is forgotten too, so its later Stop finds nothing.
void TkwProfiler::Init()
{
    Pointers.clear();
    GrPointers.clear();
}

// Two passes, because a share needs the finished total: times 3 and 1 give 4, then 75 and 25
// percent. A running point counts its current start but not yet its current span.
void TkwProfiler::CalcResults()
{
    GrPointers.clear();
    FullTime = 0;
    FullCount = 0;
    for (const PointRec &p : Pointers)
        if (p.pInSummary) {
            FullTime += p.pTime;
            FullCount += p.pCount;
        }
    for (PointRec &p : Pointers) {
        if (!p.pInSummary)
            continue;
        p.pTimePercents = share(p.pTime, FullTime);
        p.pCountPercents = share(p.pCount, FullCount);
        const QString groupName = p.pGroupName.isEmpty() ? OtherGroupsName : p.pGroupName;
        PointRec *group = nullptr;
        for (PointRec &g : GrPointers)
            if (g.pName == groupName) {
                group = &g;
                break;
            }
        if (group) {
            group->pTime += p.pTime;
            group->pCount += p.pCount;
        } else {
            PointRec g;
            g.pName = groupName;
            g.pTime = p.pTime;
            g.pCount = p.pCount;
            g.pInSummary = p.pInSummary;
            GrPointers.push_back(g);
            // Taken after push_back, which may move the elements and would leave an earlier
            // pointer dangling.
            group = &GrPointers.last();
        }
        // Repeated for each point; the group's last point leaves the final share.
        group->pTimePercents = share(group->pTime, FullTime);
        group->pCountPercents = share(group->pCount, FullCount);
    }
}

TShowPointsForm *TkwProfiler::ShowResults(bool Modal)
{
    auto *form = new TShowPointsForm(this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    // Closed windows have become null; dropping them keeps the list from growing.
    FForms.removeAll(nullptr);
    FForms.push_back(form);
    if (!Modal)
        form->show();
    CalcResults();
    form->Fill();
    if (Modal) {
        QCoreApplication::processEvents();
        kw::widgets::execModal(form);
    }
    return form;
}

TkwProfiler *GetProfiler()
{
    QPointer<TkwProfiler> &p = profilerInstance();
    if (!p) {
        p = new TkwProfiler(QCoreApplication::instance());
        // Its windows go while the application can still take them down.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { delete profilerInstance().data(); });
    }
    return p;
}

void InstallProfiler()
{
    // The static initialiser runs once, so a repeated call registers nothing again.
    static const bool installed = [] {
        AddScriptModuleRegistration("TkwProfiler", nullptr);
        fsAddRTTIModule(&createProfilerModule);
        return true;
    }();
    Q_UNUSED(installed);
}
