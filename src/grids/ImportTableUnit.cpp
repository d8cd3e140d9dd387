// The import of a table file into a table of the program's database.

#include "grids/ImportTableUnit.h"

#include "core/kwAdminRight.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwFiles.h"
#include "core/kwFormSaver.h"
#include "core/kwIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "grids/ReadTableUnit.h"
#include "grids/kwBDE.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/tables/Table.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Firebird options of the transfer's transaction: with nowait a row locked by another user raises
// an error at once instead of hanging the window, and rec_version reads the last committed version
// of a row that has a pending change.
const QStringList kImpWriteWords = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                    QStringLiteral("read_committed")};
const QStringList kImpReadWords = {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                   QStringLiteral("read_committed")};
const QString kImpSection = QStringLiteral("TImportTableForm");

// A kw::Exception gives its own message; the text of any other exception comes from what() and is
// read as UTF-8.
QString impErrorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// Makes a quoted SQL identifier by doubling inner quotes: A"B becomes "A""B". Firebird compares
// quoted names case-sensitively, so the name must be spelled exactly as in the catalogue.
QString impQuoted(const QString &Name)
{
    QString n = Name;
    return u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// A failure that ends the transfer (not one record's).
struct ImpTransferStop
{
    // The text shown to the user. The struct is not a std::exception, so BtnGoClick catches it in
    // a handler of its own, which rolls back and shows this text.
    QString message;
};

// An exception that is not an FbError counts as no lost connection, so the transfer loop logs it
// and goes on with the next record.
bool impLostConnection(const std::exception &e)
{
    const auto *fb = dynamic_cast<const kw::fb::FbError *>(&e);
    return fb && fb->isLostConnection();
}

// Restores the source's controls whatever happens.
class ImpControlsGuard
{
public:
    // Keeps the grid from following the cursor while the transfer walks the source. The dataset is
    // not owned and must outlive the guard.
    explicit ImpControlsGuard(TDataSet *ds) : ds_(ds) { ds_->DisableControls(); }
    ~ImpControlsGuard() { ds_->EnableControls(); }
    // A copy would call EnableControls a second time for a single DisableControls.
    ImpControlsGuard(const ImpControlsGuard &) = delete;
    ImpControlsGuard &operator=(const ImpControlsGuard &) = delete;

private:
    TDataSet *ds_;
};

}  // namespace

