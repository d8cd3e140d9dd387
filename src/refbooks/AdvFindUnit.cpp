/*
 * Shows a single, non-modal search window that looks for a typed text in the table of the current
 * reference form and lists the matching rows in a grid. A search rebuilds the query and remembers
 * the table it ran on; from then on each scroll of the results moves the reference form's own
 * table to the row with the same ID, as long as that form still shows that table. The jump
 * commands repeat this move and bring the reference form to the front. Recent texts and the search
 * mode are read when the window is built and written back when it is destroyed.
 */
#include "refbooks/AdvFindUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/Application.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using kw::refbooks::text;

// Applied when the list is saved; during a session the drop-down may grow past it.
constexpr int kRecentTexts = 20;
const char *const kSection = "TAdvFindForm";

// A QPointer turns null by itself when the form is destroyed, so the next GetAdvFindForm call
// builds a new window instead of returning a dangling pointer.
QPointer<TAdvFindForm> &instance()
{
    static QPointer<TAdvFindForm> form;
    return form;
}

// Re-enables the results' controls when the search ends, however it ends.
struct TControlsOff
{
    explicit TControlsOff(TDataSet *ds) : ds_(ds) { ds_->DisableControls(); }
    ~TControlsOff() { ds_->EnableControls(); }
    TDataSet *ds_;
};

}  // namespace

TAdvFindForm *GetAdvFindForm()
{
    if (!instance())
        instance() = new TAdvFindForm(nullptr);
    return instance();
}

QString TAdvFindForm::FindOptionsFileName() { return SettingsFolder() + QStringLiteral("FindOptions.ini"); }

