/*
 * Builds the search window and runs the search itself as one long loop on the GUI thread. The loop
 * calls processEvents so that the window stays responsive, which means that clicks, closing and
 * changes to the grid can arrive in the middle of it. Those handlers do not end the search
 * directly: they set NeedStop or NeedDestroy, and DoSearch tests these flags after each batch of
 * events. FInExecProc marks a running search and makes closing requests turn into stop requests.
 * Enter and F3 go through the search button, so its enabled state decides whether a search may
 * start.
 */
#include "grids/kwFindDialogUnit.h"

#include "core/kwConfirmUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwStringUtils.h"
#include "grids/kwFindUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TkwFindDialogForm::TkwFindDialogForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    // Closing deletes the form, so code that runs across event processing must hold it through a
    // guarded pointer, as DoSearch does.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("kwFindDialogForm"));
    setWindowTitle(QStringLiteral("Поиск в таблице"));
    setModal(false);

    LabTextCap = new QLabel(QStringLiteral("Текст:"), this);
    EditText = new QLineEdit(this);
    CheckOneColumn = new QCheckBox(QStringLiteral("Только по данной колонке"), this);
    CheckWholeWordsOnly = new QCheckBox(QStringLiteral("Только слово целиком"), this);
    CheckMatchCase = new QCheckBox(QStringLiteral("С учетом регистра"), this);
    EditDirection = new QGroupBox(QStringLiteral("Направление"), this);
    DirectionUp = new QRadioButton(QStringLiteral("Вверх"), EditDirection);
    DirectionDown = new QRadioButton(QStringLiteral("Вниз"), EditDirection);
    DirectionDown->setChecked(true);
    auto *dirLayout = new QVBoxLayout(EditDirection);
    dirLayout->addWidget(DirectionUp);
    dirLayout->addWidget(DirectionDown);
    BitBtnFind = new QPushButton(QStringLiteral("Поиск (F3)"), this);
    BitBtnClose = new QPushButton(QStringLiteral("Отменить"), this);
    // Without auto-default the dialog does not choose one of these buttons for Enter by itself;
    // the key handlers below decide.
    BitBtnFind->setAutoDefault(false);
    BitBtnClose->setAutoDefault(false);
    LabRecno = new QLabel(this);
    LabCnt = new QLabel(this);
    LabTM = new QLabel(this);
    LabRecno->setToolTip(QStringLiteral("Номер записи"));
    LabCnt->setToolTip(QStringLiteral("Пройдено записей"));
    LabTM->setToolTip(QStringLiteral("Потраченное время"));
    for (QLabel *l : {LabRecno, LabCnt, LabTM}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::gray);
        l->setPalette(pal);
    }

    auto *grid = new QGridLayout(this);
    grid->addWidget(LabTextCap, 0, 0);
    grid->addWidget(EditText, 0, 1, 1, 2);
    auto *checks = new QVBoxLayout;
    checks->addWidget(CheckOneColumn);
    checks->addWidget(CheckWholeWordsOnly);
    checks->addWidget(CheckMatchCase);
    grid->addLayout(checks, 1, 0, 1, 2);
    grid->addWidget(EditDirection, 1, 2);
    auto *labels = new QHBoxLayout;
    labels->addWidget(LabRecno);
    labels->addWidget(LabCnt);
    labels->addWidget(LabTM);
    grid->addLayout(labels, 2, 0, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtnFind);
    buttons->addWidget(BitBtnClose);
    grid->addLayout(buttons, 3, 0, 1, 3);
    // The window keeps the size its layout asks for and cannot be resized by the user.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(BitBtnFind, &QPushButton::clicked, this, &TkwFindDialogForm::BitBtnFindClick);
    connect(BitBtnClose, &QPushButton::clicked, this, &TkwFindDialogForm::BitBtnCloseClick);
    connect(EditText, &QLineEdit::textChanged, this, &TkwFindDialogForm::EditTextChange);
    // No text has been typed yet, so this first call leaves the search button disabled.
    EditTextChange();

    kwFormSaver1 = new TkwFormSaver(this);
    kwFormSaver1->RestorePosOnly = true;
    // The form sees keys before its controls.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
}

