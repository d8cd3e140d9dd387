#include "grids/FBTaSeeUnit.h"

#include "core/kwAdminRight.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "grids/TableEditorParts.h"
#include "grids/kwDBNavigator.h"
#include "grids/kwDBGrid.h"
#include "grids/kwdbGridSaver.h"
#include "platform/dataset/DataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/SqlHighlighter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QStringList kTransactionWords = {QStringLiteral("write"), QStringLiteral("nowait"),
                                       QStringLiteral("rec_version"), QStringLiteral("read_committed")};
const QStringList kReadWords = {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                QStringLiteral("read_committed")};

QString quoteIdentifier(const QString &Name)
{
    QString n = Name;
    return u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

qint64 monotonicMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

QString stateText(const TDataSet *ds)
{
    if (!ds)
        return QString();
    switch (ds->State()) {
    case dsInactive: return QStringLiteral("Закрыта");
    case dsBrowse: return QStringLiteral("Просмотр");
    case dsEdit: return QStringLiteral("Редактирование");
    case dsInsert: return QStringLiteral("Вставка");
    case dsSetKey: return QStringLiteral("Поиск по ключу");
    }
    return QString();
}

TDBGridSaver *saverOf(TkwDBGrid *grid) { return grid ? qobject_cast<TDBGridSaver *>(grid->Saver()) : nullptr; }

}  // namespace

// Keeps the status line in step with the table.
class TFBtaSeeForm::Link : public TDataSetObserver
{
public:
    explicit Link(TFBtaSeeForm *form) : form_(form) {}
    void dataSetEvent(TDataSet &, DataEvent, int) override { form_->updateStatus(); }

private:
    TFBtaSeeForm *form_;
};

