/*
 * Builds the search form in code and exposes the state of its widgets as plain properties. The
 * widgets are the only storage: a setter called before showing and a getter called after closing
 * work on the same check boxes and combo boxes. A history lives as the items of its box and is
 * turned from and into line-separated text by SetHistoryOf and HistoryOf. On acceptance done()
 * reorders the items first, so a caller reading the history afterwards gets the new text on top.
 * The box helpers take the box as a parameter, which lets a derived dialog use them for its own
 * row.
 */
#include "scripting/dlgSearchText.h"

#include "core/kwFormSaver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The limit applies only when a history is read out. The box may hold more: after 10 loaded items
// and one new text it has 11, and HistoryOf leaves out the oldest.
constexpr int kSearchHistoryItems = 10;

}  // namespace

QComboBox *TTextSearchDialog::NewHistoryBox(QWidget *Parent, const char *Name)
{
    auto *box = new QComboBox(Parent);
    box->setObjectName(QString::fromLatin1(Name));
    box->setEditable(true);
    // Keeps Enter from adding the typed text to the list by itself; items come only from
    // SetHistoryOf and MoveTextToTop.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setDuplicatesEnabled(true);
    box->setMinimumWidth(260);
    return box;
}

TTextSearchDialog::TTextSearchDialog(QWidget *AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("TextSearchDialog"));
    setWindowTitle(QStringLiteral("Поиск:"));

    Label1 = new QLabel(QStringLiteral("Искать строку:"), this);
    cbSearchText = NewHistoryBox(this, "cbSearchText");
    Label1->setBuddy(cbSearchText);

    gbSearchOptions = new QGroupBox(QStringLiteral("Опции"), this);
    cbSearchCaseSensitive = new QCheckBox(QStringLiteral("Различать регистры"), gbSearchOptions);
    cbSearchWholeWords = new QCheckBox(QStringLiteral("Только целые слова"), gbSearchOptions);
    cbSearchFromCursor = new QCheckBox(QStringLiteral("С текущей позиции"), gbSearchOptions);
    cbSearchSelectedOnly = new QCheckBox(QStringLiteral("Выделенное только"), gbSearchOptions);
    cbRegularExpression = new QCheckBox(QStringLiteral("Регулярные выражения"), gbSearchOptions);
    auto *options = new QVBoxLayout(gbSearchOptions);
    for (QCheckBox *c : {cbSearchCaseSensitive, cbSearchWholeWords, cbSearchFromCursor, cbSearchSelectedOnly,
                         cbRegularExpression})
        options->addWidget(c);

    rgSearchDirection = new QGroupBox(QStringLiteral("Направление"), this);
    rbForward = new QRadioButton(QStringLiteral("Вперед"), rgSearchDirection);
    rbBackward = new QRadioButton(QStringLiteral("Назад"), rgSearchDirection);
    // Radio buttons with the same parent exclude each other, so from here on exactly one direction
    // is checked.
    rbForward->setChecked(true);
    auto *direction = new QVBoxLayout(rgSearchDirection);
    direction->addWidget(rbForward);
    direction->addWidget(rbBackward);
    direction->addStretch();

    btnOK = new QPushButton(QStringLiteral("Принять"), this);
    // Enter in the text box presses this button.
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    // accept and reject both end in done(), so the override below sees either outcome.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    TextRows = new QGridLayout;
    TextRows->addWidget(Label1, 0, 0);
    TextRows->addWidget(cbSearchText, 0, 1);
    TextRows->setColumnStretch(1, 1);
    layout->addLayout(TextRows);
    auto *groups = new QHBoxLayout;
    groups->addWidget(gbSearchOptions, 1);
    groups->addWidget(rgSearchDirection);
    layout->addLayout(groups);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Keeps the dialog at its size hint, so the user cannot resize it and a row added later by a
    // derived constructor is still fitted in.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    kwFormSaver1 = new TkwFormSaver(this);
    kwFormSaver1->RestorePosOnly = true;
}

