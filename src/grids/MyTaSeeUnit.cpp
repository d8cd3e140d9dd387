/*
 * Runs the table editor window around four datasets (local table, query, client dataset, built-in
 * DBF) that share one data source, so the grid and navigator show whichever dataset that source
 * points at. Opening goes from the alias to a database name, from the file text to one of the
 * datasets, and then through the data source to the grid, whose saved layout is restored last. The
 * open methods close the datasets before repointing the source, because closing is when a grid
 * layout gets saved. An observer attached to all four datasets refreshes the status line from the
 * current one. The object deletes itself on close, so it must be created on the heap.
 */
#include "grids/MyTaSeeUnit.h"

#include "core/kwAdminRight.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "grids/DDForm.h"
#include "grids/TableEditorParts.h"
#include "grids/kwBDE.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBNavigator.h"
#include "grids/kwdbGridSaver.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/tables/Query.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/widgets/ComboEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

// FileFilterIndex counts the pairs, not the parts: its initial value 1 selects "DB|*.db".
const QString TMytaSee::FileFilter = QStringLiteral("Все файлы (*.*)|*.*|DB|*.db|DBF|*.dbf|CDS|*.cds");

namespace {

// Gives null both for a missing grid and for a saver of another class. Callers take null to mean
// that there is no layout to save or restore.
TDBGridSaver *saverOf(TkwDBGrid *grid)
{
    return grid ? qobject_cast<TDBGridSaver *>(grid->Saver()) : nullptr;
}

// Gives an empty text for a null dataset and for a state outside the five listed, so the status
// label goes blank instead of showing a wrong state.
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

// "caption|masks|caption|masks" as the file dialog's name filters.
QStringList nameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    // Steps over whole pairs, and a last caption without masks is dropped. The 8 parts of
    // FileFilter give 4 filters in the same order, which keeps FileFilterIndex valid as an index
    // into the result.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString caption = parts[i];
        // Qt separates masks by spaces, so "*.db;*.dbf" becomes "*.db *.dbf".
        const QString masks = QString(parts[i + 1]).replace(u';', u' ');
        // Qt reads the masks from the parentheses. "DB" with "*.db" becomes "DB (*.db)", while a
        // caption that already has a parenthesis, such as "Все файлы (*.*)", is kept as it is and
        // its separate masks are not used.
        out << (caption.contains(u'(') ? caption : caption + QStringLiteral(" (") + masks + u')');
    }
    return out;
}

}  // namespace

// Keeps the status line in step with the current dataset.
class TMytaSee::Link : public TDataSetObserver
{
public:
    explicit Link(TMytaSee *form) : form_(form) {}
    // The event's own dataset is ignored: the status is read from Current(), so an event from a
    // dataset that is not shown just redraws the same text.
    void dataSetEvent(TDataSet &, DataEvent, int) override { form_->updateStatus(); }

private:
    TMytaSee *form_;
};

