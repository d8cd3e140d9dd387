/*
 * Builds the modal windows of the layout editor and holds the TRepoEdit methods that open them. A
 * window creates its controls in its constructor and leaves its result in public members; the
 * method that opened it reads them after execModal returns and only then changes the editor.
 * Saving and renaming share VariantName, which decides the file SaveReport writes, so the order in
 * which it is changed and the file is touched matters. The element list hands its choice back as a
 * guarded pointer, and the property window writes into the report through SaveCompProp, after it
 * was accepted.
 */
#include "reports/RepoEditDialogs.h"

#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "reports/PanelUnit.h"
#include "reports/RepoEditUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Marks the built-in layout. VariantName and typed names are compared with it exactly, and
// RepoEditUnit.cpp holds its own constant with the same text, so the two must be changed together.
const QString kDefaultVariant = QStringLiteral("- Вариант по умолчанию -");

// A kw::Exception carries its text in message(), which is preferred; the what() of other
// exceptions is read as UTF-8.
QString errorText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Buttons in a QDialog are auto-default, so whichever has the focus would answer Enter. With
    // that off, Enter goes to the button the window marks with setDefault.
    b->setAutoDefault(false);
    return b;
}

// A row of buttons at the right.
QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton *b : buttons)
        row->addWidget(b);
    return row;
}

// Fixed dialogs open centred on the screen.
void centre(QDialog *d)
{
    // The window has not been shown yet, so its size is settled first; the centring below works
    // from that size.
    d->adjustSize();
    if (QScreen *s = QGuiApplication::primaryScreen()) {
        QRect r = d->frameGeometry();
        // The rectangle is a copy, so the window itself moves only with the last call. Without a
        // primary screen the position is left to the window system.
        r.moveCenter(s->availableGeometry().center());
        d->move(r.topLeft());
    }
}

// A variant file of that name, found whatever its letter case.
QString existingVariantFile(const QString &ReportName, const QString &Variant)
{
    // The search is for the file name, not the typed name. QrsaFileName replaces some characters
    // by an underscore, so "A/B" and "A_B" lead to the same file.
    const QFileInfo target(QrsaFileName(ReportName, Variant));
    const QDir dir(target.path());
    // The listing is compared without regard to case, so that "Main" and "MAIN" count as one
    // variant on a case-sensitive file system too. The path returned has the spelling found on
    // disk; an empty string means there is no such file.
    for (const QString &e : dir.entryList(QDir::Files | QDir::Hidden))
        if (e.compare(target.fileName(), Qt::CaseInsensitive) == 0)
            return dir.filePath(e);
    return QString();
}

// A page value in whole units of the layout.
QDoubleSpinBox *decimalBox(QWidget *parent, const char *name)
{
    auto *b = new QDoubleSpinBox(parent);
    b->setObjectName(QString::fromLatin1(name));
    // No decimals: the box rounds what it is given, so 12.7 is shown and returned as 13.
    // SaveCompProp has to allow for this when it decides what to write back.
    b->setDecimals(0);
    b->setRange(0, 100000);
    return b;
}

QComboBox *listBox(QWidget *parent, const char *name, const QStringList &items)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems(items);
    return c;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const QString &caption)
{
    auto *c = new QCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

} // namespace

// ---- save, new name, rename ---------------------------------------------------------------------

TSaveVarConfirmForm::TSaveVarConfirmForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("SaveVarConfirmForm"));
    setWindowTitle(QStringLiteral("Подтвердите сохранение отчета:"));
    BitBtnOk = button(this, "BitBtnOk", QStringLiteral("Сохранить здесь"));
    BitBtnNew = button(this, "BitBtnNew", QStringLiteral("Новый вариант"));
    BitBtnCancel = button(this, "BitBtnCancel", QStringLiteral("Отмена"));
    BitBtnOk->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttonRow({BitBtnOk, BitBtnNew, BitBtnCancel}));
    // The question has three answers, so done() closes the window with a result code of its own
    // for each of the two saving buttons. SaveVariantDialog treats every other result as a cancel.
    connect(BitBtnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BitBtnNew, &QPushButton::clicked, this, [this] { done(mrNewVariant); });
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes after the layout is filled, because the size hint covers what the layout holds at this
    // moment.
    setFixedSize(sizeHint());
    centre(this);
}