TAdvFindForm::TAdvFindForm(QWidget *Owner) : QDialog(Owner)
{
    setWindowTitle(text(u"Поиск в списке"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setModal(false);
    // Closed by any means, the window frees itself.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    resize(420, 360);

    Query = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    Query->Name = QStringLiteral("Query");
    Query->AfterScroll = [this](TDataSet &) { QueryAfterScroll(); };
    // The field pointer is cached while the query is open, to spare a lookup by name for each
    // painted cell. It is dropped before closing because the pointer must not outlive the open
    // result set.
    Query->AfterOpen = [this](TDataSet &) { FOstat = Query->FindField(QStringLiteral("Ostat")); };
    Query->BeforeClose = [this](TDataSet &) { FOstat = nullptr; };
    DataSource1 = new TDataSource(Query);

    auto *root = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    EditText = new QComboBox(this);
    EditText->setObjectName(QStringLiteral("EditText"));
    EditText->setEditable(true);
    // Pressing Enter must not add the text by itself; AddRecentText does that, and only after a
    // search that found rows.
    EditText->setInsertPolicy(QComboBox::NoInsert);
    EditText->setMaxVisibleItems(30);
    EditText->setContextMenuPolicy(Qt::CustomContextMenu);
    auto button = [this](const QString &name, const QString &caption, const QString &hint) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setToolTip(hint);
        // In a QDialog, push buttons are auto-default and would take the Enter key. Turning that
        // off leaves Enter to the NOk action, which decides by focus.
        b->setAutoDefault(false);
        return b;
    };
    BitBtnFind = button(QStringLiteral("BitBtnFind"), text(u"Найти"), text(u"Поиск"));
    BitBtnOk = button(QStringLiteral("BitBtnOk"), text(u"Перейти"), text(u"Перейти"));
    BitBtnCancel = button(QStringLiteral("BitBtnCancel"), text(u"Закрыть"), text(u"Закрыть"));
    ToolBar2 = new QToolBar(this);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    BtnDoStarting = new QToolButton(ToolBar2);
    BtnDoStarting->setObjectName(QStringLiteral("BtnDoStarting"));
    BtnDoStarting->setText(QStringLiteral("A.."));
    BtnDoStarting->setCheckable(true);
    BtnDoStarting->setToolTip(text(u"Переключить на поиск с начала строки \r\nпо нормированной строке (более быстрый) (F12)"));
    BtnDoContaining = new QToolButton(ToolBar2);
    BtnDoContaining->setObjectName(QStringLiteral("BtnDoContaining"));
    BtnDoContaining->setText(QStringLiteral("..A.."));
    BtnDoContaining->setCheckable(true);
    BtnDoContaining->setToolTip(text(u"Переключить на поиск любого вхождения \r\nв оригинальную строку - менее быстрый, "
                                     u"\r\nно более точный (F12)"));
    ToolBar2->addWidget(BtnDoStarting);
    ToolBar2->addWidget(BtnDoContaining);
    row->addWidget(EditText, 1);
    row->addWidget(ToolBar2);
    row->addWidget(BitBtnFind);
    root->addLayout(row);

    Grid = new TkwDBGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->ReadOnly = true;
    Grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgCancelOnExit);
    Grid->setAutoSizeColumns(true);
    Grid->setStrippedRows(3);
    Grid->setStrippedColor(0xF4F7F4);
    TkwColumn *name = Grid->Columns().Add();
    name->FieldName = QStringLiteral("Name");
    name->Title.Caption = text(u"Наименование");
    Grid->setDataSource(DataSource1);
    Grid->OnGetCellParams = [this](QObject *Sender, TField *Field, TkwFont &AFont, TColor &Background,
                                   bool Highlight) { GridGetCellParams(Sender, Field, AFont, Background, Highlight); };
    Grid->OnDblClick = [this](QObject *) { BitBtnOkClick(); };
    root->addWidget(Grid, 1);

    auto *bottom = new QHBoxLayout;
    DBStatusLabel = new TDBStatusLabel(this);
    DBStatusLabel->setObjectName(QStringLiteral("DBStatusLabel"));
    DBStatusLabel->setDataSet(Query);
    bottom->addWidget(DBStatusLabel, 1);
    bottom->addWidget(BitBtnOk);
    bottom->addWidget(BitBtnCancel);
    root->addLayout(bottom);

    Popup = new QMenu(this);
    Popup->setObjectName(QStringLiteral("Popup"));
    NOk = new QAction(text(u"Выбор"), this);
    NOk->setObjectName(QStringLiteral("NOk"));
    NOk->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    NREturn = new QAction(text(u"Вернуться"), this);
    NREturn->setObjectName(QStringLiteral("NREturn"));
    NREturn->setToolTip(text(u"Вернуться обратно"));
    NREturn->setStatusTip(text(u"Вернуться обратно"));
    NREturn->setShortcut(QKeySequence(Qt::Key_F3));
    InvisibleF12Action = new QAction(this);
    InvisibleF12Action->setObjectName(QStringLiteral("InvisibleF12Action"));
    InvisibleF12Action->setShortcut(QKeySequence(Qt::Key_F12));
    for (QAction *a : {NOk, NREturn, InvisibleF12Action}) {
        // The actions belong to the dialog, so with this context their keys work wherever the
        // focus is inside it, not just while the popup menu is open.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    Popup->addAction(NOk);
    Popup->addAction(NREturn);
    Popup->setDefaultAction(NOk);
    Grid->setPopupMenu(Popup);
    connect(EditText, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { Popup->popup(EditText->mapToGlobal(p)); });

    connect(BitBtnFind, &QPushButton::clicked, this, [this] { BitBtnFindClick(); });
    connect(BitBtnOk, &QPushButton::clicked, this, [this] { BitBtnOkClick(); });
    connect(BitBtnCancel, &QPushButton::clicked, this, [this] { close(); });
    connect(NOk, &QAction::triggered, this, [this] { NOkClick(); });
    connect(NREturn, &QAction::triggered, this, [this] { NREturnClick(); });
    connect(InvisibleF12Action, &QAction::triggered, this, [this] { InvisibleF12ActionExecute(); });
    connect(BtnDoStarting, &QToolButton::clicked, this, [this] { ModeClick(BtnDoStarting); });
    connect(BtnDoContaining, &QToolButton::clicked, this, [this] { ModeClick(BtnDoContaining); });

    kwFormSaver1 = new TkwFormSaver(this);
    kwFormSaver1->RestorePosOnly = true;

    // FormCreate: the recent texts and the search mode.
    FTableName.clear();
    QFile file(FindOptionsFileName());
    if (file.open(QIODevice::ReadOnly)) {
        const QString all = kw::decodeUtf8Or1251(file.readAll());
        QStringList lines = all.split(QLatin1Char('\n'));
        for (QString &l : lines)
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);
        // A file ending in a line break yields an empty last piece: "a\nb\n" splits into "a", "b"
        // and "". Without this step the drop-down would show a blank entry. Blank lines between
        // texts are kept.
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        EditText->addItems(lines);
        // Filling an empty combo box selects its first item, which would put the latest text into
        // the edit field; the window should open with the field empty.
        EditText->setEditText(QString());
    }
    // Stays true when the settings can't be read, so the window then opens in the "containing"
    // mode.
    bool containing = true;
    try {
        containing = AppIniFile()->ReadBool(QLatin1String(kSection), QStringLiteral("DoContaining"), true);
    } catch (...) {
    }
    (containing ? BtnDoContaining : BtnDoStarting)->setChecked(true);
}

