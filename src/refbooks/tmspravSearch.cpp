// How the user narrows and orders the rows of a list window: the search box,
// the incremental search in the grid, the sort list, the predefined filters,
// the colours of special rows, the comparison of texts and the background
// fetching of long lists.

#include "refbooks/tmspravUnit.h"

#include "app/tmIniUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "grids/kwDB.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fb/SqlText.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/kwSubTextFilter.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCollator>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

namespace {

using kw::refbooks::text;

// FillIndexList appends this suffix to a column caption and ApplySort cuts it off again. The item
// text with the suffix is also what the settings store, so after a change here a saved descending
// sort is no longer found and the list falls back to the blank item.
const QString kDescending = QString::fromUtf16(u" - убыв.");

// The predefined filters, in menu order: name, caption and condition over
// the list's columns (names in square brackets).
struct TPredefinedFilter
{
    // Becomes the object name of the menu action, and filterNamed finds the condition again by it.
    // Names must differ in more than letter case, because BuildFilterMenu skips a name that the
    // menu already has.
    const char *Name;
    const char16_t *Caption;
    // A filter is offered only when the list has all the columns bracketed here, so a condition
    // must bracket each column it depends on.
    const char *Condition;
};

// Two captions occur twice on purpose of the columns: a list with ISENABLED and a list with
// ISDISABLED each get an item for active rows, with the condition that fits their own column.
const TPredefinedFilter kFilters[] = {
    {"ActionFilterIsBAD", u"Отфильтровать не прошедшие ОТК", "[ISBAD]=1"},
    {"ActionFilterIsBAD_COMMENT", u"Отфильтровать отмененные ОТК",
     "[ISBAD]=0 and [ISBAD_COMMENT] is not null and substring([ISBAD_COMMENT] from 1 for 200)>''"},
    {"ActionFilterIsMISSED", u"Отфильтровать пропущенные", "[ISMISSED]=1"},
    {"ActionFilterIsNOCODE", u"Отфильтровать несогласованные", "[tolmar_id] is null"},
    {"ActionFilterIsDISABLED", u"Отфильтровать отключенные", "[ISDISABLED]=1"},
    {"ActionFilterIsCHANGED", u"Отфильтровать измененные наименования", "[ISCHANGED]=1"},
    {"ActionFilterIsCHANGED_GROUP", u"Отфильтровать измененные коды групп", "[ISCHANGED_GROUP]=1"},
    {"ActionFilterIsCHANGED_FORMPOS", u"Отфильтровать измененные позиции формы", "[ISCHANGED_FORMPOS]=1"},
    {"ActionFilterIsENABLED", u"Отфильтровать активные", "[ISENABLED]=1"},
    {"ActionFilterIsDISABLED1", u"Отфильтровать неактивные", "[ISENABLED]=0"},
    {"ActionFilterIsENABLED1", u"Отфильтровать активные", "[ISDISABLED]=0"},
};

// Gives null for an action whose name is not in the table; SelectFilterItem then treats the item
// as having no condition.
const TPredefinedFilter *filterNamed(const QString &name)
{
    for (const TPredefinedFilter &f : kFilters)
        if (name.compare(QLatin1String(f.Name), Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

// Whether the field holds the number (Null holds none).
bool holds(const TField *f, double value) { return f && !f->IsNull() && f->AsFloat() == value; }

}  // namespace

// --- the search box ----------------------------------------------------------------------------

void TSpravForm::FilterBySubText(const QString &Text)
{
    FilterDataSetBySubText(Table, Text, SearchField, SearchFieldIndexed);
}

void TSpravForm::SearchTimerTimer()
{
    // The timer repeats, so without this stop the same text would be filtered again every 500 ms.
    SearchTimer->stop();
    FilterBySubText(EditSubText->text());
}

void TSpravForm::EditSubTextEnter()
{
    // Cancels the search that typing has scheduled; otherwise the same text would be filtered a
    // second time when the timer fires.
    SearchTimer->stop();
    FilterBySubText(EditSubText->text());
    if (!FDialogWithChoice)
        Grid->setFocus();
}

// Runs on a click on either mode button: the text stays, but it has to be searched again because
// the mode has changed.
void TSpravForm::SearchModeClick()
{
    EditSubText->setFocus();
    FilterBySubText(EditSubText->text());
}

// Checking the other button releases the current one through the exclusive group. setChecked does
// not emit clicked, so SearchModeClick does not run and the timer is started to repeat the search
// in the new mode.
void TSpravForm::NotVisibleActionChangeSearchOptExecute()
{
    (BtnDoContaining->isChecked() ? BtnDoStarting : BtnDoContaining)->setChecked(true);
    SearchTimer->stop();
    SearchTimer->start();
}

// Searching for an occurrence anywhere is the mode when nothing is saved or the settings cannot be
// read. Setting the button from code emits no clicked signal, so no search starts while the window
// is being created.
void TSpravForm::ReadSearchMode()
{
    bool containing = true;
    try {
        containing =
            AppIniFile()->ReadBool(SectionName(), QStringLiteral("DoContaining"), true);
    } catch (...) {
    }
    (containing ? BtnDoContaining : BtnDoStarting)->setChecked(true);
}

// The label is the only store of the typed prefix: what the user sees is exactly what the next key
// extends.
QString TSpravForm::ThSearchBuffer() const { return BufferText->text(); }

void TSpravForm::SetThSearchBuffer(const QString &Value) { BufferText->setText(Value); }

// --- the incremental search in the grid ------------------------------------------------------------

bool TSpravForm::GridKeyPress(const QString &Text)
{
    // The return value tells eventFilter whether the key is used up. Keys that carry no text go on
    // to the grid.
    if (Text.isEmpty())
        return false;
    const QChar c = Text.front();
    if (c == u'\r' || c == u'\n')
        return false;
    // Control characters such as Backspace do not shorten the prefix, they drop it whole, and the
    // grid still gets the key.
    if (!c.isPrint()) {
        SetThSearchBuffer(QString());
        return false;
    }
    // Typed characters never reach the view's own search.
    TField *f = Grid->SelectedField();
    // With no usable column the key is swallowed without a search.
    if (!f || !Table->Active() || f->FieldKind() == fkCalculated)
        return true;
    // The prefix cannot outgrow a text column: with Size 3 and "abc" in the buffer a fourth
    // character is swallowed. Size 0 sets no limit.
    QString buffer = ThSearchBuffer();
    const bool isText = kw::ds::storageOf(f->DataType()) == kw::ds::Storage::Text;
    if (isText && f->Size() > 0 && buffer.size() >= f->Size())
        return true;
    static const QString kSearchChars = QStringLiteral(" \"+,-=`");
    // Another printable character ends the search: the prefix is emptied and the key is swallowed,
    // so the next letter starts a new one.
    if (!IsAlphaDigit(c) && !kSearchChars.contains(c)) {
        SetThSearchBuffer(QString());
        return true;
    }
    buffer += c;
    // The prefix is stored before the search, so it keeps the character even when no row matches.
    SetThSearchBuffer(buffer);
    // The cursor stays while the current row still fits. On "Молоко" with "мо" typed, adding "л"
    // gives "мол", which the row starts with, so no search is made.
    if (!Table->IsEmpty() && f->AsString().startsWith(buffer, Qt::CaseInsensitive))
        return true;
    try {
        Table->Locate(f->FieldName(), buffer, loCaseInsensitive | loPartialKey);
    } catch (const kw::Exception &) {
        // A text the column cannot hold finds nothing.
    }
    return true;
}

void TSpravForm::GridKeyUp(int Key, const QString &Text)
{
    // Releasing a key that types nothing ends the search, so a prefix is not continued after the
    // user has done something else in the grid.
    const bool typesCharacter = IsCharKey(Key) || (!Text.isEmpty() && Text.front().isPrint());
    if (!typesCharacter)
        SetThSearchBuffer(QString());
}

// Serves three watched controls: the search box, the grid and the arrow picture beside the sort
// list. Returning true keeps the event from the control; whatever is not handled falls through to
// QDialog.
bool TSpravForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == EditSubText) {
        auto isEnter = [](QEvent *e) {
            const int k = static_cast<QKeyEvent *>(e)->key();
            return k == Qt::Key_Return || k == Qt::Key_Enter;
        };
        // Enter in the search box searches at once (before the pick window's Enter).
        if (event->type() == QEvent::ShortcutOverride && isEnter(event)) {
            // Accepting the override makes Qt deliver Enter as an ordinary key press, which the
            // next branch handles, instead of firing the Enter shortcut of ActionSelect.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && isEnter(event)) {
            EditSubTextEnter();
            return true;
        }
    } else if (watched == Grid) {
        if (event->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(event);
            // Ctrl and Alt combinations are commands, not typed text. Shift is let through because
            // it is needed for capitals and for some of the search characters.
            if (!(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && GridKeyPress(k->text()))
                return true;
        } else if (event->type() == QEvent::KeyRelease) {
            auto *k = static_cast<QKeyEvent *>(event);
            // A held key sends repeated releases; only the real one counts as the end of the key
            // stroke.
            if (!k->isAutoRepeat())
                GridKeyUp(k->key(), k->text());
        }
    } else if (watched == Image1) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            EditIndexFieldName->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// --- the sort list --------------------------------------------------------------------------------

void TSpravForm::FillIndexList()
{
    // The combo holds a blank item and then two items per column, ascending and descending: with 3
    // columns that is 7 items, the second column at indexes 3 and 4. The columns must therefore
    // exist before this is called.
    try {
        {
            const QSignalBlocker block(EditIndexFieldName);
            EditIndexFieldName->clear();
            EditIndexFieldName->addItem(QString());
            for (int i = 0; i < Grid->Columns().Count(); ++i) {
                const QString title = Grid->Columns().Items(i)->DisplayCaption();
                EditIndexFieldName->addItem(title);
                EditIndexFieldName->addItem(title + kDescending);
            }
            const QString saved =
                AppIniFile()->ReadString(SectionName(), QStringLiteral("Index"), QString());
            // A saved caption that is no longer in the list gives -1, which, like an empty one,
            // selects the blank item.
            const int at = saved.isEmpty() ? -1 : EditIndexFieldName->findText(saved);
            EditIndexFieldName->setCurrentIndex(at > 0 ? at : 0);
        }
        // Quiet makes ApplySort pass its exceptions on, so a bad saved sort ends in the handler
        // below and not in a hint.
        ApplySort(true);
    } catch (...) {
        // A saved sort that no longer fits the list is dropped.
    }
}

void TSpravForm::EditIndexFieldNameChange() { ApplySort(false); }

// Translates the chosen caption into an ORDER BY and reruns the select. With Quiet on nothing is
// shown and errors go to the caller; with it off they appear as hints.
void TSpravForm::ApplySort(bool Quiet)
{
    try {
        const QString item = EditIndexFieldName->currentText();
        QString order;
        if (!item.isEmpty()) {
            bool found = false;
            for (int i = 0; i < Grid->Columns().Count() && !found; ++i) {
                const TkwColumn *col = Grid->Columns().Items(i);
                const QString title = col->DisplayCaption();
                bool descending = false;
                // The plain caption is compared before the suffix is tried. If two columns share a
                // caption, the first one is sorted by.
                if (title == item)
                    found = true;
                else if (item.endsWith(kDescending) && title == item.left(item.size() - kDescending.size()))
                    found = descending = true;
                if (!found)
                    continue;
                const TField *f = Table->FindField(col->FieldName);
                if (!f) {
                    if (!Quiet)
                        CreateHintW(text(u"Не удалась сортировка по данному полю"));
                    break;
                }
                // The order names the column by its position in the select, counted from 1: a
                // field with Index 2 gives "3", or "3 desc " when descending.
                order = QString::number(f->Index() + 1);
                if (descending)
                    order += QStringLiteral(" desc ");
            }
        }
        kw::fb::Query &q = Table->query();
        // The select already has this order, so the list is not closed and read again. Both sides
        // are trimmed because the descending form ends in a space.
        if (kw::fb::sql::orderClause(q.sql()).trimmed() == order.trimmed())
            return;
        // The select is replaced while the table is closed, and the table is reopened only if it
        // was open before.
        const bool wasOpen = Table->Active();
        if (wasOpen)
            Table->Close();
        q.setSQL(kw::fb::sql::setOrderClause(q.sql(), order));
        if (wasOpen)
            Table->Open();
    } catch (const std::exception &e) {
        if (Quiet)
            throw;
        CreateHintE(QString::fromUtf8(e.what()), text(u"Ошибка при сортировке"));
    }
}

// --- the predefined filters --------------------------------------------------------------------

void TSpravForm::BuildFilterMenu()
{
    // This runs after each opening of the table, so it must not add an item twice: names already
    // in the menu are skipped. Items added earlier stay.
    for (const TPredefinedFilter &f : kFilters) {
        const QString name = QLatin1String(f.Name);
        bool ok = true;
        // The bracketed names arrive as one list separated by semicolons. The ISBAD_COMMENT
        // filter, for example, needs both ISBAD and ISBAD_COMMENT in the list.
        for (const QString &column :
             GetBracketedNames(QLatin1String(f.Condition)).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!Table->FindField(column)) {
                ok = false;
                break;
            }
        if (!ok)
            continue;
        bool present = false;
        for (const QAction *a : FilterPopup->actions())
            if (a->objectName().toUpper() == name.toUpper())
                present = true;
        if (present)
            continue;
        auto *item = new QAction(QString::fromUtf16(f.Caption), FilterPopup);
        item->setObjectName(name);
        item->setCheckable(true);
        // The group is exclusive, so checking this item releases the one chosen before; two
        // predefined filters never apply together.
        FilterGroup->addAction(item);
        FilterPopup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { SelectFilterItem(item); });
    }
}

// An item means the user picked it in the menu. Null means the filter button was pressed: the
// checked item is applied, else the first visible checkable one, and with none at all the filter
// is removed.
void TSpravForm::SelectFilterItem(QAction *Item)
{
    if (Item) {
        const TPredefinedFilter *f = filterNamed(Item->objectName());
        if (Item->isChecked() && f)
            ApplyFilterItem(Item, QLatin1String(f->Condition));
        else
            ApplyFilterItem(nullptr, QString());
        return;
    }
    QAction *item = nullptr;
    for (QAction *a : FilterPopup->actions())
        if (a->isCheckable() && a->isChecked()) {
            item = a;
            break;
        }
    if (!item)
        for (QAction *a : FilterPopup->actions())
            if (a->isCheckable() && a->isVisible()) {
                item = a;
                break;
            }
    if (!item) {
        ApplyFilterItem(nullptr, QString());
        return;
    }
    // setChecked does not emit triggered, so this does not call SelectFilterItem again through the
    // menu connection.
    if (!item->isChecked())
        item->setChecked(true);
    const TPredefinedFilter *f = filterNamed(item->objectName());
    ApplyFilterItem(item, f ? QLatin1String(f->Condition) : QString());
}

void TSpravForm::ApplyFilterItem(QAction *Item, const QString &Condition)
{
    kw::fb::Query &q = Table->query();
    // The macro goes into the WHERE clause once; later calls only change its value. Its default
    // 1=1 lets all rows through, so the clause can stay in the select when no filter is chosen.
    if (!q.hasMacro(QStringLiteral("p_filter"))) {
        Table->Close();
        q.setSQL(kw::fb::sql::addToMainWhere(q.sql(), QStringLiteral("(@@p_filter%1=1@)")));
    }
    // The condition is translated against the open table; the table is then closed to change the
    // macro and opened again with the new text.
    Table->Open();
    if (Item && Item->isChecked() && !Condition.isEmpty()) {
        QString sql;
        FIBFilterToSQL(Table, Condition, sql);
        Table->Close();
        q.setMacro(QStringLiteral("p_filter"), sql);
        // The button mirrors whether a filter is in force. setChecked does not emit triggered, so
        // ActionFilterButtonExecute is not started from here.
        ActionFilterButton->setChecked(true);
    } else {
        Table->Close();
        q.resetMacro(QStringLiteral("p_filter"));
        ActionFilterButton->setChecked(false);
    }
    Table->Open();
}

void TSpravForm::ActionFilterButtonExecute()
{
    // The click has already toggled the button when this runs. If the menu is empty, the other
    // branch releases the button again.
    if (ActionFilterButton->isChecked() && !FilterPopup->actions().isEmpty())
        SelectFilterItem(nullptr);
    else
        ApplyFilterItem(nullptr, QString());
}

void TSpravForm::ActionFilterClearExecute() { Table->setFiltered(false); }

// --- row colours and comparison ---------------------------------------------------------------------

void TSpravForm::BindRowFields()
{
    // The fields are looked up once per opening, so that painting a cell needs no search by name.
    // A column the list lacks gives null. The pointers belong to the open table, which is why
    // BeforeClose drops them.
    auto f = std::make_unique<RowFields>();
    f->IsDisabled = Table->FindField(QStringLiteral("isDisabled"));
    f->TolmarID = Table->FindField(QStringLiteral("tolmar_id"));
    f->TolmarIsMissed = Table->FindField(QStringLiteral("tolmar_ismissed"));
    f->IsBad = Table->FindField(QStringLiteral("isbad"));
    f->CanUse = Table->FindField(QStringLiteral("CAN_USE"));
    f->IsEnabled = Table->FindField(QStringLiteral("isenabled"));
    FRowFields = std::move(f);
}

void TSpravForm::ClearRowFields() { FRowFields.reset(); }

// Later checks overwrite earlier ones, so the order is the priority: a row with isDisabled 1 and
// isbad 1 gets ColorBadCode. Highlighted cells keep their own colour.
void TSpravForm::GridGetCellParams(QObject *, TField *Field, TkwFont &AFont, std::int32_t &, bool Highlight)
{
    if (Highlight || !FRowFields)
        return;
    const RowFields &r = *FRowFields;
    TMyIniFile *ini = AppIniFile();
    // A colour code of 0 turns this colouring off.
    if (r.IsDisabled && !r.IsDisabled->IsNull() && r.IsDisabled->AsFloat() > 0 && ini->ColorDisabledCode() != 0)
        AFont.Color = ini->ColorDisabledCode();
    if (r.TolmarID && r.TolmarID->IsNull())
        AFont.Color = ini->ColorNullcode();
    if (holds(r.TolmarIsMissed, 1))
        AFont.Color = ini->ColorMissTovar();
    if (holds(r.IsBad, 1))
        AFont.Color = ini->ColorBadCode();
    if (holds(r.CanUse, 0))
        AFont.Color = ini->ColorNotUse();
    // Unlike the checks above, this one colours only the NAME cell and not the whole row.
    if (holds(r.IsEnabled, 0) && Field && Field->FieldName().compare(QLatin1String("NAME"), Qt::CaseInsensitive) == 0)
        AFont.Color = ini->ColorNotUse();
}

int TSpravForm::TableCompareFieldValues(QStringView A, QStringView B) const
{
    // Reduces the collator's result to -1, 0 or 1. Both datasets use this function to compare
    // texts, so the detail list follows the same rules as the main one.
    const int c = FCollator->compare(A, B);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- background fetching -----------------------------------------------------------------------------

void TSpravForm::ApplicationEvents123Idle()
{
    // Each tick fetches one small portion and returns, so the window can handle input between
    // portions. The timer stops itself when nothing is left or AutoFetch is off.
    const bool more = Table->Active() && Table->CanFetchMore();
    if (more && AppIniFile()->AutoFetch()) {
        Table->FetchMore(21);
        LabFetched->setText(QString::number(Table->RecordCount()));
        FFetchedShown = true;
        return;
    }
    // Once the last portion is in, the running count gives way to the status label. The flag makes
    // this happen once per fetch.
    if (!more && FFetchedShown) {
        LabFetched->clear();
        DBStatusLabel1->UpdateStatus();
        FFetchedShown = false;
    }
    ApplicationEvents123->stop();
}