// Builds the window, fills the table list, restores the saved options and connects the signals
// last, so that setting the initial values runs no handler. That is why CheckAutoCommitClick is
// called by hand before the connections.
TImportTableForm::TImportTableForm(QWidget *AOwner, kw::fb::Database *Database) : QWidget(AOwner, Qt::Window)
{
    CheckAdminRight();
    // Closing the window deletes it, so it has to be created with new, and an ignored close event
    // keeps it alive.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ImportTableForm"));
    setWindowTitle(QStringLiteral("Импорт данных из внешних источников"));

    if (!Database)
        Database = static_cast<kw::fb::Database *>(FindApplicationComponent(
            qApp, {&kw::fb::Database::staticMetaObject}, {&QObject::staticMetaObject}));
    // The pointer is not owned. fillTableNames and fieldNamesOf return empty lists when it is null
    // or not connected.
    FDatabase = Database;
    // One long-lived transaction for the transfer. While it is active there is a transfer to
    // commit or roll back: the two buttons, BtnGoClick and closeEvent all go by this state.
    trWrite = new kw::fb::Transaction(Database, kImpWriteWords, this);
    trWrite->setObjectName(QStringLiteral("trWrite"));
    QueryUpdate = new kw::fb::Query(Database, trWrite, this);

    // Two datasets can serve as the source, a TTable and a client dataset; OpenSource picks one by
    // the kind of the file.
    FtaFrom = std::make_unique<TTable>();
    FtaFrom->Name = QStringLiteral("taFrom");
    FtaFrom->ReadOnly = true;
    FcdsFrom = std::make_unique<TClientDataSet>();
    FcdsFrom->Name = QStringLiteral("taFrom");
    for (TDataSet *ds : {static_cast<TDataSet *>(FtaFrom.get()), static_cast<TDataSet *>(FcdsFrom.get())}) {
        ds->setFilterOptions(foCaseInsensitive);
        // The source is a temporary table of its own: it goes when it closes.
        ds->AfterClose = [this](TDataSet &) { deleteSourceFile(); };
    }
    // Points at whichever source dataset is in use and is never null, so the handlers use it
    // without a check, even when no file is open.
    FSource = FtaFrom.get();
    // The list of field pairs, one row for each source field. It stays closed until OpenSource
    // creates it, which is why the handlers test Active first.
    FtaFields = std::make_unique<TClientDataSet>();
    FtaFields->Name = QStringLiteral("taFields");
    FtaFields->FieldDefs.Add(QStringLiteral("FromName"), ftString, 200);
    FtaFields->FieldDefs.Add(QStringLiteral("ToName"), ftString, 200);
    FdsFrom = std::make_unique<TDataSource>(FtaFrom.get());
    FdsFields = std::make_unique<TDataSource>(FtaFields.get());

    // The top: destination, options and buttons.
    auto *top = new QWidget(this);
    auto *topLay = new QHBoxLayout(top);
    topLay->setContentsMargins(4, 4, 4, 4);
    BtnRead = new QPushButton(QStringLiteral("Из файла.."), top);
    BtnRead->setObjectName(QStringLiteral("BtnRead"));
    BtnRead->setToolTip(QStringLiteral("Открыть импортируемый файл"));
    BtnRead->setAutoDefault(false);
    EditTableName = new QComboBox(top);
    EditTableName->setObjectName(QStringLiteral("EditTableName"));
    EditTableName->setEditable(false);
    EditTableName->setMinimumContentsLength(20);
    auto tool = [&](QToolButton *&b, const char *name, const QString &text, const QString &hint) {
        b = new QToolButton(top);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
    };
    tool(BtnCopyFields, "BtnCopyFields", QStringLiteral(">>"), QStringLiteral("Скопировать все поля вправо"));
    tool(btnClear, "btnClear", QStringLiteral("X"), QStringLiteral("Очистить колонку \"копировать в поле\""));
    CheckClearBefore = new QCheckBox(QStringLiteral("Очистить перед записью"), top);
    CheckClearBefore->setObjectName(QStringLiteral("CheckClearBefore"));
    CheckAutoCommit = new QCheckBox(QStringLiteral("Сохранять изменения после каждых"), top);
    CheckAutoCommit->setObjectName(QStringLiteral("CheckAutoCommit"));
    EditFlushRECCount = new QSpinBox(top);
    EditFlushRECCount->setObjectName(QStringLiteral("EditFlushRECCount"));
    // Zero can be entered here; BtnGoClick then works with 1.
    EditFlushRECCount->setRange(0, 100000000);
    LabFlushRecCount = new QLabel(QStringLiteral("записей"), top);
    LabFlushRecCount->setObjectName(QStringLiteral("LabFlushRecCount"));
    BtnGo = new QPushButton(QStringLiteral("Перенести"), top);
    BtnGo->setObjectName(QStringLiteral("BtnGo"));
    BtnGo->setToolTip(QStringLiteral("Начать перенос данных"));
    BtnGo->setAutoDefault(false);
    BtnCommitALL = new QPushButton(QStringLiteral("Commit"), top);
    BtnCommitALL->setObjectName(QStringLiteral("BtnCommitALL"));
    BtnCommitALL->setToolTip(QStringLiteral("Подтвердить все изменения"));
    BtnCommitALL->setAutoDefault(false);
    BtnRollback = new QPushButton(QStringLiteral("Откат"), top);
    BtnRollback->setObjectName(QStringLiteral("BtnRollback"));
    BtnRollback->setToolTip(QStringLiteral("Откатить все изменения"));
    BtnRollback->setAutoDefault(false);
    // Nothing has been transferred yet; updateCommitButtons enables both once trWrite is active.
    BtnCommitALL->setEnabled(false);
    BtnRollback->setEnabled(false);
    topLay->addWidget(BtnRead);
    topLay->addWidget(EditTableName, 1);
    topLay->addWidget(BtnCopyFields);
    topLay->addWidget(btnClear);
    topLay->addSpacing(12);
    topLay->addWidget(BtnGo);
    topLay->addWidget(BtnCommitALL);
    topLay->addWidget(BtnRollback);
    auto *options = new QWidget(this);
    auto *optLay = new QHBoxLayout(options);
    optLay->setContentsMargins(4, 0, 4, 4);
    optLay->addWidget(CheckClearBefore);
    optLay->addSpacing(12);
    optLay->addWidget(CheckAutoCommit);
    optLay->addWidget(EditFlushRECCount);
    optLay->addWidget(LabFlushRecCount);
    optLay->addStretch(1);

    // The pages.
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // Created without a parent because addTab below hands it over to the tab widget.
    Grid = new TkwDBGrid;
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setAutoSizeColumns(true);
    Grid->setCellHeights(141);
    TkwColumn *from = Grid->Columns().Add();
    from->FieldName = QStringLiteral("FromName");
    from->Title.Caption = QStringLiteral("Копируемое поле");
    // The source names come from the opened file, so only the destination column can be edited.
    from->ReadOnly = true;
    from->Width = 181;
    TkwColumn *to = Grid->Columns().Add();
    to->FieldName = QStringLiteral("ToName");
    to->Title.Caption = QStringLiteral("Копировать в поле");
    to->Width = 205;
    Grid->setDataSource(FdsFields.get());
    PageControl->addTab(Grid, QStringLiteral("Поля"));

    auto *tablePage = new QWidget;
    auto *tableLay = new QVBoxLayout(tablePage);
    tableLay->setContentsMargins(0, 0, 0, 0);
    kwDBGrid1 = new TkwDBGrid(tablePage);
    kwDBGrid1->setObjectName(QStringLiteral("kwDBGrid1"));
    kwDBGrid1->setDataSource(FdsFrom.get());
    auto *filterRow = new QHBoxLayout;
    auto *filterLabel = new QLabel(QStringLiteral("Фильтр:"), tablePage);
    EditFilter = new QLineEdit(tablePage);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    EditFilter->setToolTip(QStringLiteral("Значок '*' - любое вхождение"));
    filterLabel->setBuddy(EditFilter);
    SpeedButton1 = new QToolButton(tablePage);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("Ok"));
    SpeedButton1->setToolTip(QStringLiteral("Применить этот фильтр"));
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(EditFilter, 1);
    filterRow->addWidget(SpeedButton1);
    tableLay->addWidget(kwDBGrid1, 1);
    tableLay->addLayout(filterRow);
    PageControl->addTab(tablePage, QStringLiteral("Таблица"));

    LogText = new QPlainTextEdit;
    LogText->setObjectName(QStringLiteral("LogText"));
    LogText->setReadOnly(true);
    LogText->setLineWrapMode(QPlainTextEdit::NoWrap);
    PageControl->addTab(LogText, QStringLiteral("Лог"));

    auto *statusRow = new QHBoxLayout;
    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("Status"));
    LabelRecNo = new TDBStatusLabel(this);
    LabelRecNo->setObjectName(QStringLiteral("LabelRecNo"));
    LabelRecNo->setDataSet(FtaFrom.get());
    statusRow->addWidget(Status, 1);
    statusRow->addWidget(LabelRecNo);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 4);
    lay->addWidget(top);
    lay->addWidget(options);
    lay->addWidget(PageControl, 1);
    lay->addLayout(statusRow);

    kwFormSaver1 = new TkwFormSaver(this);
    resize(820, 560);
    AdjustMDIChildStyle(this);

    // FormCreate.
    fillTableNames();
    // QComboBox selects the first item by itself when an empty list is filled; resetting it makes
    // the user choose the destination deliberately.
    EditTableName->setCurrentIndex(-1);
    // These values apply when there is no settings file, and they equal the defaults passed to the
    // reads below.
    int flush = 1000;
    bool autoCommit = false, clearBefore = false;
    if (DefaultIniFile) {
        flush = DefaultIniFile->ReadInteger(kImpSection, QStringLiteral("FlushREC"), 1000);
        autoCommit = DefaultIniFile->ReadBool(kImpSection, QStringLiteral("AutoCommit"), false);
        clearBefore = DefaultIniFile->ReadBool(kImpSection, QStringLiteral("clearbefore"), false);
    }
    EditFlushRECCount->setValue(flush);
    CheckAutoCommit->setChecked(autoCommit);
    CheckClearBefore->setChecked(clearBefore);
    CheckAutoCommitClick();
    PageControl->setCurrentIndex(0);

    connect(EditTableName, &QComboBox::currentIndexChanged, this, [this] { EditTableNameChange(); });
    connect(BtnRead, &QPushButton::clicked, this, &TImportTableForm::BitBtn1Click);
    connect(BtnCopyFields, &QToolButton::clicked, this, &TImportTableForm::BtnCopyFieldsClick);
    connect(btnClear, &QToolButton::clicked, this, &TImportTableForm::btnClearClick);
    connect(BtnGo, &QPushButton::clicked, this, &TImportTableForm::BtnGoClick);
    connect(BtnCommitALL, &QPushButton::clicked, this, [this] { BtnCommitALLClick(true); });
    connect(BtnRollback, &QPushButton::clicked, this, [this] { BtnCommitALLClick(false); });
    connect(CheckAutoCommit, &QCheckBox::toggled, this, &TImportTableForm::CheckAutoCommitClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &TImportTableForm::SpeedButton1Click);
    connect(EditFilter, &QLineEdit::returnPressed, this, &TImportTableForm::SpeedButton1Click);
}