TTextSearchDialog::~TTextSearchDialog() = default;

bool TTextSearchDialog::SearchBackwards() const { return rbBackward->isChecked(); }
// Checks the wanted button instead of unchecking the other: Qt ignores setChecked(false) on the
// checked button of an exclusive group.
void TTextSearchDialog::SetSearchBackwards(bool Value) { (Value ? rbBackward : rbForward)->setChecked(true); }
bool TTextSearchDialog::SearchCaseSensitive() const { return cbSearchCaseSensitive->isChecked(); }
void TTextSearchDialog::SetSearchCaseSensitive(bool Value) { cbSearchCaseSensitive->setChecked(Value); }
bool TTextSearchDialog::SearchFromCursor() const { return cbSearchFromCursor->isChecked(); }
void TTextSearchDialog::SetSearchFromCursor(bool Value) { cbSearchFromCursor->setChecked(Value); }
bool TTextSearchDialog::SearchInSelectionOnly() const { return cbSearchSelectedOnly->isChecked(); }
void TTextSearchDialog::SetSearchInSelectionOnly(bool Value) { cbSearchSelectedOnly->setChecked(Value); }
bool TTextSearchDialog::SearchRegularExpression() const { return cbRegularExpression->isChecked(); }
void TTextSearchDialog::SetSearchRegularExpression(bool Value) { cbRegularExpression->setChecked(Value); }
bool TTextSearchDialog::SearchWholeWords() const { return cbSearchWholeWords->isChecked(); }
void TTextSearchDialog::SetSearchWholeWords(bool Value) { cbSearchWholeWords->setChecked(Value); }
QString TTextSearchDialog::SearchText() const { return cbSearchText->currentText(); }
void TTextSearchDialog::SetSearchText(const QString &Value) { cbSearchText->setEditText(Value); }
QString TTextSearchDialog::SearchTextHistory() const { return HistoryOf(cbSearchText); }
void TTextSearchDialog::SetSearchTextHistory(const QString &Value) { SetHistoryOf(cbSearchText, Value); }

QString TTextSearchDialog::HistoryOf(const QComboBox *Box)
{
    QStringList items;
    // With 12 items the first 10 are joined. There is no line break after the last one, and an
    // empty box gives an empty string.
    for (int i = 0; i < Box->count() && i < kSearchHistoryItems; ++i)
        items << Box->itemText(i);
    return items.join(QStringLiteral("\r\n"));
}

void TTextSearchDialog::SetHistoryOf(QComboBox *Box, const QString &Value)
{
    // Clearing the box also clears its edit text, and filling an empty box selects the first item,
    // so the text is saved here and put back at the end.
    const QString text = Box->currentText();
    QString lines = Value;
    // The pairs must go first: replacing lone CRs first would turn "a\r\nb" into three lines with
    // an empty one in the middle.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    QStringList items = lines.split(u'\n');
    // split() gives one empty item for an empty string and an empty last item after a closing line
    // break. Dropping it makes an empty value clear the history and "a\r\nb\r\n" give two items.
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    Box->clear();
    Box->addItems(items);
    Box->setEditText(text);
}

void TTextSearchDialog::MoveTextToTop(QComboBox *Box)
{
    const QString text = Box->currentText();
    if (text.isEmpty())
        return;
    // Case counts, so "Foo" and "foo" are separate entries.
    const int at = Box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Position 0 needs no change, and -1 means a new text that is only inserted. Otherwise the old
    // entry is removed first: with a, b, c and the text c, at is 2 and the list becomes c, a, b.
    if (at != 0) {
        if (at > 0)
            Box->removeItem(at);
        Box->insertItem(0, text);
    }
    // Removing the current item changes the edit text, so it is set again.
    Box->setEditText(text);
}

void TTextSearchDialog::done(int r)
{
    if (r == QDialog::Accepted)
        MoveTextToTop(cbSearchText);
    QDialog::done(r);
}