namespace {
// The layout of the two name windows: a caption, the name, "OK" and cancel.
void nameForm(QDialog *d, const QString &label, QLineEdit *&edit, QPushButton *&ok,
              QPushButton *&cancel, const QString &cancelCaption)
{
    auto *layout = new QVBoxLayout(d);
    layout->addWidget(new QLabel(label, d));
    // The edit and button parameters are references to the window's own members, so the caller can
    // fill in the name beforehand and read it after the window has closed.
    edit = new QLineEdit(d);
    edit->setObjectName(QStringLiteral("EditName"));
    edit->setMinimumWidth(300);
    layout->addWidget(edit);
    ok = button(d, "BitBtnOk", QStringLiteral("Принять"));
    cancel = button(d, "BitBtnCancel", cancelCaption);
    // Enter in the name field accepts the window.
    ok->setDefault(true);
    layout->addLayout(buttonRow({ok, cancel}));
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    d->setFixedSize(d->sizeHint());
    centre(d);
}
} // namespace

TNewVariantForm::TNewVariantForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("NewVariantForm"));
    setWindowTitle(QStringLiteral("Введите имя нового варианта:"));
    nameForm(this, QStringLiteral("Наименование:"), EditName, BitBtnOk, BitBtnCancel,
             QStringLiteral("Отмена"));
}

TGetNameForm::TGetNameForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("GetNameForm"));
    setWindowTitle(QStringLiteral("Выбор имени:"));
    nameForm(this, QStringLiteral("Укажите новое имя для выбираемого варианта:"), EditName,
             BitBtnOk, BitBtnCancel, QStringLiteral("Отменить"));
}

// Runs SaveReport and turns an exception into a message and false. The result lets
// SaveVariantDialog put the former variant name back when nothing was written.
bool TRepoEdit::saveGuarded()
{
    try {
        SaveReport();
        return true;
    } catch (const std::exception &e) {
        kwMessageError(errorText(e));
        return false;
    }
}

// Asks whether to save under the current name or a new one. A new name is asked for until it is
// usable or the user cancels, then becomes VariantName, and the layout is saved under it.
void TRepoEdit::SaveVariantDialog()
{
    int answer = mrCancel;
    {
        // The block ends the life of this window before a name window or an error message opens.
        TSaveVarConfirmForm confirm(form_);
        // The built-in layout is never overwritten.
        confirm.BitBtnOk->setEnabled(VariantName != kDefaultVariant);
        answer = kw::widgets::execModal(&confirm);
    }
    if (answer == mrOk) {
        saveGuarded();
        return;
    }
    if (answer != mrNewVariant)
        return;
    // A refused name shows a hint and opens a fresh, empty window. The loop is left by cancelling,
    // by a folder that cannot be created, or after one attempt to save, whether it succeeded or
    // not.
    for (;;) {
        TNewVariantForm ask(form_);
        if (kw::widgets::execModal(&ask) != QDialog::Accepted)
            return;
        const QString name = ask.EditName->text().trimmed();
        if (name.isEmpty()) {
            CreateHintW(QStringLiteral("Не указано наименование отчета"));
            continue;
        }
        // The name is trimmed before the comparison, so blanks around it do not help.
        // DoReportWTDialog restores no file for this name, so a layout saved under it would not be
        // applied there.
        if (name == kDefaultVariant) {
            CreateHintW(QStringLiteral("Недопустимое имя файла.\r Смените имя файла."));
            continue;
        }
        // Also catches names that differ only in letter case or in replaced characters: "Q1/Q2" is
        // refused when the file of "Q1_Q2" exists.
        if (!existingVariantFile(ReportName, name).isEmpty()) {
            CreateHintW(
                QStringLiteral("Файл с указанным именем уже существует!\rПоменяйте наименование"));
            continue;
        }
        const QString previous = VariantName;
        try {
            // Done before VariantName changes, so that a missing folder leaves the current variant
            // as it was.
            InitRepoEditFolders();
        } catch (const std::exception &e) {
            kwMessageError(errorText(e));
            return;
        }
        // Must be set before the save: SaveReport takes its file name from VariantName through
        // FileName().
        VariantName = name;
        // A variant that could not be written is not the current one.
        if (!saveGuarded())
            VariantName = previous;
        // Follows the possible return to the former name, when VariantName is final.
        if (form_ && IsEditing)
            form_->setWindowTitle(editTitle());
        return;
    }
}