TImportTableForm::~TImportTableForm()
{
    if (DefaultIniFile) {
        // An exception that left the destructor would end the program, so a failed write only
        // loses the saved options.
        try {
            DefaultIniFile->WriteInteger(kImpSection, QStringLiteral("FlushREC"), EditFlushRECCount->value());
            DefaultIniFile->WriteBool(kImpSection, QStringLiteral("AutoCommit"), CheckAutoCommit->isChecked());
            DefaultIniFile->WriteBool(kImpSection, QStringLiteral("clearbefore"), CheckClearBefore->isChecked());
        } catch (const std::exception &) {
        }
    }
    // The child widgets are deleted by the QWidget destructor, after the datasets held by the
    // form's members are gone, so the views have to let go of them here.
    LabelRecNo->setDataSet(nullptr);
    kwDBGrid1->setDataSource(nullptr);
    Grid->setDataSource(nullptr);
    try {
        CloseSource();  // deletes the temporary table
    } catch (const std::exception &) {
    }
    // A transfer still open here (the window was not closed by the user) is rolled back.
    try {
        if (trWrite->active())
            trWrite->rollback();
    } catch (const std::exception &) {
    }
}

// ---- lists of the database ---------------------------------------------------------------

void TImportTableForm::fillTableNames()
{
    EditTableName->clear();
    // Without a connection the list stays empty and the window can still open.
    if (!FDatabase || !FDatabase->connected())
        return;
    // The catalogue is read in a short transaction of its own. Starting trWrite for it would
    // enable the commit buttons and make closeEvent ask about changes that do not exist.
    kw::fb::Transaction tr(FDatabase, kImpReadWords);
    QStringList names;
    kw::fb::runInTransaction(tr, [&] {
        kw::fb::Query q(FDatabase, &tr);
        // A system flag of 0 or null marks the user's relations, and an empty rdb$view_blr leaves
        // out views. trim cuts the blanks that pad the catalogue's fixed-length names.
        q.setSQL(QStringLiteral("select trim(rdb$relation_name) from rdb$relations "
                                "where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null order by 1"));
        q.execQuery();
        while (!q.eof()) {
            names << q.asString(0);
            q.next();
        }
        q.close();
    });
    EditTableName->addItems(names);
}

