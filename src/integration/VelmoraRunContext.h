#pragma once

// What one run of the synchronisation with the pharmacy program Velmora hands
// to each of its phases: Velmora's tables on the alias, one query on the read
// transaction, client datasets, the options, the run's flags, the workstation's
// automation objects by name, and the shared routines of the log, the
// progress and the stop check.
//
// A phase routine is a plain function of the context:
//
//     void SyncGoodsAttributes(TVelmoraRunContext &Ctx);
//     SetVelmoraPhase(TVelmoraPhase::GoodsAttributes, &SyncGoodsAttributes);
//
// It walks its rows, calls Ctx.StepProgress() and then Ctx.IsSyncRunning()
// after every row, and returns at once (after cancelling its own unposted edit)
// when that answers false. An error it cannot handle is raised as
// kw::Exception with a Russian message: the run writes it in red and stops.
// The run calls the phases in the order of TVelmoraPhase, checks for a stop
// after each one, and frees the context (closing every table) at its end.
//
// A phase can be tested alone: make a TVelmoraLogLines (or another sink), a
// context on an alias of fixture tables, and call the routine.

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TTable;
class TClientDataSet;
namespace kw::fb {
class Query;
}

// The options of section "integration_velmora" of the database settings,
// read once at the start of a run.
struct TVelmoraOptions
{
    bool MaxPercents = false;             // "ismaxpercents"
    bool IsLiveNeed = false;              // "isliveneed"
    bool IsRecepted = false;              // "isrecepted"
    bool NDS = false;                     // "isnds"
    bool NoDeleteCodes = false;           // "nodeletecodes"
    bool NoDeleteProducerReestr = false;  // "nodeleteproducerreestr"
    bool NoExportProducerReestr = false;  // "noexportproducerreestr"
    bool NoExportBadSeries = false;       // "noexportbadseries"
    int BrakDays = 0;                     // "brakdays"; 0: every letter

    // Through the data module's properties (all defaults without a connection).
    static TVelmoraOptions FromDatabase();
    // Whether the goods-parameter phase has anything to copy.
    bool AnyGoodsAttribute() const { return MaxPercents || IsLiveNeed || IsRecepted || NDS; }
};

enum class TVelmoraLogColor { Black, Navy, Green, Red };

// Where a run's log, progress and stop requests go: the synchronisation
// window, or a test's collector.
class TVelmoraRunSink
{
public:
    virtual ~TVelmoraRunSink() = default;
    // One line (it may hold CR / LF); SizeStep is added to the log's font size.
    virtual void Log(const QString &Text, TVelmoraLogColor Color, bool Bold, int SizeStep) = 0;
    virtual void SetProgress(int Max, int Position) = 0;
    virtual void SetStep(const QString &Step) = 0;
    // Lets pending events run (a stop click among them); true while the run
    // may go on.
    virtual bool KeepRunning() = 0;
};

// A sink that keeps the lines, for tests and unattended callers. KeepRunning
// asks StopWhen (when set) with the number of checks made so far.
class TVelmoraLogLines : public TVelmoraRunSink
{
public:
    struct Line
    {
        QString Text;
        TVelmoraLogColor Color;
        bool Bold;
    };
    std::vector<Line> Lines;
    int Max = 0, Position = 0, Checks = 0;
    QString Step;
    std::function<bool(int Checks)> StopWhen;

    QStringList Texts() const;
    void Log(const QString &Text, TVelmoraLogColor Color, bool Bold, int SizeStep) override;
    void SetProgress(int NewMax, int NewPosition) override;
    void SetStep(const QString &NewStep) override;
    bool KeepRunning() override;
};

class TVelmoraRunContext
{
public:
    // Tables and datasets are made closed, their DatabaseName the alias. The
    // query needs the data module's connection; without one it is made unbound.
    TVelmoraRunContext(const QString &AliasName, TVelmoraRunSink &Sink);
    ~TVelmoraRunContext();
    TVelmoraRunContext(const TVelmoraRunContext &) = delete;
    TVelmoraRunContext &operator=(const TVelmoraRunContext &) = delete;