TMytaSee::TMytaSee(QWidget *AOwner) : QWidget(AOwner, Qt::Window)
{
    // Comes first so that a refusal throws before any dataset or widget is created. The destructor
    // does not run in that case, so it never meets half-built members.
    CheckAdminRight();
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("MytaSee"));
    setWindowTitle(QStringLiteral("[KW] - Редактор таблиц в среде BDE"));

    FThisTable = std::make_unique<TTable>();
    FThisTable->Name = QStringLiteral("ThisTable");
    FQuery = std::make_unique<TQuery>();
    FQuery->Name = QStringLiteral("Query");
    FCDS = std::make_unique<TClientDataSet>();
    FCDS->Name = QStringLiteral("CDS");
    FDbf1 = std::make_unique<TDbf>();
    FDbf1->Name = QStringLiteral("Dbf1");
    FDbf1->TableLevel = 7;
    // The source starts on the local table, so Current() has a dataset to report before anything
    // is opened.
    FThisDS = std::make_unique<TDataSource>(FThisTable.get());

    // The top: alias, file, buttons, switches, SQL text and filter.
    auto *top = new QWidget(this);
    auto *topLay = new QVBoxLayout(top);
    topLay->setContentsMargins(4, 4, 4, 0);
    auto *aliasRow = new QHBoxLayout;
    auto *aliasLabel = new QLabel(QStringLiteral("Системная рабочая область (BDE):"), top);
    EditAlias = new QComboBox(top);
    EditAlias->setObjectName(QStringLiteral("EditAlias"));
    EditAlias->setEditable(true);
    // Text typed into the box is not added to the list, which keeps holding just the session's
    // aliases.
    EditAlias->setInsertPolicy(QComboBox::NoInsert);
    EditAlias->setMinimumContentsLength(16);
    aliasLabel->setBuddy(EditAlias);
    aliasRow->addWidget(aliasLabel);
    aliasRow->addWidget(EditAlias, 1);
    topLay->addLayout(aliasRow);

    auto *fileRow = new QHBoxLayout;
    FileEdit = new TComboEdit(top);
    FileEdit->setObjectName(QStringLiteral("FileEdit"));
    LabExists = new QLabel(top);
    LabExists->setObjectName(QStringLiteral("LabExists"));
    LabExists->setMinimumWidth(28);
    fileRow->addWidget(FileEdit, 1);
    fileRow->addWidget(LabExists);
    // Takes the member pointer by reference, so each call both creates the button and stores it in
    // its field. The order of the calls is the order in the row.
    auto button = [&](QPushButton *&b, const char *name, const QString &caption) {
        b = new QPushButton(caption, top);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        fileRow->addWidget(b);
    };
    button(SpeedButtonOpen, "SpeedButtonOpen", QStringLiteral("Open Table"));
    button(SpeedButton3, "SpeedButton3", QStringLiteral("Open Query"));
    button(SpeedButtonSQL, "SpeedButtonSQL", QStringLiteral("SQL"));
    button(SpeedButton2, "SpeedButton2", QStringLiteral("Flush"));
    button(btnList, "btnList", QStringLiteral("Список таблиц, полей, индексов"));
    topLay->addLayout(fileRow);

    auto *checkRow = new QHBoxLayout;
    CheckLifeQuery = new QCheckBox(QStringLiteral("Запрос редактируемый"), top);
    CheckLifeQuery->setObjectName(QStringLiteral("CheckLifeQuery"));
    CheckUseTDBF = new QCheckBox(QStringLiteral("Встроенный DBF"), top);
    CheckUseTDBF->setObjectName(QStringLiteral("CheckUseTDBF"));
    CheckUseTDBF->setToolTip(QStringLiteral("Для DBF-файла использовать встроенный драйвер"));
    checkRow->addWidget(CheckLifeQuery);
    checkRow->addWidget(CheckUseTDBF);
    checkRow->addStretch(1);
    topLay->addLayout(checkRow);

    Memo = new QPlainTextEdit(top);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    topLay->addWidget(Memo, 1);
    auto *filterRow = new QHBoxLayout;
    auto *filterLabel = new QLabel(QStringLiteral("Фильтр:"), top);
    EditFilter = new QLineEdit(top);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    filterLabel->setBuddy(EditFilter);
    BitBtn1 = new QPushButton(QStringLiteral("Go"), top);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAutoDefault(false);
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(EditFilter, 1);
    filterRow->addWidget(BitBtn1);
    topLay->addLayout(filterRow);

    // The grid with its navigator.
    auto *gridPanel = new QWidget(this);
    BuildTableEditorGrid(gridPanel, FThisDS.get(), DBNavigator1, DBGrid);

    // The status line, with the progress of reading a table.
    const TTableEditorStatusLine statusLine = BuildTableEditorStatusLine(this, this);
    QFrame *status = statusLine.Frame;
    StatusLabelRec = statusLine.StatusLabelRec;
    StatusLabel = statusLine.StatusLabel;
    PanelProgress = statusLine.PanelProgress;
    Gauge1 = statusLine.Gauge1;

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(top);
    split->addWidget(gridPanel);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(split, 1);
    lay->addWidget(status);

    connect(EditAlias, &QComboBox::currentTextChanged, this, [this] { EditAliasChange(); });
    connect(FileEdit, &QLineEdit::textChanged, this, [this] { FileEditChange(); });
    connect(FileEdit->Button(), &QToolButton::clicked, this, &TMytaSee::ChooseFile);
    connect(SpeedButtonOpen, &QPushButton::clicked, this, &TMytaSee::OpenTable);
    connect(SpeedButton3, &QPushButton::clicked, this, &TMytaSee::SpeedButton3Click);
    connect(SpeedButtonSQL, &QPushButton::clicked, this, &TMytaSee::SpeedButtonSQLClick);
    connect(SpeedButton2, &QPushButton::clicked, this, &TMytaSee::SpeedButton2Click);
    connect(btnList, &QPushButton::clicked, this, &TMytaSee::btnListClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TMytaSee::BitBtn1Click);
    connect(CheckLifeQuery, &QCheckBox::clicked, this, &TMytaSee::CheckLifeQueryClick);
    connect(CheckUseTDBF, &QCheckBox::clicked, this, &TMytaSee::CheckLifeQueryClick);

    // Events of the four datasets.
    FLink = std::make_unique<Link>(this);
    // All four get the same observer and the same AfterOpen handler. The destructor has to detach
    // the observer from this same set.
    for (TDataSet *ds : {static_cast<TDataSet *>(FThisTable.get()), static_cast<TDataSet *>(FQuery.get()),
                         static_cast<TDataSet *>(FCDS.get()), static_cast<TDataSet *>(FDbf1.get())}) {
        ds->AfterOpen = [this](TDataSet &d) { afterOpen(d); };
        ds->addObserver(FLink.get());
    }
    for (TDataSet *ds : {static_cast<TDataSet *>(FThisTable.get()), static_cast<TDataSet *>(FQuery.get()),
                         static_cast<TDataSet *>(FCDS.get())})
        ds->BeforeClose = [this](TDataSet &) { beforeClose(); };
    for (TTable *t : {FThisTable.get(), static_cast<TTable *>(FDbf1.get())})
        t->OnLoadProgress = [this](int percent) { showProgress(percent); };

    kwFormSaver1 = new TkwFormSaver(this);
    resize(860, 620);
    AdjustMDIChildStyle(this);

    // FormCreate: the aliases of the session.
    {
        // Filling the box changes its current text, and each change would otherwise run
        // EditAliasChange while the window is still being set up.
        const QSignalBlocker block(EditAlias);
        QStringList aliases = Session().GetAliasNames();
        aliases.sort(Qt::CaseInsensitive);
        EditAlias->addItems(aliases);
        // Adding items to an empty box selects the first one, so the selection is cleared to start
        // without an alias.
        EditAlias->setCurrentIndex(-1);
        EditAlias->setEditText(QString());
    }
    // The signals were blocked above, so the existence mark and the status get their first values
    // by direct calls.
    CheckLabExists();
    updateStatus();
}