TFBtaSeeForm::TFBtaSeeForm(QWidget *AOwner, kw::fb::Database *Database) : QWidget(AOwner, Qt::Window)
{
    CheckAdminRight();
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FBtaSeeForm"));
    setWindowTitle(QStringLiteral("[KW] - Просмотр данных Firebird"));

    if (!Database)
        Database = static_cast<kw::fb::Database *>(FindApplicationComponent(
            qApp, {&kw::fb::Database::staticMetaObject}, {&QObject::staticMetaObject}));
    TransAction = new kw::fb::Transaction(Database, kTransactionWords, this);
    TransAction->setObjectName(QStringLiteral("TransAction"));
    FTable = std::make_unique<TFbDataSet>(Database, TransAction);
    FTable->Name = QStringLiteral("Table");
    FTable->setUpdateTransaction(TransAction);
    FTable->BeforeClose = [this](TDataSet &) { TableBeforeClose(); };
    Query = new kw::fb::Query(Database, TransAction, this);
    Query->setStartTransaction(true);
    FThisDS = std::make_unique<TDataSource>(FTable.get());

    // The top: table, buttons, SQL text, filter and monitor switch.
    auto *top = new QWidget(this);
    auto *topLay = new QVBoxLayout(top);
    topLay->setContentsMargins(4, 4, 4, 0);
    auto *row = new QHBoxLayout;
    FileEdit = new QComboBox(top);
    FileEdit->setObjectName(QStringLiteral("FileEdit"));
    FileEdit->setEditable(true);
    FileEdit->setInsertPolicy(QComboBox::NoInsert);
    FileEdit->setMinimumContentsLength(24);
    row->addWidget(FileEdit, 1);
    auto button = [&](QPushButton *&b, const char *name, const char *caption) {
        b = new QPushButton(QString::fromUtf8(caption), top);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        row->addWidget(b);
    };
    button(SpeedButtonOpen, "SpeedButtonOpen", "Open Table");
    button(SpeedButton3, "SpeedButton3", "Open Query");
    button(SpeedButtonSQL, "SpeedButtonSQL", "Exec SQL");
    button(SpeedButton1, "SpeedButton1", "Fetch ALL");
    button(BtnCommit, "BtnCommit", "Commit");
    button(SpeedButton4, "SpeedButton4", "Rollback");
    topLay->addLayout(row);
    Memo = new QPlainTextEdit(top);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    FHighlighter = new TSqlHighlighter(Memo->document());
    topLay->addWidget(Memo, 1);
    auto *filterRow = new QHBoxLayout;
    auto *filterLabel = new QLabel(QStringLiteral("Фильтр:"), top);
    EditFilter = new QLineEdit(top);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    filterLabel->setBuddy(EditFilter);
    BitBtn1 = new QPushButton(QStringLiteral("Go"), top);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAutoDefault(false);
    CheckSQLMonitor = new QCheckBox(QStringLiteral("Включить sql-мониторинг"), top);
    CheckSQLMonitor->setObjectName(QStringLiteral("CheckSQLMonitor"));
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(EditFilter, 1);
    filterRow->addWidget(BitBtn1);
    filterRow->addSpacing(12);
    filterRow->addWidget(CheckSQLMonitor);
    topLay->addLayout(filterRow);

    // The pages: the grid and the log.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    auto *gridPage = new QWidget;
    BuildTableEditorGrid(gridPage, FThisDS.get(), DBNavigator1, DBGrid);
    PageControl1->addTab(gridPage, QStringLiteral("Таблица"));
    MemoLOG = new QPlainTextEdit;
    MemoLOG->setObjectName(QStringLiteral("MemoLOG"));
    MemoLOG->setReadOnly(true);
    MemoLOG->setLineWrapMode(QPlainTextEdit::NoWrap);
    PageControl1->addTab(MemoLOG, QStringLiteral("Лог"));

    // The status line.
    const TTableEditorStatusLine statusLine = BuildTableEditorStatusLine(this, this);
    QFrame *status = statusLine.Frame;
    StatusLabelRec = statusLine.StatusLabelRec;
    StatusLabel = statusLine.StatusLabel;
    PanelProgress = statusLine.PanelProgress;
    Gauge1 = statusLine.Gauge1;

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(top);
    split->addWidget(PageControl1);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(split, 1);
    lay->addWidget(status);

    connect(SpeedButtonOpen, &QPushButton::clicked, this, &TFBtaSeeForm::OpenTable);
    connect(SpeedButton3, &QPushButton::clicked, this, &TFBtaSeeForm::SpeedButton3Click);
    connect(SpeedButtonSQL, &QPushButton::clicked, this, &TFBtaSeeForm::SpeedButtonSQLClick);
    connect(SpeedButton1, &QPushButton::clicked, this, &TFBtaSeeForm::SpeedButton1Click);
    connect(BtnCommit, &QPushButton::clicked, this, [this] { BtnCommitClick(true); });
    connect(SpeedButton4, &QPushButton::clicked, this, [this] { BtnCommitClick(false); });
    connect(BitBtn1, &QPushButton::clicked, this, &TFBtaSeeForm::BitBtn1Click);
    connect(CheckSQLMonitor, &QCheckBox::toggled, this, &TFBtaSeeForm::CheckSQLMonitorClick);

    FLink = std::make_unique<Link>(this);
    FTable->addObserver(FLink.get());
    kwFormSaver1 = new TkwFormSaver(this);
    resize(800, 600);
    AdjustMDIChildStyle(this);

    PageControl1->setCurrentIndex(0);
    fillTableNames();
    updateStatus();
}

TFBtaSeeForm::~TFBtaSeeForm()
{
    kw::fb::removeSqlMonitor(FMonitorId);
    FMonitorId = 0;
    // The table closes while its grid still exists, so its layout is saved.
    try {
        if (FTable->State() == dsEdit || FTable->State() == dsInsert)
            FTable->Cancel();
        FTable->Close();
    } catch (...) {
    }
    FTable->removeObserver(FLink.get());
    DBNavigator1->setDataSource(nullptr);
    DBGrid->setDataSource(nullptr);
    // TransAction goes with the window: what was not committed is rolled back.
}

void TFBtaSeeForm::fillTableNames()
{
    kw::fb::Database *db = TransAction->defaultDatabase();
    if (!db || !db->connected())
        return;
    kw::fb::Transaction tr(db, kReadWords);
    QStringList names;
    kw::fb::runInTransaction(tr, [&] {
        kw::fb::Query q(db, &tr);
        q.setSQL(QStringLiteral("select trim(rdb$relation_name) from rdb$relations where rdb$view_blr is null "
                                "order by 1"));
        q.execQuery();
        while (!q.eof()) {
            names << q.asString(0);
            q.next();
        }
        q.close();
    });
    const QString text = FileEdit->currentText();
    FileEdit->clear();
    FileEdit->addItems(names);
    FileEdit->setEditText(text);
}

