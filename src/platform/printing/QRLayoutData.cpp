// The data side of a report run: the report's data set drives the detail band,
// sub-details run their own data set once per master record, groups print their
// header at each change of their expression and their footer before it and after
// the last record, and elements that asked for it hear of each new record.

#include "platform/dataset/DataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QRLayoutEngine.h"
#include "platform/printing/QuickRep.h"

#include <QHash>

#include <exception>

struct TQRLayoutEngine::DataRun
{
    struct Saved
    {
        TDataSet *dataSet = nullptr;
        bool opened = false;  // opened by the run, closed after it
        bool hadRecord = false;
        TBookmark bookmark;
    };
    QList<Saved> saved;

    struct GroupState
    {
        std::shared_ptr<TQREvaluator> evaluator;
        bool started = false;
        TQREvResultType kind = TQREvResultType::resError;
        QString value;
    };
    QHash<const TQRGroup *, GroupState> groups;

    // Every data set the run moves gets its record back afterwards.
    void keep(TDataSet *ds)
    {
        for (const Saved &s : saved)
            if (s.dataSet == ds)
                return;
        Saved s;
        s.dataSet = ds;
        if (!ds->Active()) {
            ds->Open();
            s.opened = true;
        } else if (!ds->IsEmpty()) {
            s.hadRecord = true;
            s.bookmark = ds->GetBookmark();
        }
        ds->DisableControls();
        saved << s;
    }

    ~DataRun()
    {
        for (qsizetype i = saved.size() - 1; i >= 0; --i) {
            const Saved &s = saved[i];
            try {
                if (s.opened)
                    s.dataSet->Close();
                else if (s.hadRecord && s.dataSet->Active() && s.dataSet->BookmarkValid(s.bookmark))
                    s.dataSet->GotoBookmark(s.bookmark);
            } catch (const std::exception &) {
                // The record went away meanwhile: the cursor stays where the run left it.
            }
            s.dataSet->EnableControls();
        }
    }
};

namespace {

// The control whose records an element or band follows: a sub-detail for its own
// band, header, footer and the groups on it; the report otherwise.
TQRControl *dataMasterOfBand(TQuickRep *report, const TQRCustomBand *band)
{
    for (int guard = 0; band && guard < 64; ++guard) {
        if (auto *child = qobject_cast<const TQRChildBand *>(band)) {
            band = child->ParentBand.data();
            continue;
        }
        if (auto *sd = qobject_cast<const TQRSubDetail *>(band))
            return const_cast<TQRSubDetail *>(sd);
        if (auto *g = qobject_cast<const TQRGroup *>(band))
            return g->Master && g->Master != report ? g->Master.data() : report;
        for (TQRCustomBand *b : report->Bands()) {
            if (auto *sd = qobject_cast<TQRSubDetail *>(b); sd && (sd->HeaderBand == band || sd->FooterBand == band))
                return sd;
            if (auto *g = qobject_cast<TQRGroup *>(b); g && g->FooterBand == band)
                return g->Master && g->Master != report ? g->Master.data() : report;
        }
        break;
    }
    return report;
}

}  // namespace

TQRControl *QRDataMaster(const TQRPrintable *element)
{
    TQuickRep *report = element ? element->ParentReport() : nullptr;
    if (!report)
        return nullptr;
    return dataMasterOfBand(report, element->ParentBand());
}

QList<TDataSet *> QRReportDataSets(TQuickRep *report, TQRControl *master)
{
    QList<TDataSet *> out;
    auto add = [&out](TDataSet *ds) {
        if (ds && !out.contains(ds))
            out << ds;
    };
    if (!report)
        return out;
    // The master's own data set first, then its masters' up to the report's.
    for (int guard = 0; master && guard < 64; ++guard) {
        auto *sd = qobject_cast<TQRSubDetail *>(master);
        if (!sd)
            break;
        add(sd->DataSet);
        master = sd->Master && sd->Master != report ? sd->Master.data() : nullptr;
    }
    add(report->DataSet);
    for (TQRCustomBand *b : report->Bands())
        if (auto *sd = qobject_cast<TQRSubDetail *>(b))
            add(sd->DataSet);
    if (TQREvEnvironment *env = report->findChild<TQREvEnvironment *>(QString(), Qt::FindDirectChildrenOnly))
        for (TDataSet *ds : env->DataSets)
            add(ds);
    return out;
}

bool TQRLayoutEngine::startDataSet()
{
    data_ = std::make_shared<DataRun>();
    try {
        data_->keep(report_->DataSet);
        report_->DataSet->First();
        return !report_->DataSet->Eof();
    } catch (...) {
        printer_->BeginDoc();  // a data set that cannot be read: the report prints nothing
        throw;
    }
}

void TQRLayoutEngine::runDataSet()
{
    TDataSet *ds = report_->DataSet;
    const QList<TQRCustomBand *> details = bandsOfRole(TQRBandType::rbDetail);
    try {
        for (ds->First(); !ds->Eof(); ds->Next()) {
            printRecord(report_, details);
            slice();
        }
        finishGroups(report_);
    } catch (const std::exception &) {
        printer_->BeginDoc();
        throw;
    }
}

