/*
 * Holds what one synchronisation run shares between its phases, and the list that maps a phase to
 * its installed routine. The context owns its tables, query and client datasets in one hidden
 * struct and closes the tables and datasets in its destructor. Log lines, progress and stop checks
 * are passed on to a sink kept by reference, so the sink must outlive the context. Routines have
 * to be installed before a run looks them up; a slot nobody filled holds an empty function.
 */
#include "integration/VelmoraRunContext.h"

#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dispatch/ComServer.h"
#include "platform/fb/Query.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"

namespace {

// The list is built at the first call, so a routine installed during static initialisation of
// another unit still finds it constructed.
std::array<TVelmoraPhaseRoutine, VelmoraPhaseCount> &velmoraPhases()
{
    static std::array<TVelmoraPhaseRoutine, VelmoraPhaseCount> list;
    return list;
}

}  // namespace

TVelmoraOptions TVelmoraOptions::FromDatabase()
{
    TVelmoraOptions o;
    if (!DM)
        return o;
    o.MaxPercents = DM->FullIntegrationVelmoraMAXPercents();
    o.IsLiveNeed = DM->FullIntegrationVelmoraIsLiveNeed();
    o.IsRecepted = DM->FullIntegrationVelmoraIsRecepted();
    o.NDS = DM->FullIntegrationVelmoraNDS();
    o.NoDeleteCodes = DM->FullIntegrationVelmoraNoDeleteCodes();
    o.NoDeleteProducerReestr = DM->FullIntegrationVelmoraNoDeleteProducerReestr();
    o.NoExportProducerReestr = DM->FullIntegrationVelmoraNoExportProducerReestr();
    o.NoExportBadSeries = DM->FullIntegrationVelmoraNoExportBadSeries();
    o.BrakDays = DM->FullIntegrationVelmoraBrakDays();
    return o;
}

// --- TVelmoraLogLines ---------------------------------------------------------

QStringList TVelmoraLogLines::Texts() const
{
    QStringList out;
    for (const Line &l : Lines)
        out << l.Text;
    return out;
}

// The size step is dropped, because Line has no place for it.
void TVelmoraLogLines::Log(const QString &Text, TVelmoraLogColor Color, bool Bold, int)
{
    Lines.push_back({Text, Color, Bold});
}

void TVelmoraLogLines::SetProgress(int NewMax, int NewPosition)
{
    Max = NewMax;
    Position = NewPosition;
}

void TVelmoraLogLines::SetStep(const QString &NewStep) { Step = NewStep; }

bool TVelmoraLogLines::KeepRunning()
{
    // Counted before StopWhen is asked, so the first check passes 1: a StopWhen of "Checks >= 3"
    // lets two checks through and stops the run at the third.
    ++Checks;
    return !(StopWhen && StopWhen(Checks));
}

// --- TVelmoraRunContext ---------------------------------------------------------

struct TVelmoraRunContext::Parts
{
    // Held behind a pointer so that the header needs forward declarations only; this is also why
    // the destructor is defined here, where the struct is complete.
    TTable work, registry;
    std::array<TTable, 3> lookups;
    std::unique_ptr<kw::fb::Query> query;
    std::array<TClientDataSet, 5> data;
};

TVelmoraRunContext::TVelmoraRunContext(const QString &Alias, TVelmoraRunSink &Sink)
    : AliasName(Alias), sink_(Sink), parts_(std::make_unique<Parts>())
{
    parts_->work.DatabaseName = Alias;
    parts_->registry.DatabaseName = Alias;
    for (TTable &t : parts_->lookups)
        t.DatabaseName = Alias;
    parts_->query = DM ? std::make_unique<kw::fb::Query>(DM->DB, DM->trRead) : std::make_unique<kw::fb::Query>();
}

TVelmoraRunContext::~TVelmoraRunContext()
{
    // An edit left behind by a phase is dropped, never posted.
    auto close = [](TDataSet &d) {
        // An exception leaving a destructor would end the program. Every dataset has its own try,
        // so one that fails to close does not keep the next ones open.
        try {
            if (d.State() == dsEdit || d.State() == dsInsert)
                d.Cancel();
            d.Close();
        } catch (...) {
        }
    };
    for (TTable &t : parts_->lookups)
        close(t);
    close(parts_->registry);
    close(parts_->work);
    for (TClientDataSet &d : parts_->data)
        close(d);
}

TTable &TVelmoraRunContext::WorkTable() { return parts_->work; }
TTable &TVelmoraRunContext::RegistryTable() { return parts_->registry; }
// at() raises std::out_of_range outside 0..2; a negative index turns into a huge size_t and is
// refused as well.
TTable &TVelmoraRunContext::LookupTable(int Index) { return parts_->lookups.at(size_t(Index)); }
kw::fb::Query &TVelmoraRunContext::Query() { return *parts_->query; }
TClientDataSet &TVelmoraRunContext::Data(int Index) { return parts_->data.at(size_t(Index)); }