TAdvFindForm::~TAdvFindForm()
{
    QStringList recent = RecentTexts();
    // New texts are put at the top, so cutting from the bottom drops those that have stood
    // longest. With 20 loaded and 3 added there are 23, and the last 3 go.
    while (recent.size() > kRecentTexts)
        recent.removeLast();
    TSaveFile file(FindOptionsFileName());
    if (file.open(QIODevice::WriteOnly)) {
        QByteArray bytes;
        for (const QString &t : recent)
            bytes += t.toUtf8() + '\n';
        // The new list is committed only if all of its bytes were accepted; a short write is
        // cancelled.
        if (file.write(bytes) == bytes.size())
            file.commit();
        else
            file.cancelWriting();
    }
    // An exception must not leave a destructor, as that would end the program; a failed write just
    // loses the mode setting.
    try {
        AppIniFile()->WriteBool(QLatin1String(kSection), QStringLiteral("DoContaining"), BtnDoContaining->isChecked());
    } catch (...) {
    }
    // The check matters for a form built directly through the constructor: it must not clear the
    // pointer to another window.
    if (instance() == this)
        instance() = nullptr;
    // The grid watches the results: it goes first.
    delete Grid;
    Grid = nullptr;
    // The label is bound to Query too, so it also goes before it. Left to Qt, child widgets would
    // be deleted by the base destructor, after this body, when Query no longer exists.
    delete DBStatusLabel;
    DBStatusLabel = nullptr;
    delete Query;
    delete DataSource1;
}

QStringList TAdvFindForm::RecentTexts() const
{
    QStringList out;
    for (int i = 0; i < EditText->count(); ++i)
        out << EditText->itemText(i);
    return out;
}