// Asks once for a new name; an unusable one ends the method with a hint instead of asking again.
// The file is renamed first and VariantName changed last, so a failed rename leaves both as they
// were.
void TRepoEdit::RenameVariant()
{
    QString name;
    {
        TGetNameForm ask(form_);
        ask.EditName->setText(VariantName);
        if (kw::widgets::execModal(&ask) != QDialog::Accepted)
            return;
        name = ask.EditName->text().trimmed();
    }
    // Stands before the other checks, so confirming the name already filled in does nothing, even
    // when it is the name of the built-in layout, which the check below would refuse.
    if (name == VariantName)
        return;
    if (name.isEmpty()) {
        CreateHintW(QStringLiteral("Не указано наименование отчета"));
        return;
    }
    if (name == kDefaultVariant) {
        CreateHintW(QStringLiteral("Недопустимое имя файла.\r Смените имя файла."));
        return;
    }
    // Both lookups ignore letter case. An empty oldFile means that the variant has no file, so
    // there is nothing to rename.
    const QString oldFile = existingVariantFile(ReportName, VariantName);
    const QString taken = existingVariantFile(ReportName, name);
    // Another variant's file is never overwritten (the same file in another
    // letter case is this variant's own).
    if (!taken.isEmpty() && QFileInfo(taken) != QFileInfo(oldFile)) {
        CreateHintW(
            QStringLiteral("Файл с указанным именем уже существует!\rПоменяйте наименование"));
        return;
    }
    if (!oldFile.isEmpty()) {
        const QString newFile = QrsaFileName(ReportName, name);
        // Two names can give the same path: "A_B" renamed to "A/B" still has the file part
        // "[A_B]". Then the file stays where it is and only the variant's name changes.
        if (newFile != oldFile && !QFile::rename(oldFile, newFile)) {
            kwMessageError(
                QStringLiteral("Не могу переименовать файл варианта\r%1\rв\r%2")
                    .arg(QDir::toNativeSeparators(oldFile), QDir::toNativeSeparators(newFile)));
            return;
        }
    }
    // A variant without a file (the built-in layout) just takes the name.
    VariantName = name;
    if (form_ && IsEditing)
        form_->setWindowTitle(editTitle());
}

// ---- element list
// ---------------------------------------------------------------------------------

TSeeAllForm::TSeeAllForm(TRepoEdit *Editor, QWidget *Parent) : QDialog(Parent), ThEditor(Editor)
{
    setObjectName(QStringLiteral("SeeAllForm"));
    setWindowTitle(QStringLiteral("Список редактируемых компонентов"));
    auto *layout = new QVBoxLayout(this);
    Spis = new QListWidget(this);
    Spis->setObjectName(QStringLiteral("Spis"));
    layout->addWidget(Spis, 1);
    BitBtnOk = button(this, "BitBtnOk", QStringLiteral("Выбор"));
    BitBtnCancel = button(this, "BitBtnCancel", QStringLiteral("Отмена"));
    BitBtnOk->setDefault(true);
    layout->addLayout(buttonRow({BitBtnOk, BitBtnCancel}));
    resize(420, 360);
    connect(BitBtnOk, &QPushButton::clicked, this, &TSeeAllForm::Choose);
    connect(Spis, &QListWidget::itemDoubleClicked, this, &TSeeAllForm::Choose);
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    FormSaver = new TkwFormSaver(this);
    FormSaver->FormPosition = poScreenCenter;
    FormSaver->Loaded();

    // The elements are children of the report's container, not of the report alone; without a
    // container the list stays empty.
    QObject *container = ThEditor ? ThEditor->MainWin() : nullptr;
    if (!container)
        return;
    // Children that are neither printable nor a panel, such as data sets, are left out, and so is
    // the report, which can itself be a child of the container.
    for (QObject *o : container->children()) {
        auto *c = qobject_cast<TQRControl *>(o);
        if (!c || c == ThEditor->ThReport() || !(qobject_cast<TQRPrintable *>(c) || c->IsPanel()))
            continue;
        // Choose() cuts the element's name off in front of the first " : ", so this separator and
        // the place of the name at the start of the line must stay in step with it.
        Spis->addItem(c->Name() + QStringLiteral(" : ") + TRepoEdit::ListKindText(c) +
                      QStringLiteral("    (x:%1,y:%2)").arg(c->Left()).arg(c->Top()));
    }
}