// Enter acts on the press and F3 on the release. Enter is consumed even when the search button is
// disabled, so a focused close button does not react to it. A handled F3 is consumed too and does
// not reach keyReleaseEvent for a second search.
bool TkwFindDialogForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            if (BitBtnFind->isEnabled())
                BitBtnFind->click();
            return true;
        }
    } else if (event->type() == QEvent::KeyRelease) {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (ke->key() == Qt::Key_F3 && BitBtnFind->isEnabled()) {
            BitBtnFind->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

TkwFindDialogForm::~TkwFindDialogForm()
{
    FDestroying = true;
    // The link is cleared only if it still points here, so a finder that already holds another
    // dialog keeps it.
    if (Finder && Finder->FDialog == this)
        Finder->FDialog = nullptr;
}

int TkwFindDialogForm::DirectionIndex() const
{
    return DirectionDown->isChecked() ? 1 : 0;
}

// A value other than 0 selects down.
void TkwFindDialogForm::setDirectionIndex(int i)
{
    (i == 0 ? DirectionUp : DirectionDown)->setChecked(true);
}

// Spaces alone do not enable the button, though the search later uses the text untrimmed. During a
// search the button must stay disabled, since a click would start a second DoSearch inside the
// first; setControlsEnabled applies the same text test when the search ends.
void TkwFindDialogForm::EditTextChange()
{
    if (!FInExecProc)
        BitBtnFind->setEnabled(!EditText->text().trimmed().isEmpty());
}

void TkwFindDialogForm::BitBtnCloseClick()
{
    close();
}

// During a search the first request to dismiss the dialog merely asks the loop to stop; once the
// search has ended, another one closes it.
void TkwFindDialogForm::reject()
{
    if (FInExecProc) {
        NeedStop = true;
        return;
    }
    QDialog::reject();
}

// Ignoring the event keeps the form alive while DoSearch is still on the stack using its members.
void TkwFindDialogForm::closeEvent(QCloseEvent *e)
{
    if (FInExecProc) {
        NeedStop = true;
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Serves keys that arrive at the form itself, because the event filter is installed on its
// children only.
void TkwFindDialogForm::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (BitBtnFind->isEnabled())
            BitBtnFind->click();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TkwFindDialogForm::keyReleaseEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_F3 && BitBtnFind->isEnabled()) {
        BitBtnFind->click();
        e->accept();
        return;
    }
    QDialog::keyReleaseEvent(e);
}

void TkwFindDialogForm::ShowNotFound()
{
    kwMessage(QStringLiteral("Ничего не нашел"), QStringLiteral("!"));
}

// Walks from the finder to the dataset and fails at the first missing link. The search repeats
// this check because the grid may lose its data source or dataset, or the dataset may be closed,
// while events are processed.
bool TkwFindDialogForm::CheckDataActive() const
{
    if (NeedDestroy || !Finder)
        return false;
    TkwDBGrid *grid = Finder->ThisGrid();
    return grid && grid->DataSource() && grid->DataSource()->DataSet && grid->DataSource()->DataSet->Active();
}

void TkwFindDialogForm::BitBtnFindClick()
{
    try {
        DoSearch();
    } catch (...) {
        // A failing search ends quietly; its closing steps ran in DoSearch.
    }
}

// The close button is left out so that a running search can be stopped. The search button also
// needs text, even when the other controls are switched on.
void TkwFindDialogForm::setControlsEnabled(bool on)
{
    EditText->setEnabled(on);
    CheckWholeWordsOnly->setEnabled(on);
    CheckMatchCase->setEnabled(on);
    CheckOneColumn->setEnabled(on);
    EditDirection->setEnabled(on);
    BitBtnFind->setEnabled(on && !EditText->text().trimmed().isEmpty());
}

void TkwFindDialogForm::blankLabels()
{
    LabRecno->clear();
    LabCnt->clear();
    LabTM->clear();
}

namespace {

// Here whole means that the entire cell equals the text, not that a word inside it does. With both
// flags off, "ivan" finds "Ivanov"; with matchCase it does not, because of the capital letter, and
// with whole it does not, because of the remaining letters. Whole and matchCase together compare
// the field's AsString value, the other modes its displayed text.
bool cellMatches(const TField *field, const QString &text, bool whole, bool matchCase)
{
    if (!field)
        return false;
    if (whole && matchCase)
        return field->AsString() == text;
    const QString shown = field->DisplayText();
    if (whole)
        return shown.toUpper() == text.toUpper();
    if (matchCase)
        return shown.contains(text);
    return shown.toUpper().contains(text.toUpper());
}

}  // namespace

void TkwFindDialogForm::DoSearch()
{
    NeedDestroy = false;
    NeedStop = false;
    // Set before events are first processed, so that closing the form from here on is turned into
    // a stop request.
    FInExecProc = true;
    int counter = 0;
    setControlsEnabled(false);

    QPointer<TkwDBGrid> grid = Finder ? Finder->ThisGrid() : nullptr;
    TDataSet *ds = grid && grid->DataSource() ? grid->DataSource()->DataSet : nullptr;
    // Event processing can destroy the form or the grid; guarded pointers become null then and can
    // be tested.
    QPointer<TkwFindDialogForm> self(this);
    auto finish = [&] {
        if (self) {
            // The flag must be cleared before close(), otherwise closeEvent would refuse and only
            // set NeedStop.
            FInExecProc = false;
            if (NeedDestroy)
                close();
        }
    };
    if (!ds || !ds->Active()) {
        setControlsEnabled(true);
        finish();
        return;
    }
    // Read once: the controls are disabled, so the conditions stay the same for the whole search.
    const QString text = EditText->text();
    const bool oneColumn = CheckOneColumn->isChecked();
    const bool whole = CheckWholeWordsOnly->isChecked();
    const bool matchCase = CheckMatchCase->isChecked();
    const bool down = DirectionIndex() == 1;

    ds->DisableControls();
    if (ds->Eof())
        ds->Last();
    else if (ds->Bof())
        ds->First();
    grid->setOptions(grid->Options() & ~TDBGridOptions(dgAlwaysShowSelection));

    // The search starts to the right of the current cell, so repeating it moves past the last
    // match. With 5 columns and column 2 selected, columns 3 and 4 of this record are tested, then
    // the next record from column 0.
    int col = grid->SelectedIndex();
    const int n = grid->Columns().Count();
    // Being past the last column, this skips the current record, and the one-column search begins
    // with the neighbouring one.
    if (oneColumn)
        col = n;
    QElapsedTimer started;
    started.start();
    qint64 lastUpdate = 0;

    auto stopped = [&] {
        // The form is tested first, because the flags after it are its members and must not be
        // read once it is gone.
        return !self || NeedDestroy || NeedStop || FDestroying || !ds->Active() || !CheckDataActive() || !grid;
    };
    bool found = false;
    bool broke = false;
    do {
        ++counter;
        // Refreshes the labels about twice a second at most, not on each record. Minutes wrap at
        // 60: 3725 seconds show as minute 2, second 5.
        if (started.elapsed() - lastUpdate > 500) {
            lastUpdate = started.elapsed();
            const qint64 secs = started.elapsed() / 1000;
            LabTM->setText(StrPad(QString::number((secs / 60) % 60), 2, QStringLiteral("0"), true) +
                           QLatin1Char(':') + StrPad(QString::number(secs % 60), 2, QStringLiteral("0"), true));
            LabCnt->setText(QStringLiteral("+ ") + QString::number(counter));
            LabRecno->setText(QStringLiteral("№ ") + QString::number(ds->RecNo()));
        }
        // Lets clicks and close requests in; the state may have changed afterwards, so stopped()
        // has to follow directly.
        QApplication::processEvents();
        if (stopped()) {
            broke = true;
            break;
        }
        if (col < n - 1) {
            // For one column this jumps to n, so the inner loop tests the selected field once and
            // leaves at the last-column check. Otherwise it steps to the next column, which is 0
            // after a change of record.
            col = oneColumn ? n : col + 1;
            for (;;) {
                QApplication::processEvents();
                if (stopped()) {
                    broke = true;
                    break;
                }
                // A column without a field yields nullptr, which cellMatches treats as no match.
                const TField *field =
                    oneColumn ? grid->SelectedField() : (col >= 0 && col < n ? grid->Columns()[col]->Field() : nullptr);
                if (cellMatches(field, text, whole, matchCase)) {
                    found = true;
                    break;
                }
                if (col >= n - 1)
                    break;
                ++col;
            }
            if (broke)
                break;
        }
        if (found) {
            ds->EnableControls();
            grid->setOptions(grid->Options() | dgAlwaysShowSelection);
            if (!oneColumn)
                grid->setSelectedIndex(col);
            grid->LayoutChanged();
            if (!oneColumn)
                grid->setSelectedIndex(col);
            ds->EnableControls();
            if (ds->AfterScroll)
                ds->AfterScroll(*ds);
            setControlsEnabled(true);
            blankLabels();
            finish();
            return;
        }
        // The direction affects only the movement between records; cells within a record are
        // tested from left to right either way.
        if (down)
            ds->Next();
        else
            ds->Prior();
        // Makes the next pass begin at column 0 of the new record.
        col = -1;
        if (down && ds->Eof()) {
            // Answer 1 wraps around to the other end, any other ends the search. The starting
            // record is not remembered, so a search without a match asks again each time it
            // reaches the end.
            if (GetConfirm(QStringLiteral("Поиск достиг конца таблицы?\r продолжить с начала?")) == 1)
                ds->First();
            else
                NeedStop = true;
        } else if (!down && ds->Bof()) {
            if (GetConfirm(QStringLiteral("Поиск достиг начала таблицы?\r продолжить с конца?")) == 1)
                ds->Last();
            else
                NeedStop = true;
        }
    } while (self && !NeedStop && !NeedDestroy && ds->Active() && CheckDataActive());

    const bool stillRunning = self && !NeedStop && !NeedDestroy && !FDestroying && !broke;
    // The labels and controls belong to the form and may be touched only while it exists.
    if (self && !FDestroying) {
        setControlsEnabled(true);
        blankLabels();
    }
    ds->EnableControls();
    if (ds->AfterScroll && ds->Active())
        ds->AfterScroll(*ds);
    if (stillRunning && grid) {
        grid->setOptions(grid->Options() | dgAlwaysShowSelection);
        if (!oneColumn)
            grid->setSelectedIndex(col < 0 ? 0 : col);
        grid->LayoutChanged();
        if (ds->Active() && (ds->Eof() || ds->Bof()))
            ShowNotFound();
    }
    finish();
}