// Returns the fields in their order within the table. The result is empty without a connection,
// for an empty name and for a table that is not found; the name must match the catalogue exactly,
// case included.
QStringList TImportTableForm::fieldNamesOf(const QString &Table)
{
    QStringList names;
    if (!FDatabase || !FDatabase->connected() || Table.isEmpty())
        return names;
    kw::fb::Transaction tr(FDatabase, kImpReadWords);
    kw::fb::runInTransaction(tr, [&] {
        kw::fb::Query q(FDatabase, &tr);
        q.setSQL(QStringLiteral("select trim(rdb$field_name) from rdb$relation_fields "
                                "where rdb$relation_name = ? order by rdb$field_position"));
        q.setParams({kw::Variant(Table)});
        q.execQuery();
        while (!q.eof()) {
            names << q.asString(0);
            q.next();
        }
        q.close();
    });
    return names;
}

// ---- the log -----------------------------------------------------------------------------

void TImportTableForm::AddLogLine(const QString &Text)
{
    QString line = Text;
    // An entry has to stay on one line, because AppendToLastLogLine adds to the last line and
    // LogLines splits by line. The pair \r\n is replaced first, so that "a\r\nb" becomes "a b"
    // with one space and not two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    line = kw::dateTimeToStr(TDateTime::now()) + QStringLiteral(" : ") + line;
    // Between BeginLogUpdate and EndLogUpdate lines only collect in the buffer; the signal below
    // is still sent for each of them at once.
    if (FLogUpdating > 0)
        FLogBuffer << line;
    else
        LogText->appendPlainText(line);
    Q_EMIT logLineChanged(line);
}

void TImportTableForm::AppendToLastLogLine(const QString &Text)
{
    QString line;
    // With an empty buffer the last line is the one already in the widget, even during an update,
    // so the text goes there.
    if (FLogUpdating > 0 && !FLogBuffer.isEmpty()) {
        FLogBuffer.last() += Text;
        line = FLogBuffer.last();
    } else {
        // A cursor on the document can insert text although the widget is read-only for the user.
        QTextCursor c(LogText->document());
        c.movePosition(QTextCursor::End);
        c.insertText(Text);
        line = LogText->document()->lastBlock().text();
    }
    Q_EMIT logLineChanged(line);
}

void TImportTableForm::BeginLogUpdate()
{
    // Calls may be nested: only the outermost one stops the repainting, and each needs its own
    // EndLogUpdate.
    if (FLogUpdating++ == 0)
        LogText->setUpdatesEnabled(false);
}