TMytaSee::~TMytaSee()
{
    // The datasets close while the grid still exists, so the layout is saved.
    try {
        // An exception leaving a destructor would end the program, so a failed close is swallowed
        // and the detaching below still takes place.
        closeAll();
    } catch (...) {
    }
    // FLink is declared after the datasets and is therefore destroyed before them. Left attached,
    // it would be a dangling observer for their own destruction.
    for (TDataSet *ds : {static_cast<TDataSet *>(FThisTable.get()), static_cast<TDataSet *>(FQuery.get()),
                         static_cast<TDataSet *>(FCDS.get()), static_cast<TDataSet *>(FDbf1.get())})
        ds->removeObserver(FLink.get());
    // The grid and navigator are child widgets, deleted by the QWidget base after the members of
    // this class are gone. They must let go of FThisDS while it still exists.
    DBNavigator1->setDataSource(nullptr);
    DBGrid->setDataSource(nullptr);
}

TDataSet *TMytaSee::Current() const
{
    return FThisDS->DataSet;
}

QString TMytaSee::fileText() const
{
    // Trims before unquoting, so blanks around a quoted path do not hide its quotes.
    return UnquoteStr(FileEdit->text().trimmed());
}

bool TMytaSee::IsCDS() const
{
    // Only the part after the last dot counts, in any letter case: "a.Cds" passes, "a.cds.bak"
    // does not.
    return QFileInfo(FileEdit->text().trimmed()).suffix().toUpper() == u"CDS" && FileEdit->text().trimmed().contains(u'.');
}