// A text already in the list keeps its place and is not moved to the top. The match is exact and
// case-sensitive, so "Bolt" and "bolt" are two entries.
void TAdvFindForm::AddRecentText(const QString &Text)
{
    if (EditText->findText(Text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    // Inserting into an empty combo box changes the edit field, so the typed text is saved first
    // and put back afterwards.
    const QString typed = EditText->currentText();
    EditText->insertItem(0, Text);
    EditText->setEditText(typed);
}

// Asked anew at each use and not stored, because reference forms can be opened, closed or switched
// while this window stays open. Callers must expect nullptr.
TSpravForm *TAdvFindForm::GetSpravForm()
{
    const QList<TSpravForm *> forms = TSpravForm::ActivatedForms();
    return forms.isEmpty() ? nullptr : forms.first();
}

void TAdvFindForm::BitBtnFindClick()
{
    const QString what = EditText->currentText();
    if (what.trimmed().isEmpty()) {
        kwMessageWarning(text(u"Наберите текст для поиска"), QStringLiteral("!"));
        return;
    }
    {
        // This inner block ends before the results are used: the guards restore the controls and
        // then the cursor on normal exit, on the early return and on an exception from the query.
        TWaitCursor wait;
        TControlsOff off(Query);
        Query->Close();
        // Cleared before the query runs and set only after all rows are fetched. Scroll events
        // raised in between reach Find, which sees an empty name and leaves the reference form
        // where it is; a failed search leaves it empty too.
        FTableName.clear();
        TSpravForm *sprav = GetSpravForm();
        if (!sprav || !sprav->Element)
            return;
        const QString table = sprav->Element->TableName();
        // The "containing" button alone picks the condition, so with both buttons up the search is
        // by the start of namenorm. In Firebird STARTING compares with case while CONTAINING
        // ignores it, so the upper-casing below matters for the former.
        Query->setSelectSQL(QStringLiteral("select * from ") + table + QStringLiteral(" a") + QLatin1Char('\n') +
                            (BtnDoContaining->isChecked() ? QStringLiteral(" where name containing :where_subname")
                                                          : QStringLiteral(" where namenorm starting :where_subname")));
        Query->setParam(QStringLiteral("where_subname"), what.toUpper());
        Query->Open();
        Query->FetchAll();
        FTableName = table;
    }
    if (Query->Active() && !Query->IsEmpty()) {
        Grid->setFocus();
        Query->First();
        AddRecentText(what);
    }
}

void TAdvFindForm::QueryAfterScroll() { Find(); }

// Moves the reference form's table to the ID of the current result row and tells whether it got
// there. The table names must agree because IDs mean something only within one table: after a
// switch to another reference form, ID 15 could hit an unrelated row.
bool TAdvFindForm::Find()
{
    if (!Query->Active() || Query->IsEmpty())
        return false;
    TSpravForm *sprav = GetSpravForm();
    if (!sprav || !sprav->Element || !sprav->Table || !sprav->Table->Active() || FTableName.isEmpty() ||
        sprav->Element->TableName() != FTableName)
        return false;
    // This also runs from the scroll event, so a failed lookup is reported as "not found" instead
    // of interrupting movement through the grid.
    try {
        return sprav->Table->Locate(QStringLiteral("ID"), Query->FieldByName(QStringLiteral("ID")).AsVariant());
    } catch (const kw::Exception &) {
        return false;
    }
}

// The lookup is repeated although scrolling has already done it, since the user may have moved
// within the reference form since then. If the row isn't found, this window keeps the focus.
void TAdvFindForm::BitBtnOkClick()
{
    if (Find() && GetSpravForm())
        NREturnClick();
}

// One key serves two purposes: Enter in the text field searches, Enter in the grid jumps to the
// row, and elsewhere it does nothing. The focus of an editable combo box sits in its inner line
// edit, hence the ancestor test.
void TAdvFindForm::NOkClick()
{
    QWidget *focus = focusWidget();
    if (focus && (focus == EditText || EditText->isAncestorOf(focus)))
        BitBtnFindClick();
    else if (focus == Grid)
        BitBtnOkClick();
}

void TAdvFindForm::NREturnClick()
{
    TSpravForm *sprav = GetSpravForm();
    if (!sprav)
        return;
    // A form inside an MDI subwindow becomes visible only if its containers are, so the main
    // window and the subwindow are shown first.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(sprav->parentWidget())) {
        if (QWidget *main = kw::widgets::mainForm())
            main->show();
        sub->show();
    }
    sprav->show();
    sprav->raise();
    sprav->activateWindow();
    sprav->Grid->setFocus();
}

void TAdvFindForm::ModeClick(QToolButton *Button)
{
    // Either button may be up; pressing one releases the other.
    if (Button->isChecked())
        (Button == BtnDoStarting ? BtnDoContaining : BtnDoStarting)->setChecked(false);
    // With results on screen, a change of mode repeats the search so that the rows match the
    // buttons; before the first search it only changes the mode.
    if (Query->Active())
        BitBtnFindClick();
}

void TAdvFindForm::InvisibleF12ActionExecute()
{
    // With "containing" down this picks "starting"; in the other cases, both buttons up included,
    // it picks "containing".
    QToolButton *up = BtnDoContaining->isChecked() ? BtnDoStarting : BtnDoContaining;
    // setChecked does not emit clicked, so ModeClick isn't run and the search happens once, from
    // the call below. Unlike ModeClick, it runs even when no results are open yet.
    up->setChecked(true);
    (up == BtnDoStarting ? BtnDoContaining : BtnDoStarting)->setChecked(false);
    BitBtnFindClick();
}

void TAdvFindForm::GridGetCellParams(QObject *, TField *, TkwFont &AFont, std::int32_t &, bool Highlight)
{
    // Only a known balance of exactly zero is coloured: 0 is, while 0.5, -3 and NULL are not.
    // Highlighted cells keep their own font colour, and tables without an Ostat field are left as
    // they are.
    if (Highlight || !FOstat || FOstat->IsNull() || FOstat->AsFloat() != 0)
        return;
    AFont.Color = AppIniFile()->ColorNullOstat();
}