void TImportTableForm::EndLogUpdate()
{
    // An unpaired call is ignored. At depth 2 the count drops to 1 and nothing else happens; at
    // depth 1 it drops to 0 and the buffer is written out.
    if (FLogUpdating == 0 || --FLogUpdating > 0)
        return;
    if (!FLogBuffer.isEmpty()) {
        // One append for all the lines, since a transfer logs at least one line for each record.
        LogText->appendPlainText(FLogBuffer.join(u'\n'));
        FLogBuffer.clear();
    }
    LogText->setUpdatesEnabled(true);
}

QStringList TImportTableForm::LogLines() const
{
    // SkipEmptyParts makes an empty log give an empty list; a plain split of an empty text would
    // return one empty line. Lines still in the buffer are newer, so they follow.
    QStringList out = LogText->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    out += FLogBuffer;
    return out;
}

// Marks the last line as done, so it must follow the AddLogLine of its own action with no other
// entry in between.
void TImportTableForm::LogOk() { AppendToLastLogLine(QStringLiteral(" ") + QStringLiteral(" -Ок")); }

// ---- handlers ----------------------------------------------------------------------------

void TImportTableForm::CheckAutoCommitClick()
{
    // The record count has a meaning only while automatic commits are on.
    EditFlushRECCount->setEnabled(CheckAutoCommit->isChecked());
    LabFlushRecCount->setEnabled(CheckAutoCommit->isChecked());
}

// Reloads the destination fields, offers them as the pick list of the ToName column and empties
// that column. OpenSource calls it too, so that a new list of source fields gets the same setup.
void TImportTableForm::EditTableNameChange()
{
    try {
        FDestFields = fieldNamesOf(EditTableName->currentText().toUpper());
        for (int i = 0; i < Grid->Columns().Count(); ++i) {
            TkwColumn *c = Grid->Columns()[i];
            if (c->FieldName.toUpper() == QStringLiteral("TONAME")) {
                c->PickList = FDestFields;
                break;
            }
        }
        // Names picked for the previous table need not exist in this one.
        btnClearClick();
    } catch (const std::exception &e) {
        kwMessage(impErrorText(e));
    }
}

void TImportTableForm::btnClearClick()
{
    TClientDataSet *f = FtaFields.get();
    if (!f->Active())
        return;
    // An edit still open in the grid has to end before the loop moves to another record.
    f->CheckBrowseMode();
    const TBookmark here = f->GetBookmark();
    f->DisableControls();
    for (f->First(); !f->Eof(); f->Next()) {
        f->Edit();
        f->FieldByName(QStringLiteral("ToName")).Clear();
        f->Post();
    }
    // Puts the user back on the row where the cursor stood before the loop.
    if (f->BookmarkValid(here))
        f->GotoBookmark(here);
    f->EnableControls();
}

// Pairs fields of the same name, ignoring case. Rows without a match keep what they have, so pairs
// set by hand for differently named fields survive.
void TImportTableForm::BtnCopyFieldsClick()
{
    TClientDataSet *f = FtaFields.get();
    if (!f->Active()) {
        kwMessageWarning(QStringLiteral("Таблица, откуда читать, не указана"));
        return;
    }
    if (EditTableName->currentIndex() < 0 || EditTableName->currentText().isEmpty()) {
        kwMessageWarning(QStringLiteral("Таблица, куда надо импортировать, не указана"));
        return;
    }
    bool hasColumn = false;
    for (int i = 0; i < Grid->Columns().Count(); ++i)
        hasColumn = hasColumn || Grid->Columns()[i]->FieldName.toUpper() == QStringLiteral("TONAME");
    if (!hasColumn) {
        kwMessageWarning(QStringLiteral("Не найдена колонка \"Копировать в поле\""));
        return;
    }
    f->CheckBrowseMode();
    f->DisableControls();
    for (f->First(); !f->Eof(); f->Next()) {
        const QString name = f->FieldByName(QStringLiteral("FromName")).AsString();
        for (const QString &dest : FDestFields) {
            if (dest.compare(name, Qt::CaseInsensitive) == 0) {
                f->Edit();
                // This is the source's spelling, not the table's. For a source field "name" and a
                // table field NAME the row gets "name", and BtnGoClick later finds NAME for it.
                f->FieldByName(QStringLiteral("ToName")).setAsString(name);
                f->Post();
                break;
            }
        }
    }
    f->First();
    f->EnableControls();
}

void TImportTableForm::SpeedButton1Click()
{
    // The transfer walks this same dataset, so records hidden by the filter are not transferred. A
    // blank text switches filtering off.
    FSource->setFilter(EditFilter->text());
    FSource->setFiltered(!EditFilter->text().trimmed().isEmpty());
}