bool TMytaSee::IsDBF() const
{
    return QFileInfo(FileEdit->text().trimmed()).suffix().toUpper() == u"DBF" && FileEdit->text().trimmed().contains(u'.');
}

void TMytaSee::closeAll()
{
    for (TDataSet *ds : {static_cast<TDataSet *>(FThisTable.get()), static_cast<TDataSet *>(FQuery.get()),
                         static_cast<TDataSet *>(FCDS.get()), static_cast<TDataSet *>(FDbf1.get())}) {
        // A record still being edited or inserted is dropped, not posted, so unsaved changes to it
        // are lost whenever the alias changes or a table is opened.
        if (ds->State() == dsEdit || ds->State() == dsInsert)
            ds->Cancel();
        ds->Close();
    }
}

void TMytaSee::EditAliasChange()
{
    // Runs on every change of the alias text, typed characters included. The datasets close first
    // because the database name is about to change under them.
    closeAll();
    const QString alias = EditAlias->currentText().trimmed();
    // An unknown or half-typed alias counts as none: the database names are cleared, while
    // FileInitialDir keeps its last value.
    if (!alias.isEmpty() && Session().IsAlias(alias)) {
        FThisTable->DatabaseName = alias;
        FQuery->DatabaseName = alias;
        try {
            FileInitialDir = UnquoteStr(GetAliasPath(alias));
        } catch (const std::exception &) {
            // An alias whose path cannot be read stays usable; the file dialog merely loses its
            // starting folder.
            FileInitialDir.clear();
        }
    } else {
        FThisTable->DatabaseName.clear();
        FQuery->DatabaseName.clear();
    }
    // The same file name can exist under one alias and not under another, so the mark is worked
    // out again.
    CheckLabExists();
}

void TMytaSee::CheckLabExists()
{
    bool exists = false;
    const QString name = fileText();
    if (!name.isEmpty()) {
        try {
            // The table is looked for under the current alias. A client-dataset file is no table,
            // so it is also checked as a plain file on disk.
            exists = BDETableExists(name, FThisTable->DatabaseName) || (IsCDS() && QFileInfo::exists(name));
        } catch (const std::exception &) {
            exists = false;
        }
    }
    LabExists->setText(exists ? QStringLiteral("Ok!") : QStringLiteral("??"));
    LabExists->setStyleSheet(exists ? QStringLiteral("color: green") : QStringLiteral("color: red"));
}

void TMytaSee::FileEditChange()
{
    CheckLabExists();
}