// Finds the element by the name at the start of the line: "Label1 : text    (x:8,y:16)" gives
// "Label1". The first child of the container with exactly that name is taken. If no line is
// current or no element matches, the window stays open.
void TSeeAllForm::Choose()
{
    // Every line can be chosen, the first among them.
    const int row = Spis->currentRow();
    // currentRow() is -1 when no line is current.
    if (row < 0 || !ThEditor)
        return;
    const QString name = Spis->item(row)->text().section(QStringLiteral(" : "), 0, 0);
    for (QObject *o : ThEditor->MainWin()->children())
        if (auto *c = qobject_cast<TQRControl *>(o); c && c->Name() == name) {
            UserVibor = c;
            accept();
            return;
        }
}

// Lets the user pick an element from the list and makes it the whole selection, ready to be moved.
// This also reaches elements that are hard to hit with the mouse.
void TRepoEdit::ShowElementList()
{
    // Guarded, because the list runs an event loop of its own and the pointer is used after the
    // window is gone.
    QPointer<TQRControl> chosen;
    {
        TSeeAllForm list(this, form_);
        kw::widgets::execModal(&list);
        chosen = list.UserVibor;
    }
    // The list shows the drawn children of the container, and these can belong to another report
    // in the same window. Such a choice is ignored, like a cancelled list.
    if (!chosen || chosen->ParentReport() != report_.data())
        return;
    SelectedList->Clear();
    SelectedList->Add(chosen);
    // The pointer's place is taken in the view's coordinates, the ones in which the layout is
    // drawn.
    if (QWidget *view = DesignView())
        curPos_ = view->mapFromGlobal(QCursor::pos());
    SetFrameStyle(TFrameStyle::fsMove);
    SetRectCoord();
}

// ---- report properties
// -----------------------------------------------------------------------------