QString TFBtaSeeForm::catalogueName(const QString &Typed)
{
    kw::fb::Database *db = TransAction->defaultDatabase();
    if (!db || !db->connected())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    const QString typed = Typed.trimmed();
    const QString name = UnquoteStr(typed);
    // A name in double quotes is taken as spelled; a bare one as an unquoted
    // identifier reads (upper-cased), or else as spelled.
    const bool quoted = typed.size() >= 2 && typed.startsWith(u'"') && typed.endsWith(u'"');
    const QString asIdentifier = quoted ? name : name.toUpper();
    kw::fb::Transaction tr(db, kReadWords);
    return kw::fb::runInTransaction(tr, [&] {
        kw::fb::Query q(db, &tr);
        q.setSQL(QStringLiteral("select trim(rdb$relation_name) from rdb$relations "
                                "where trim(rdb$relation_name) = ? or trim(rdb$relation_name) = ? "
                                "order by iif(trim(rdb$relation_name) = ?, 0, 1) rows 1"));
        q.setParams({kw::Variant(asIdentifier), kw::Variant(name), kw::Variant(asIdentifier)});
        q.execQuery();
        const QString found = q.eof() ? QString() : q.asString(0);
        q.close();
        if (found.isEmpty())
            throw kw::Exception(QStringLiteral("Таблица не найдена: ") + Typed.trimmed());
        return found;
    });
}

void TFBtaSeeForm::closeTable()
{
    if (FTable->State() == dsEdit || FTable->State() == dsInsert)
        FTable->Post();
    FTable->Close();
}

void TFBtaSeeForm::OpenTable()
{
    closeTable();
    const QString table = catalogueName(FileEdit->currentText());
    const QString quoted = quoteIdentifier(table);
    FTable->setSelectSQL(QStringLiteral("SELECT * from ") + quoted + QStringLiteral(" A"));
    FTable->UpdateTableName = quoted;
    FTable->setFiltered(false);
    FTable->Open();
    if (TDBGridSaver *saver = saverOf(DBGrid)) {
        saver->ThVariant = table;
        DBGrid->setSaverEnabled(true);
        saver->StopLayouts = false;
        saver->RestoreGrid();
    }
    updateStatus();
}

void TFBtaSeeForm::SpeedButton3Click()
{
    if (Memo->toPlainText().trimmed().isEmpty()) {
        CreateHintW(QStringLiteral("Нет Текста SQL"));
        return;
    }
    logStart(QStringLiteral("OpenQuery"));
    closeTable();
    FTable->setSelectSQL(Memo->toPlainText());
    FTable->UpdateTableName.clear();
    if (TDBGridSaver *saver = saverOf(DBGrid))
        saver->ThVariant = QFileInfo(UnquoteStr(FileEdit->currentText().trimmed())).fileName();
    FTable->setFiltered(false);
    FTable->Open();
    logFinish(QStringLiteral("OpenQuery"));
    updateStatus();
}

void TFBtaSeeForm::SpeedButtonSQLClick()
{
    if (Memo->toPlainText().trimmed().isEmpty()) {
        CreateHintW(QStringLiteral("Нет Текста SQL"));
        return;
    }
    logStart(QStringLiteral("ExecSQL"));
    Query->close();
    TransAction->startIfInactive();
    Query->setSQL(Memo->toPlainText());
    Query->execQuery();
    Query->close();
    logFinish(QStringLiteral("ExecSQL"));
    CreateHintI(QStringLiteral("Запрос выполнен"));
}

void TFBtaSeeForm::SpeedButton1Click()
{
    logStart(QStringLiteral("Fetch"));
    while (FTable->Active() && FTable->CanFetchMore()) {
        if (FTable->FetchMore(16) == 0)
            break;
        updateStatus();
        StatusLabelRec->repaint();
    }
    logFinish(QStringLiteral("Fetch"));
}