void TMytaSee::ChooseFile()
{
    QFileDialog dialog(this, QStringLiteral("Выбор файла"), FileInitialDir);
    const QStringList filters = nameFilters(FileFilter);
    dialog.setNameFilters(filters);
    // Covers the -1 that indexOf stores below when the chosen filter is not in the list; the
    // dialog then opens with its own default.
    if (FileFilterIndex >= 0 && FileFilterIndex < filters.size())
        dialog.selectNameFilter(filters[FileFilterIndex]);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    FileFilterIndex = int(filters.indexOf(dialog.selectedNameFilter()));
    // Setting the text fires FileEditChange, which updates the mark. The table itself is not
    // opened until the user asks.
    FileEdit->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

void TMytaSee::restoreLayout(const QString &variant)
{
    if (TDBGridSaver *saver = saverOf(DBGrid)) {
        // The variant names the layout, so it must be set before RestoreGrid. Enabling the saver
        // here is what later lets beforeClose write the layout back.
        saver->ThVariant = variant;
        DBGrid->setSaverEnabled(true);
        saver->StopLayouts = false;
        saver->RestoreGrid();
    }
}

void TMytaSee::OpenTable()
{
    // Applies the alias again, so FThisTable has the right DatabaseName even if the box was filled
    // with its signals blocked.
    EditAliasChange();
    closeAll();
    const QString name = fileText();
    TDataSet *ds = nullptr;
    QString variant;
    // The extension picks the dataset, and the name picks the layout. "C:\base\GOODS.DB" goes to
    // FThisTable with the layout "GOODS.DB"; "x.dbf" goes to FDbf1 only with the box checked,
    // under its full text, and otherwise to FThisTable.
    if (IsCDS()) {
        FCDS->FileName = name;
        ds = FCDS.get();
        variant = QFileInfo(name).fileName();
    } else if (IsDBF() && CheckUseTDBF->isChecked()) {
        FDbf1->TableName = name;
        // EditAliasChange sets the database name of FThisTable and FQuery only, so FDbf1 copies it
        // here.
        FDbf1->DatabaseName = FThisTable->DatabaseName;
        ds = FDbf1.get();
        variant = name;
    } else {
        FThisTable->TableName = name;
        ds = FThisTable.get();
        // replace() changes the string it is called on, so a copy is used and the name given to
        // the table keeps its backslashes.
        QString t = name;
        variant = QFileInfo(t.replace(u'\\', u'/')).fileName();
    }
    // The source is switched before Open, so the events raised while opening already describe the
    // new dataset in the status line.
    FThisDS->DataSet = ds;
    DBGrid->setDataSource(FThisDS.get());
    DBNavigator1->DataChanged();
    // A filter left from an earlier table may name fields this one lacks. The text in EditFilter
    // stays and is applied again only by "Go".
    ds->setFiltered(false);
    ds->Open();
    // Comes after Open because the layout applies to the columns of the opened dataset. If Open
    // throws, no layout is restored.
    restoreLayout(variant);
    updateStatus();
}

void TMytaSee::SpeedButton3Click()
{
    // Blank text stops here, before anything is closed, so the data on screen stays.
    if (Memo->toPlainText().trimmed().isEmpty()) {
        CreateHintE(QStringLiteral("Нет Текста SQL"));
        return;
    }
    for (TDataSet *ds : {static_cast<TDataSet *>(FThisTable.get()), static_cast<TDataSet *>(FCDS.get()),
                         static_cast<TDataSet *>(FDbf1.get())})
        ds->Close();
    FQuery->Close();
    FThisDS->DataSet = FQuery.get();
    DBGrid->setDataSource(FThisDS.get());
    DBNavigator1->DataChanged();
    FQuery->SQL = Memo->toPlainText().split(u'\n');
    // Set before Open, since the request for an editable result is made when the query opens.
    FQuery->RequestLive = CheckLifeQuery->isChecked();
    FQuery->setFiltered(false);
    FQuery->Open();
    updateStatus();
}

void TMytaSee::SpeedButtonSQLClick()
{
    if (Memo->toPlainText().trimmed().isEmpty()) {
        CreateHintE(QStringLiteral("Нет Текста SQL"));
        return;
    }
    // The same query object serves results and commands, so a result on screen is closed before
    // its SQL is replaced. The other datasets stay open.
    if (FQuery->Active())
        FQuery->Close();
    FQuery->SQL = Memo->toPlainText().split(u'\n');
    FQuery->ExecSQL();
    // ExecSQL reports failure by an exception, so this message is reached only after success.
    CreateHintI(QStringLiteral("Операция выполнена успешно"));
}

void TMytaSee::SpeedButton2Click()
{
    if (FQuery->Active()) {
        // The copy reads the open query, so it must precede closeAll. The new table's name goes
        // into the file box, where the click below picks it up and opens it as an ordinary table.
        const QString table = BDEBatchMoveToTMP(FQuery.get());
        FileEdit->setText(table);
    } else if (FThisTable->Active()) {
        BDEFlush(nullptr);
    }
    closeAll();
    // Goes through the button's signal to OpenTable. With neither the query nor the table active,
    // the whole method just opens what the file box names.
    SpeedButtonOpen->click();
}

void TMytaSee::btnListClick()
{
    const QString alias = EditAlias->currentText().trimmed();
    if (alias.isEmpty()) {
        kwMessage(QStringLiteral("Не указан рабочий алиас"), QStringLiteral("!"));
        return;
    }
    if (!Session().IsAlias(alias)) {
        kwMessage(QStringLiteral("Такой алиас не существует"), QStringLiteral("!"));
        return;
    }
    auto *dd = new TMakeDDForm(this);
    {
        // The alias is set silently and the handler is then called once by hand, before the window
        // is shown.
        const QSignalBlocker block(dd->EditAlias);
        dd->EditAlias->setEditText(alias);
    }
    dd->EditAliasChange();
    dd->show();
}

void TMytaSee::BitBtn1Click()
{
    TDataSet *ds = Current();
    if (!ds || !ds->Active())
        return;
    // The filter is off while its text changes, so the new expression takes effect once, when
    // switched on. Empty text leaves it off and shows all rows.
    ds->setFiltered(false);
    ds->setFilter(EditFilter->text());
    ds->setFiltered(!EditFilter->text().isEmpty());
}

void TMytaSee::CheckLifeQueryClick()
{
    // The editable switch works only at opening, so an open query is closed and run again, while a
    // closed one just remembers the setting. CheckUseTDBF also leads here, but its own state is
    // read at the next OpenTable.
    const bool wasOpen = FQuery->Active();
    FQuery->Close();
    FQuery->RequestLive = CheckLifeQuery->isChecked();
    if (wasOpen)
        FQuery->Open();
}

void TMytaSee::afterOpen(TDataSet &ds)
{
    // Memo fields show their whole text in the grid.
    for (int i = 0; i < ds.FieldCount(); ++i) {
        // The handler captures nothing and uses just the field passed to it, so it does not depend
        // on this window's lifetime.
        TField *f = ds.Fields(i);
        if (f->DataType() == ftMemo || f->DataType() == ftFmtMemo || f->DataType() == ftWideMemo)
            f->OnGetText = [](const TField &field, const QString &) { return field.AsString(); };
    }
    updateStatus();
}

void TMytaSee::beforeClose()
{
    if (TDBGridSaver *saver = saverOf(DBGrid)) {
        // The saver is enabled once a layout has been restored, so columns that never had one do
        // not overwrite a stored layout.
        if (DBGrid->SaverEnabled())
            saver->SaveGrid();
    }
    // Switched off after saving, so a later close does not save again until restoreLayout turns it
    // back on.
    DBGrid->setSaverEnabled(false);
}

void TMytaSee::StatusLabelRecDblClick()
{
    FMessagesOn = !FMessagesOn;
    StatusLabelRec->setEnabled(FMessagesOn);
    StatusLabel->setEnabled(FMessagesOn);
    PanelProgress->setEnabled(FMessagesOn);
    kwMessage(FMessagesOn ? QStringLiteral("Сообщения активизированы") : QStringLiteral("Сообщения отключены!"),
              QStringLiteral("!"));
    // Updates are skipped while messages are off, so the labels hold old values and are refreshed
    // on switching back.
    if (FMessagesOn)
        updateStatus();
}

bool TMytaSee::eventFilter(QObject *watched, QEvent *event)
{
    // Labels and frames have no double-click signal, so the event is caught here for the parts of
    // the status line. Returning true keeps it from going further; other events go to the base
    // class.
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == StatusLabelRec || watched == StatusLabel || watched == PanelProgress || watched == Gauge1)) {
        StatusLabelRecDblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TMytaSee::showProgress(int percent)
{
    if (!FMessagesOn)
        return;
    // Percentages outside the range are cut to it: 140 shows as 100, -5 as 0.
    Gauge1->setValue(std::clamp(percent, 0, 100));
    // repaint() draws at once. A plain update would wait for the event loop, which does not run
    // while a table is loading in the same thread.
    Gauge1->repaint();
}

void TMytaSee::updateStatus()
{
    // The label check covers events that arrive before the status line is built.
    if (!FMessagesOn || !StatusLabelRec)
        return;
    TDataSet *ds = Current();
    // The count is asked only of an open dataset; a missing or closed one shows 0.
    StatusLabelRec->setText(ds && ds->Active() ? QStringLiteral("Строк: ") + QString::number(ds->RecordCount())
                                               : QStringLiteral("Строк: 0"));
    StatusLabel->setText(stateText(ds));
}