void TQRLayoutEngine::printRecord(TQRControl *master, const QList<TQRCustomBand *> &bands)
{
    checkGroups(master);
    if (master == report_.data()) {
        ++recordCount_;
        recordNumber_ = recordCount_;
    }
    notifyAdvanced(master);
    for (TQRCustomBand *b : bands)
        printBand(b);
    runSubDetails(master);
}

void TQRLayoutEngine::notifyAdvanced(TQRControl *master)
{
    if (!report_)
        throw TQRRunCancelled();
    const auto clients = report_->notifyClients_;
    for (const auto &c : clients)
        if (c)
            c->QRNotification(master, TQRNotifyOperation::qrMasterDataAdvanced);
}

namespace {

QList<TQRGroup *> groupsOf(TQuickRep *report, TQRControl *master)
{
    QList<TQRGroup *> out;
    for (TQRCustomBand *b : report->Bands())
        if (auto *g = qobject_cast<TQRGroup *>(b); g && g->Enabled) {
            TQRControl *m = g->Master ? g->Master.data() : report;
            if (m == master)
                out << g;
        }
    return out;
}

}  // namespace

void TQRLayoutEngine::checkGroups(TQRControl *master)
{
    const QList<TQRGroup *> groups = groupsOf(report_, master);
    if (groups.isEmpty())
        return;
    if (!data_)
        data_ = std::make_shared<DataRun>();
    TQREvEnvironment *env = QRReportEnvironment(report_);
    const QList<TDataSet *> dataSets = QRReportDataSets(report_, master);
    // The outermost group whose value changed (or that starts) prints its header
    // and every inner one's; the footers of those print first, innermost first.
    qsizetype changed = -1;
    QList<TQREvResult> values;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        DataRun::GroupState &st = data_->groups[groups[i]];
        if (!st.evaluator) {
            st.evaluator = std::make_shared<TQREvaluator>();
            st.evaluator->SetEnvironment(env);
            st.evaluator->SetDataSets(dataSets);
            st.evaluator->Prepare(groups[i]->Expression);
        }
        if (groups[i]->ValueOf)
            values << groups[i]->ValueOf();
        else
            values << (groups[i]->Expression.trimmed().isEmpty() ? TQREvResult::Str(QString()) : st.evaluator->Value());
        if (changed < 0 && (!st.started || st.kind != values[i].Kind || st.value != values[i].Text()))
            changed = i;
    }
    if (changed < 0)
        return;
    for (qsizetype i = groups.size() - 1; i >= changed; --i) {
        DataRun::GroupState &st = data_->groups[groups[i]];
        if (st.started && groups[i]->FooterBand)
            printBand(groups[i]->FooterBand);
    }
    for (qsizetype i = changed; i < groups.size(); ++i) {
        DataRun::GroupState &st = data_->groups[groups[i]];
        st.started = true;
        st.kind = values[i].Kind;
        st.value = values[i].Text();
        printBand(groups[i]);
    }
}

void TQRLayoutEngine::finishGroups(TQRControl *master)
{
    if (!data_)
        return;
    const QList<TQRGroup *> groups = groupsOf(report_, master);
    for (qsizetype i = groups.size() - 1; i >= 0; --i) {
        auto it = data_->groups.find(groups[i]);
        if (it == data_->groups.end() || !it->started)
            continue;
        it->started = false;
        if (groups[i]->FooterBand)
            printBand(groups[i]->FooterBand);
    }
}

void TQRLayoutEngine::runSubDetails(TQRControl *master)
{
    for (TQRCustomBand *b : report_->Bands())
        if (auto *sd = qobject_cast<TQRSubDetail *>(b); sd && sd->Enabled) {
            TQRControl *m = sd->Master ? sd->Master.data() : report_.data();
            if (m == master && sd != master)
                runSubDetail(sd);
        }
}

void TQRLayoutEngine::runSubDetail(TQRSubDetail *subDetail)
{
    TDataSet *ds = subDetail->DataSet;
    if (!data_)
        data_ = std::make_shared<DataRun>();
    bool any = true;
    try {
        if (ds) {
            data_->keep(ds);
            ds->First();
            any = !ds->Eof();
        }
    } catch (const std::exception &) {
        printer_->BeginDoc();
        throw;
    }
    if (!any && !subDetail->PrintIfEmpty)
        return;
    if (subDetail->HeaderBand)
        printBand(subDetail->HeaderBand);
    const QList<TQRCustomBand *> bands{subDetail};
    try {
        if (!ds) {
            printRecord(subDetail, bands);
        } else {
            for (; !ds->Eof(); ds->Next())
                printRecord(subDetail, bands);
        }
    } catch (const std::exception &) {
        printer_->BeginDoc();
        throw;
    }
    finishGroups(subDetail);
    if (subDetail->FooterBand)
        printBand(subDetail->FooterBand);
}