void TFBtaSeeForm::BtnCommitClick(bool Commit)
{
    if (!TransAction->active()) {
        CreateHintW(QStringLiteral("Трансакция не была открыта"));
        return;
    }
    // The table's cursor ends with the transaction: a pending edit is posted
    // before a commit and dropped before a rollback.
    if (FTable->State() == dsEdit || FTable->State() == dsInsert) {
        if (Commit)
            FTable->Post();
        else
            FTable->Cancel();
    }
    FTable->Close();
    Query->close();
    if (Commit) {
        TransAction->commit();
        CreateHintI(QStringLiteral("Трансакция подтверждена"));
    } else {
        TransAction->rollback();
        CreateHintI(QStringLiteral("Трансакция отменена"));
    }
    updateStatus();
}

void TFBtaSeeForm::BitBtn1Click()
{
    if (!FTable->Active())
        return;
    FTable->setFilter(EditFilter->text());
    FTable->setFiltered(true);
}

void TFBtaSeeForm::CheckSQLMonitorClick()
{
    if (CheckSQLMonitor->isChecked() == (FMonitorId != 0))
        return;
    if (!CheckSQLMonitor->isChecked()) {
        kw::fb::removeSqlMonitor(FMonitorId);
        FMonitorId = 0;
        return;
    }
    // The layer reports from whatever thread works; the lines reach the window
    // through its own thread. The relay outlives a report still on its way.
    std::shared_ptr<QObject> relay(new QObject, [](QObject *o) { o->deleteLater(); });
    relay->moveToThread(thread());
    QPointer<TFBtaSeeForm> self(this);
    FMonitorId = kw::fb::addSqlMonitor([relay, self](kw::fb::TraceKind, const QString &text) {
        const QString line = text;
        if (QThread::currentThread() == relay->thread()) {
            if (self)
                self->FIBSQLMonitorSQL(line);
            return;
        }
        QMetaObject::invokeMethod(
            relay.get(),
            [self, line] {
                if (self)
                    self->FIBSQLMonitorSQL(line);
            },
            Qt::QueuedConnection);
    });
}

void TFBtaSeeForm::FIBSQLMonitorSQL(const QString &Text)
{
    MemoLOG->appendPlainText(QStringLiteral("time = ") + kw::dateTimeToStr(TDateTime::now()));
    MemoLOG->appendPlainText(Text);
}

void TFBtaSeeForm::StatusLabelRecDblClick()
{
    const bool enable = !StatusLabelRec->isEnabled();
    StatusLabelRec->setEnabled(enable);
    StatusLabel->setEnabled(enable);
    CreateHint(enable ? QStringLiteral("Сообщения активизированы") : QStringLiteral("Сообщения отключены!"));
    if (enable)
        updateStatus();
}

bool TFBtaSeeForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == StatusLabelRec || watched == StatusLabel || watched == PanelProgress || watched == Gauge1)) {
        StatusLabelRecDblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFBtaSeeForm::TableBeforeClose()
{
    if (TDBGridSaver *saver = saverOf(DBGrid)) {
        if (DBGrid->SaverEnabled())
            saver->SaveGrid();
    }
    DBGrid->setSaverEnabled(false);
}

void TFBtaSeeForm::updateStatus()
{
    // Switched-off labels are left as they are (a long fetch runs faster).
    if (!StatusLabelRec || !StatusLabelRec->isEnabled())
        return;
    StatusLabelRec->setText(FTable->Active() ? QStringLiteral("Строк: ") + QString::number(FTable->RecordCount())
                                             : QStringLiteral("Строк: 0"));
    StatusLabel->setText(stateText(FTable.get()));
}

void TFBtaSeeForm::logStart(const QString &What)
{
    FStartMs = monotonicMs();
    MemoLOG->appendPlainText(What + QStringLiteral(": cтарт: ") + kw::formatDateTime(u"hh:nn:ss", TDateTime::now()));
}

void TFBtaSeeForm::logFinish(const QString &What)
{
    const qint64 elapsed = monotonicMs() - FStartMs;
    MemoLOG->appendPlainText(What + QStringLiteral(": финиш: ") + kw::formatDateTime(u"hh:nn:ss", TDateTime::now()) +
                             QStringLiteral(",  выполнено за: ") +
                             kw::formatDateTime(u"hh:nn:ss.zzz", TDateTime(double(elapsed) / TDateTime::MSecsPerDay)));
}