// Has to run after each step that may start or end trWrite, otherwise the buttons no longer tell
// whether there is something to commit.
void TImportTableForm::updateCommitButtons()
{
    const bool active = trWrite->active();
    BtnCommitALL->setEnabled(active);
    BtnRollback->setEnabled(active);
}

void TImportTableForm::BtnCommitALLClick(bool Commit)
{
    // BitBtn1Click and BtnGoClick test the buttons in the same way, so the enabled state serves as
    // the sign of an open transfer.
    if (!BtnCommitALL->isEnabled())
        return;
    try {
        if (trWrite->active()) {
            if (Commit)
                trWrite->commit();
            else
                trWrite->rollback();
        }
    } catch (...) {
        // A failed commit may leave the transaction open or closed; the buttons are set by its
        // real state before the caller gets the error.
        updateCommitButtons();
        throw;
    }
    updateCommitButtons();
}

void TImportTableForm::BitBtn1Click()
{
    // An earlier transfer that was not committed is rolled back here without a question.
    if (BtnRollback->isEnabled())
        BtnCommitALLClick(false);
    // The old source goes before the new file is read, so after a failed read no source is open.
    CloseSource();
    QString variant, name;
    try {
        ReadTableToBDETable(GetTempDir(), QString(), QString(), QString(), QString(), variant, name);
    } catch (const std::exception &e) {
        kwMessageError(QStringLiteral("Ошибка открытии файла:\r") + impErrorText(e));
        return;
    }
    // With an empty name OpenSource clears the status text and stops, leaving no source open.
    OpenSource(name);
}

// Runs from AfterClose of either dataset, or directly from CloseSource when the source is not
// open. An empty FSourceName means there is nothing to delete.
void TImportTableForm::deleteSourceFile()
{
    const QString name = FSourceName;
    if (name.trimmed().isEmpty())
        return;
    try {
        // The way of deleting follows FSource, so it has to happen before OpenSource points
        // FSource at the other dataset.
        if (FSource == FtaFrom.get())
            BDEDeleteTableIfExists(FtaFrom.get());
        else
            QFile::remove(name);
    } catch (const std::exception &) {
        // a file still held elsewhere stays in the temporary folder
    }
}

void TImportTableForm::CloseSource()
{
    // An open source is deleted by its AfterClose handler; the other branch handles a file whose
    // opening failed.
    if (FSource->Active())
        FSource->Close();  // deletes the file
    else
        deleteSourceFile();
    // Cleared last because deleteSourceFile reads it. After that a second CloseSource deletes
    // nothing.
    FSourceName.clear();
}

void TImportTableForm::OpenSource(const QString &TableName)
{
    CloseSource();
    Status->setText(TableName);
    if (TableName.trimmed().isEmpty())
        return;
    const int kind = GetTableFileKind(TableName);
    // Kinds 5 and 6 are loaded by the client dataset, every other kind is opened by the TTable.
    TDataSet *next = kind == 5 || kind == 6 ? static_cast<TDataSet *>(FcdsFrom.get())
                                            : static_cast<TDataSet *>(FtaFrom.get());
    if (next != FSource) {
        FSource = next;
        FdsFrom->DataSet = FSource;
        kwDBGrid1->setDataSource(FdsFrom.get());
        LabelRecNo->setDataSet(FSource);
    }
    // Set before the check below, which takes the table component and not a file name.
    FtaFrom->TableName = TableName;
    if (FSource == FtaFrom.get() ? !TableFileExists(FtaFrom.get()) : !QFileInfo(TableName).isFile())
        return;
    // From here on the form deletes the file. The name is stored before the open, so that a file
    // that fails to open is still removed by the next CloseSource.
    FSourceName = TableName;
    try {
        if (FSource == FcdsFrom.get())
            FcdsFrom->LoadFromFile(TableName);
        else
            FtaFrom->Open();
        TClientDataSet *f = FtaFields.get();
        // Closing and creating the list again drops the rows of the previous source.
        f->Close();
        f->CreateDataSet();
        f->DisableControls();
        for (int i = 0; i < FSource->FieldCount(); ++i) {
            f->Append();
            f->FieldByName(QStringLiteral("FromName")).setAsString(FSource->Fields(i)->FieldName());
            f->Post();
        }
        f->First();
        f->EnableControls();
        EditTableNameChange();
        PageControl->setCurrentIndex(0);
    } catch (const std::exception &e) {
        kwMessageError(QStringLiteral("Ошибка открытии файла:\r") + impErrorText(e));
    }
}

// ---- the transfer ------------------------------------------------------------------------