TEditReportPropertiesForm::TEditReportPropertiesForm(TRepoEdit *Editor, QWidget *Parent)
    : QDialog(Parent), ThRepEdit(Editor)
{
    setObjectName(QStringLiteral("EditReportPropertiesForm"));
    setWindowTitle(QStringLiteral("Редактор свойств отчета"));
    auto *layout = new QVBoxLayout(this);

    auto *margins = new QGroupBox(QStringLiteral("Выравнивание"), this);
    auto *ml = new QFormLayout(margins);
    ml->addRow(QStringLiteral("Сверху"), EditTop = decimalBox(margins, "EditTop"));
    ml->addRow(QStringLiteral("Слева"), EditLeft = decimalBox(margins, "EditLeft"));
    ml->addRow(QStringLiteral("Справа"), EditRight = decimalBox(margins, "EditRight"));
    ml->addRow(QStringLiteral("Снизу"), EditBottom = decimalBox(margins, "EditBottom"));
    layout->addWidget(margins);

    auto *form = new QFormLayout;
    EditColumns = new QSpinBox(this);
    EditColumns->setObjectName(QStringLiteral("EditColumns"));
    // The box cannot go below one column; a smaller figure in the layout is shown as 1 and stored
    // as 1 on acceptance.
    EditColumns->setRange(1, 1000000);
    form->addRow(QStringLiteral("Кол-во колонок"), EditColumns);
    form->addRow(QStringLiteral("Расстояние м/у колонками"),
                 EditColumnSpace = decimalBox(this, "EditColumnSpace"));
    // The index is cast straight to TQRPaperSize and back, so the order of the items is the
    // meaning of the choice: "A4" stands at index 9 and stores 9. A text may be changed, but an
    // item must not be moved. The same holds for the orientation, the units and the paper bin.
    EditPaperSize = listBox(this, "EditPaperSize",
                            {QStringLiteral("По умолчанию"),
                             "Letter",
                             "Letter Small",
                             "Tabloid",
                             "Ledger",
                             "Legal",
                             "Statement",
                             "Executive",
                             "A3",
                             "A4",
                             "A4Small",
                             "A5",
                             "B4",
                             "B5",
                             "Folio",
                             "Quatro",
                             "qr10x14",
                             "qr11x17",
                             "Note",
                             "Env9",
                             "Env10",
                             "Env11",
                             "Env12",
                             "Env14",
                             "CSheet",
                             "DSheet",
                             "ESheet",
                             QStringLiteral("Вручную")});
    form->addRow(QStringLiteral("Тип листа:"), EditPaperSize);
    form->addRow(QStringLiteral("Длина"), EditLength = decimalBox(this, "EditLength"));
    form->addRow(QStringLiteral("Ширина"), EditWidth = decimalBox(this, "EditWidth"));
    EditOrientation =
        listBox(this, "EditOrientation", {QStringLiteral("Портрет"), QStringLiteral("Ландшафт")});
    form->addRow(QStringLiteral("Ориентация"), EditOrientation);
    // Five items, indices 0 to 4, the range to which applySection limits UNITS when it reads a
    // file.
    EditUnits =
        listBox(this, "EditUnits",
                {QStringLiteral("Миллиметры"), QStringLiteral("Дюймы"), QStringLiteral("Пикселы"),
                 QStringLiteral("Символы"), QStringLiteral("Native")});
    form->addRow(QStringLiteral("Размерность:"), EditUnits);
    EditOutputBin =
        listBox(this, "EditOutputBin",
                {"First", "Upper", "Lower", "Middle", "manual", "Envelope", "Envmanual", "AUTO",
                 "Tractor", "SmallFormat", "LargeFormat", "LargeCapacity", "Cassete", "Last"});
    form->addRow(QStringLiteral("Двоичный вывод"), EditOutputBin);
    layout->addLayout(form);

    layout->addWidget(EditRuler = checkBox(this, "EditRuler", QStringLiteral("Показать сетку")));
    layout->addWidget(EditPrintIfEmpty = checkBox(this, "EditPrintIfEmpty",
                                                  QStringLiteral("Печатать, если пуст")));
    layout->addWidget(
        EditFirstPageHeader =
            checkBox(this, "EditFirstPageHeader", QStringLiteral("Верхний колонтитул на 1 стр.")));
    layout->addWidget(EditLastPageFooter =
                          checkBox(this, "EditLastPageFooter",
                                   QStringLiteral("Нижн. колонтитул на посл.стран.")));
    layout->addWidget(EditDuplex =
                          checkBox(this, "EditDuplex",
                                   QStringLiteral("Двусторонняя печать (обе стороны листа)")));

    BitBtnOk = button(this, "BitBtnOk", QStringLiteral("OK"));
    BitBtnCancel = button(this, "BitBtnCancel", QStringLiteral("Отмена"));
    BitBtnDefault = button(this, "BitBtnDefault", QStringLiteral("По умолчанию"));
    BitBtnOk->setDefault(true);
    auto *row = buttonRow({BitBtnOk, BitBtnCancel});
    // Put in front of the stretch that buttonRow adds first, so this button stands at the left
    // edge, apart from the other two.
    row->insertWidget(0, BitBtnDefault);
    layout->addLayout(row);
    connect(BitBtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Closing through reject() makes ShowReportProperties skip SaveCompProp, so the figures loaded
    // before the action are not written over its result.
    connect(BitBtnDefault, &QPushButton::clicked, this, [this] {
        TQREditPanelForm *panel = ThRepEdit ? ThRepEdit->ThPanel.data() : nullptr;
        if (panel)
            panel->NClearVariant->trigger();
        if (!panel || !panel->isVisible())
            reject();
    });

    loadFromLayout();
    setFixedSize(sizeHint());
    centre(this);
}

// Fills the controls from the report, once, at the end of the constructor. Without a report the
// controls keep their initial state, and SaveCompProp then writes nothing either.
void TEditReportPropertiesForm::loadFromLayout()
{
    TQuickRep *r = ThRepEdit ? ThRepEdit->ThReport() : nullptr;
    if (!r)
        return;
    setWindowTitle(QStringLiteral("Редактор свойств: (") + r->Name() + u')');
    // The position in this list is the index into shown_ and the number SaveCompProp passes to
    // changed(): 0 top, 1 left, 2 right, 3 bottom, 4 column space, 5 length, 6 width. The eighth
    // place is not used by the loop.
    QDoubleSpinBox *boxes[8] = {EditTop,         EditLeft,   EditRight, EditBottom,
                                EditColumnSpace, EditLength, EditWidth, nullptr};
    const double values[7] = {r->Page.TopMargin(),    r->Page.LeftMargin(),  r->Page.RightMargin(),
                              r->Page.BottomMargin(), r->Page.ColumnSpace(), r->Page.Length(),
                              r->Page.Width()};
    for (int i = 0; i < 7; ++i) {
        boxes[i]->setValue(values[i]);
        // Read back from the box, not copied from the layout, so that the rounded figure is
        // remembered. A margin of 12.7 is shown as 13 and remembered as 13; if it is still 13 on
        // acceptance, the layout keeps 12.7.
        shown_[i] = boxes[i]->value();
    }
    EditColumns->setValue(r->Page.Columns);
    EditPaperSize->setCurrentIndex(int(r->Page.PaperSize));
    EditRuler->setChecked(r->Page.Ruler);
    EditOrientation->setCurrentIndex(int(r->Page.Orientation));
    EditUnits->setCurrentIndex(int(r->ReportUnits()));
    EditPrintIfEmpty->setChecked(r->PrintIfEmpty);
    EditFirstPageHeader->setChecked(r->Options.FirstPageHeader);
    EditLastPageFooter->setChecked(r->Options.LastPageFooter);
    EditOutputBin->setCurrentIndex(int(r->PrinterSettings.OutputBin));
    EditDuplex->setChecked(r->PrinterSettings.Duplex);
}

// Copies the controls into the report. Switches and lists are written in any case, the seven
// decimal values only when they differ from what was shown.
void TEditReportPropertiesForm::SaveCompProp()
{
    TQuickRep *r = ThRepEdit ? ThRepEdit->ThReport() : nullptr;
    if (!r)
        return;
    // A value the user did not touch keeps its exact figure (the box shows it rounded).
    const auto changed = [this](int i, QDoubleSpinBox *box) { return box->value() != shown_[i]; };
    r->PrintIfEmpty = EditPrintIfEmpty->isChecked();
    r->Options.FirstPageHeader = EditFirstPageHeader->isChecked();
    r->Options.LastPageFooter = EditLastPageFooter->isChecked();
    if (changed(0, EditTop))
        r->Page.SetTopMargin(EditTop->value());
    if (changed(1, EditLeft))
        r->Page.SetLeftMargin(EditLeft->value());
    if (changed(2, EditRight))
        r->Page.SetRightMargin(EditRight->value());
    if (changed(3, EditBottom))
        r->Page.SetBottomMargin(EditBottom->value());
    r->Page.Columns = EditColumns->value();
    if (changed(4, EditColumnSpace))
        r->Page.SetColumnSpace(EditColumnSpace->value());
    // currentIndex() is -1 when no item is selected; the value 0 is stored then.
    r->Page.PaperSize = static_cast<TQRPaperSize>(std::max(0, EditPaperSize->currentIndex()));
    if (changed(5, EditLength))
        r->Page.SetLength(EditLength->value());
    if (changed(6, EditWidth))
        r->Page.SetWidth(EditWidth->value());
    r->Page.Ruler = EditRuler->isChecked();
    r->Page.Orientation = static_cast<TQROrientation>(std::max(0, EditOrientation->currentIndex()));
    // Duplex and the paper bin are confirmed with the rest.
    r->PrinterSettings.OutputBin = static_cast<TQRBin>(std::max(0, EditOutputBin->currentIndex()));
    r->PrinterSettings.Duplex = EditDuplex->isChecked();
    // Comes last: the figures in the boxes are in the units the layout had when they were loaded,
    // so they must be written before the units change.
    r->SetUnits(static_cast<TQRUnit>(std::max(0, EditUnits->currentIndex())));
}

// Opens the property window. A cancel returns before anything in the report or the editor is
// touched.
void TRepoEdit::ShowReportProperties()
{
    if (!report_)
        return;
    TEditReportPropertiesForm props(this);
    if (kw::widgets::execModal(&props) != QDialog::Accepted)
        return;
    props.SaveCompProp();
    SetRectCoord();
    PaintFrames();
    if (ThPanel)
        ThPanel->SetEditorButtons();
}

// ---- field list
// --------------------------------------------------------------------------------------

TreFieldsListForm::TreFieldsListForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("reFieldsListForm"));
    setWindowTitle(QStringLiteral("Список полей"));
    auto *layout = new QVBoxLayout(this);
    List = new QListWidget(this);
    List->setObjectName(QStringLiteral("List"));
    // The names run downwards and go on in a further column when the height is used up.
    List->setViewMode(QListView::ListMode);
    List->setFlow(QListView::TopToBottom);
    List->setWrapping(true);
    layout->addWidget(List, 1);
    BitBtnOk = button(this, "BitBtnOk", QStringLiteral("OK"));
    BitBtnOk->setDefault(true);
    layout->addLayout(buttonRow({BitBtnOk}));
    resize(360, 300);
    connect(BitBtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(List, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    FormSaver = new TkwFormSaver(this);
    FormSaver->FormPosition = poScreenCenter;
    FormSaver->Loaded();
}