    const QString AliasName;
    TVelmoraOptions Options;
    bool Retail = false;                // the retail edition: the start line says " розница"
    bool BarCodeDel13 = false;          // Velmora's COMMON:BARCODEDEL13 is 1: drop the 13th digit
    bool OwnSeriesNormalizer = false;   // the database has no get_normalize_series
    TDateTime StartTime;

    // Velmora's tables: the working table of each phase, the registry-header
    // table, and three look-up tables (0..2).
    TTable &WorkTable();
    TTable &RegistryTable();
    TTable &LookupTable(int Index);
    // The workstation's query on the data module's read transaction.
    kw::fb::Query &Query();
    // Five client datasets (0..4) for copies of automation data or key lists.
    TClientDataSet &Data(int Index);
    // Data(Index) reloaded with an automation object's data packet (GetData:
    // a byte array or its text), in packet order: an index an earlier phase
    // set on that dataset is dropped first, as its fields may be gone.
    TClientDataSet &LoadData(int Index, const kw::Variant &Packet);
    // The field names of the reference object (letter case ignored).
    QStringList FieldNames;
    void SetFieldNames(const QString &SemicolonList);
    int FieldNameIndex(const QString &Name) const;

    // The root automation object (Null while the program serves none).
    kw::Variant Srv;
    // A workstation automation object by its name ("reftable", "goodsattributes",
    // ...): the edition's program-identifier prefix + Name, made by the
    // program's own factories. An unknown name raises.
    kw::Variant CreateObject(const QString &Name) const;

    // --- log --------------------------------------------------------------
    void Log(const QString &Text, TVelmoraLogColor Color = TVelmoraLogColor::Black, bool Bold = false,
             int SizeStep = 0);
    void LogEmpty() { Log(QString()); }
    // A phase header: green and bold.
    void LogHeader(const QString &Text) { Log(Text, TVelmoraLogColor::Green, true); }
    // Prefix + N + " записей в Kavit".
    void LogCount(qint64 N, const QString &Prefix = QStringLiteral("- "));
    // Word + Count + " записей" when Count is at least 1 ("Обновлено: " ...).
    void LogResult(const QString &Word, qint64 Count);
    // The line that ends a phase or sub-phase: "---".
    void LogEnd() { Log(QStringLiteral("---")); }

    // --- progress ---------------------------------------------------------
    // A loop over Rows rows: the bar's maximum, position 0, and the step's name
    // (an empty Step keeps the name shown).
    void BeginLoop(int Rows, const QString &Step = QString());
    void SetStep(const QString &Step);
    void StepProgress();
    int ProgressPosition() const { return position_; }

    // --- stop check -------------------------------------------------------
    // Lets pending events run; false once a stop was asked for (and from then on).
    bool IsSyncRunning();
    bool Stopped() const { return stopped_; }

    TVelmoraRunSink &Sink() { return sink_; }

private:
    struct Parts;
    TVelmoraRunSink &sink_;
    std::unique_ptr<Parts> parts_;
    int max_ = 0, position_ = 0;
    bool stopped_ = false;
};

// The phases, in the order a run calls them. GoodsAttributes runs with the
// direction to Velmora and at least one goods option; RefBooks with the
// direction from Velmora; the last three with the direction to Velmora, the
// synonyms and bad series unless "noexportbadseries", the registries unless
// "noexportproducerreestr".
enum class TVelmoraPhase { GoodsAttributes, RefBooks, BadSeriesSynonyms, ProducerRegistries, BadSeries };
constexpr int VelmoraPhaseCount = 5;

using TVelmoraPhaseRoutine = std::function<void(TVelmoraRunContext &Ctx)>;
// Installs a phase (an empty routine removes it). A phase that is not
// installed writes one line saying it is not available and is skipped.
void SetVelmoraPhase(TVelmoraPhase Phase, TVelmoraPhaseRoutine Routine);
const TVelmoraPhaseRoutine &VelmoraPhase(TVelmoraPhase Phase);
// The phase's Russian name, for the "not available" line.
QString VelmoraPhaseName(TVelmoraPhase Phase);

// The program-identifier prefix of the workstation's automation objects for
// an edition: "ROVOZA.TM" (wholesaler), "KAVIT.TMR" (retail), "RIRADE.TM".
QString VelmoraProgIDPrefix(int SubscriberType);