void TImportTableForm::BtnGoClick()
{
    // Collects the field pairs, resolves the destination names, clears the table if asked, then
    // runs one prepared insert for each source record. A record that fails is logged and skipped;
    // a failure outside a record, or a lost connection, rolls back and ends the transfer.
    TClientDataSet *f = FtaFields.get();
    if (f->Active())
        f->CheckBrowseMode();
    // Changes left from an earlier transfer are rolled back, so each run starts with a transaction
    // of its own.
    if (BtnRollback->isEnabled())
        BtnCommitALLClick(false);

    BeginLogUpdate();
    // The destructor writes out the buffered log on every way out, including the early return when
    // no fields are paired.
    struct LogRepaint
    {
        TImportTableForm *form;
        ~LogRepaint() { form->EndLogUpdate(); }
    } repaint{this};
    AddLogLine(QStringLiteral("Старт"));

    // The pairs, in row order; a later row of the same source field replaces the earlier.
    QStringList fromNames, toNames;
    if (f->Active()) {
        const TBookmark here = f->GetBookmark();
        f->DisableControls();
        for (f->First(); !f->Eof(); f->Next()) {
            const QString to = f->FieldByName(QStringLiteral("ToName")).AsString().trimmed();
            if (to.isEmpty())
                continue;
            const QString from = f->FieldByName(QStringLiteral("FromName")).AsString();
            // For example, the rows A to X, B to Y and A to Z give the sources A, B and the
            // destinations Z, Y: the later row replaces the value but keeps the first row's place.
            const int at = int(fromNames.indexOf(from));
            if (at >= 0) {
                toNames[at] = to;
            } else {
                fromNames << from;
                toNames << to;
            }
        }
        if (f->BookmarkValid(here))
            f->GotoBookmark(here);
        f->EnableControls();
    }
    if (fromNames.isEmpty()) {
        kwMessage(QStringLiteral("Не указаны поля для переноса"));
        return;
    }

    {
        TMyWait wait(QStringLiteral("Идет перенос данных"));
        wait.SHOW();
        const QString table = EditTableName->currentText();
        if (table.isEmpty() || EditTableName->findText(table, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
            kwMessage(QStringLiteral("under construction"));
        } else {
            try {
                // Every destination name is one of the table's own fields.
                const QStringList fields = fieldNamesOf(table);
                QStringList columns;
                for (const QString &typed : toNames) {
                    QString found;
                    // An exact match wins, because a table may have quoted fields that differ only
                    // in case, such as "Name" and NAME.
                    if (fields.contains(typed))
                        found = typed;
                    else
                        for (const QString &name : fields)
                            if (name.compare(typed, Qt::CaseInsensitive) == 0) {
                                found = name;
                                break;
                            }
                    // Thrown before trWrite starts, so an unknown field stops the transfer with
                    // the table untouched.
                    if (found.isEmpty())
                        throw ImpTransferStop{QStringLiteral("Поле ") + typed + QStringLiteral(" не найдено в таблице ") +
                                              table};
                    columns << found;
                }
                // Parameters are named by their fields where a field's name can be one.
                static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]*$"));
                QStringList params;
                for (int i = 0; i < columns.size(); ++i) {
                    // A parameter stands unquoted after a colon, so a name with other characters
                    // cannot be used. With the columns NAME and "Unit price" the parameters are
                    // NAME and P_2.
                    QString p = plain.match(columns[i]).hasMatch() ? columns[i] : QStringLiteral("P_%1").arg(i + 1);
                    // Names must differ even when case is ignored: the columns "Name" and NAME
                    // give Name and NAME_.
                    while (params.contains(p, Qt::CaseInsensitive))
                        p += u'_';
                    params << p;
                }

                trWrite->startIfInactive();
                // The delete shares the transaction with the inserts, so a rollback brings the old
                // rows back. With automatic commits the first of them makes the delete permanent
                // too.
                if (CheckClearBefore->isChecked()) {
                    const QString del = QStringLiteral(" delete from ") + impQuoted(table);
                    // Logged before it runs, so that a failing statement can still be seen in the
                    // log.
                    AddLogLine(del);
                    QueryUpdate->close();
                    QueryUpdate->setSQL(del);
                    QueryUpdate->execQuery();
                    QueryUpdate->close();
                    LogOk();
                }

                // For table T with the columns A and B the pieces form: insert into "T" ("A","B")
                // values (:A,:B).
                QStringList sql;
                sql << QStringLiteral("insert into ") + impQuoted(table) + QStringLiteral(" (");
                for (int i = 0; i < columns.size(); ++i) {
                    if (i > 0)
                        sql << QStringLiteral(",");
                    sql << impQuoted(columns[i]);
                }
                sql << QStringLiteral(") values (");
                for (int i = 0; i < params.size(); ++i) {
                    if (i > 0)
                        sql << QStringLiteral(",");
                    sql << u':' + params[i];
                }
                sql << QStringLiteral(")");
                QueryUpdate->close();
                QueryUpdate->setSQL(sql);
                AddLogLine(sql.join(u'\n'));

                // Prepared once; the loop below only sets new parameter values and executes.
                QueryUpdate->prepare();
                std::vector<TField *> sources;
                {
                    // The delete may already have run at this point; the handler of
                    // ImpTransferStop rolls it back.
                    if (!FSource->Active())
                        throw ImpTransferStop{QStringLiteral("Таблица, откуда читать, не указана")};
                    // Looked up once, not for each record. One index runs through fromNames,
                    // columns, params and sources, so sources[k] feeds params[k].
                    for (const QString &from : fromNames)
                        sources.push_back(&FSource->FieldByName(from));
                }
                ImpControlsGuard controls(FSource);
                wait.SetProgressBounds(0, FSource->RecordCount());
                wait.ShowProgress();
                const bool autoCommit = CheckAutoCommit->isChecked();
                // A count of 0 would make the remainder in the loop divide by zero.
                const int every = qMax(1, EditFlushRECCount->value());
                int i = 0;
                for (FSource->First(); !FSource->Eof(); FSource->Next()) {
                    ++i;
                    // The position shows the records already finished, so it is 0 while the first
                    // one is being written.
                    wait.SetProgressBarPosition(i - 1);
                    QStringList values;
                    for (TField *s : sources)
                        values << s->AsString();
                    AddLogLine(QString::number(i) + QStringLiteral(" - (") + values.join(u',') + u')');
                    // The commit comes before record i is written. With 3 as the count, record 3
                    // commits records 1 and 2, record 6 commits 3 to 5, and the rest is committed
                    // after the loop.
                    if (autoCommit && i % every == 0) {
                        if (trWrite->active())
                            trWrite->commit();
                        // The commit ended the transaction, and the next insert needs an active
                        // one.
                        trWrite->start();
                    }
                    try {
                        // Every parameter is set again for each record, nulls included, or a value
                        // of the previous record would stay in the query.
                        for (size_t k = 0; k < sources.size(); ++k)
                            QueryUpdate->setParam(params[int(k)], sources[k]->IsNull() ? kw::Variant::null()
                                                                                       : sources[k]->AsVariant());
                        QueryUpdate->execQuery();
                        QueryUpdate->close();
                        LogOk();
                    } catch (const std::exception &e) {
                        // Without a connection each further record would fail as well, so the
                        // error goes to the outer handler. Other errors cost only this record:
                        // Firebird undoes the failed statement and the transaction goes on.
                        if (impLostConnection(e))
                            throw;
                        QueryUpdate->close();
                        AddLogLine(QStringLiteral("ERROR: ") + impErrorText(e));
                    }
                }
                // With automatic commits this saves the last, possibly incomplete batch. Otherwise
                // the transaction stays open until the user presses a button, closes the window or
                // starts another import.
                if (trWrite->active()) {
                    if (autoCommit)
                        trWrite->commit();
                }
            } catch (const ImpTransferStop &stop) {
                // Undoes only what came after the last automatic commit; batches committed before
                // stay in the table.
                if (trWrite->active())
                    trWrite->rollback();
                kwMessageError(stop.message);
            } catch (const std::exception &e) {
                // The rollback can fail too, and that must not replace the first error, which is
                // shown below.
                try {
                    if (trWrite->active())
                        trWrite->rollback();
                    QueryUpdate->close();
                } catch (const std::exception &) {
                    // a connection that is gone has rolled back by itself
                }
                kwMessageError(impErrorText(e));
            }
            // Reached after success and after failure, so the buttons match whatever state trWrite
            // was left in.
            updateCommitButtons();
        }
    }
    AddLogLine(QStringLiteral("Финиш"));
    // Index 2 is the log, the third page added in the constructor.
    PageControl->setCurrentIndex(2);
}

void TImportTableForm::closeEvent(QCloseEvent *event)
{
    // Asks only while a transfer is open: answer 1 commits, 2 rolls back, and anything else keeps
    // the window with its changes.
    if (trWrite->active()) {
        const int answer = GetConfirm(QStringLiteral("Сохранить перенесенные данные?"), QStringLiteral("Отмена"));
        try {
            if (answer == 1) {
                trWrite->commit();
            } else if (answer == 2) {
                trWrite->rollback();
            } else {
                event->ignore();
                return;
            }
        } catch (const std::exception &e) {
            // After a failed commit or rollback the window stays open, so that the user can try
            // again or choose the other way.
            updateCommitButtons();
            kwMessageError(impErrorText(e));
            event->ignore();
            return;
        }
        updateCommitButtons();
    }
    QWidget::closeEvent(event);
}