TClientDataSet &TVelmoraRunContext::LoadData(int Index, const kw::Variant &Packet)
{
    QByteArray bytes;
    if (Packet.isArray()) {
        const kw::VarArray &a = Packet.array();
        // Both bounds are inclusive, hence the + 1: bounds 0..9 make ten bytes.
        bytes.reserve(a.highBound() - a.lowBound() + 1);
        for (int i = a.lowBound(); i <= a.highBound(); ++i)
            bytes.append(char(a.at(i).toInt()));
    } else {
        bytes = Packet.toString().toUtf8();
    }
    // The dataset is a shared slot, not a new object: loading the same index again replaces the
    // rows an earlier caller may still hold a reference to.
    TClientDataSet &d = Data(Index);
    d.Close();
    d.setIndexFieldNames(QString());
    d.setXMLData(bytes);
    d.Open();
    return d;
}

void TVelmoraRunContext::SetFieldNames(const QString &SemicolonList)
{
    // Empty parts are skipped, so "A;;B;" gives two names and B has index 1. FieldNameIndex counts
    // in this shortened list.
    FieldNames = SemicolonList.split(u';', Qt::SkipEmptyParts);
}

int TVelmoraRunContext::FieldNameIndex(const QString &Name) const
{
    for (int i = 0; i < FieldNames.size(); ++i)
        if (FieldNames[i].compare(Name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

kw::Variant TVelmoraRunContext::CreateObject(const QString &Name) const
{
    return kw::CreateOleObject(VelmoraProgIDPrefix(AppSubscriberType) + Name);
}

void TVelmoraRunContext::Log(const QString &Text, TVelmoraLogColor Color, bool Bold, int SizeStep)
{
    sink_.Log(Text, Color, Bold, SizeStep);
}

void TVelmoraRunContext::LogCount(qint64 N, const QString &Prefix)
{
    Log(Prefix + QString::number(N) + QStringLiteral(" записей в Kavit"));
}

void TVelmoraRunContext::LogResult(const QString &Word, qint64 Count)
{
    if (Count >= 1)
        Log(Word + QString::number(Count) + QStringLiteral(" записей"));
}

void TVelmoraRunContext::BeginLoop(int Rows, const QString &Step)
{
    // StepProgress counts on from these two values, so a loop that leaves this call out continues
    // the position and maximum of the loop before it.
    max_ = Rows;
    position_ = 0;
    sink_.SetProgress(max_, position_);
    if (!Step.isEmpty())
        sink_.SetStep(Step);
}

void TVelmoraRunContext::SetStep(const QString &Step) { sink_.SetStep(Step); }

void TVelmoraRunContext::StepProgress()
{
    ++position_;
    sink_.SetProgress(max_, position_);
}

bool TVelmoraRunContext::IsSyncRunning()
{
    // Once the sink has refused, it is not asked again: nested loops can test this on their way
    // out, and a later true from the sink cannot revive the run.
    if (stopped_)
        return false;
    if (!sink_.KeepRunning())
        stopped_ = true;
    return !stopped_;
}

// --- phases ----------------------------------------------------------------------

void SetVelmoraPhase(TVelmoraPhase Phase, TVelmoraPhaseRoutine Routine)
{
    // The enum value is the index. A phase added to the enum needs VelmoraPhaseCount raised with
    // it, or at() throws here.
    velmoraPhases().at(size_t(Phase)) = std::move(Routine);
}

const TVelmoraPhaseRoutine &VelmoraPhase(TVelmoraPhase Phase) { return velmoraPhases().at(size_t(Phase)); }

QString VelmoraPhaseName(TVelmoraPhase Phase)
{
    switch (Phase) {
    case TVelmoraPhase::GoodsAttributes:
        return QStringLiteral("Параметры товаров");
    case TVelmoraPhase::RefBooks:
        return QStringLiteral("Справочники");
    case TVelmoraPhase::BadSeriesSynonyms:
        return QStringLiteral("Синонимы для забраковки");
    case TVelmoraPhase::ProducerRegistries:
        return QStringLiteral("Реестры цен производителей");
    case TVelmoraPhase::BadSeries:
        return QStringLiteral("Забракованные серии");
    }
    // Reached for a value outside the enum. Without a default label, compilers can warn when a new
    // phase has no name.
    return QString();
}

QString VelmoraProgIDPrefix(int SubscriberType)
{
    switch (SubscriberType) {
    case stWHS:
        return QStringLiteral("ROVOZA.TM");
    case stRTL:
        return QStringLiteral("KAVIT.TMR");
    default:
        return QStringLiteral("RIRADE.TM");
    }
}
