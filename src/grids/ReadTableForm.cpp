// The "Прием файла" dialog and the entry points of the loaders built on it.

#include "grids/ReadTableForm.h"

#include "core/CheckBDEUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCodePageUtils.h"
#include "core/kwFiles.h"
#include "core/kwFormSaver.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "grids/ReadTableUnit.h"
#include "grids/kwADO.h"
#include "grids/kwBDE.h"
#include "grids/kwClientDataSetReaders.h"
#include "grids/kwCopyTable2TableForm.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/office/ExcelWorkbook.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>

namespace {

// Variant files keep the field pairing under this section as name=value lines.
// SpeedButtonGetVarClick reads them into FieldList and SpeedButtonSetVarClick writes them back, so
// both must use the same name.
const QString kRtFieldsSection = QStringLiteral("FIELDS");
// Shared by two kinds of settings: a variant holds its "filename" here, and the dialog's own
// settings file holds the last folder here under "var" plus the session name.
const QString kRtCommonSection = QStringLiteral("common");
// Pairs of caption and masks split by "|", with masks split by ";". rtDialogFilters depends on
// this layout, and rtFileDialogFilters on the import entry being the first pair.
const QString kRtFileFilter = QStringLiteral(
    "Файлы импорта (*.dbf;*.db;*.txt;*.xls;*.csv;*.xml;*.cds;*.xlsx)|*.dbf;*.db;*.txt;*.xls;*.csv;*.xml;*.cds;*.xlsx|"
    "Все файлы (*.*)|*.*");
const QString kRtMissRowsHint = QStringLiteral(
    "Excel: пропустить N строк\r\n0 - пропустить только полностью пустые строки\r\n>0 - пропустить N строк\r\n<0 - "
    "не пропускать ни одной строки, даже пустых\r\n");
const QString kRtNullFHint = QStringLiteral(
    "Данная опция позволяет считывать строки, у которых поля имеют фиксированную ширину\r\nи задействован перенос "
    "на следующую строку.\r\nЕсли включить эту опцию, то строки с пустыми полями под указанным номером\r\nбудут "
    "восприняты как перенос.");
// The gap in the text stands where the number box sits on the form. The sentence is shown in
// pieces around that box, so this whole version serves as the check box's accessible name.
const QString kRtNullFText = QStringLiteral(
    "Если поле №                   пустое, то воспринимать всю строку как перенос предыдущей строки");

// Ends a preview without a message of its own (the check that stopped it spoke already).
struct RtPreviewEnded
{
};

// kw::Exception carries its message as a QString, which is taken as it is. For other exceptions
// the bytes of what() are read as UTF-8.
QString rtErrorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// A function-local static is created on first use, so the override can be set or read during
// start-up whatever order the globals of other units are built in. An empty string means no
// override.
QString &rtIniFileOverride()
{
    static QString name;
    return name;
}

// Deletes the preview's private folder whatever happens.
class RtPreviewWorkDir
{
public:
    RtPreviewWorkDir() : path_(CreateUniqueDir(QString(), QStringLiteral("readpreview_"))) {}
    ~RtPreviewWorkDir() { QDir(path_).removeRecursively(); }
    // Copying is forbidden because two objects holding one path would each delete the folder, the
    // first while the second still needs it.
    RtPreviewWorkDir(const RtPreviewWorkDir &) = delete;
    RtPreviewWorkDir &operator=(const RtPreviewWorkDir &) = delete;
    const QString &path() const { return path_; }

private:
    QString path_;
};

// The name filters of a file dialog from "caption|masks|caption|masks".
QStringList rtDialogFilters(const QString &filter)
{
    QStringList out;
    const QStringList parts = filter.split(u'|');
    // Steps through whole pairs; the test on i + 1 drops a last caption that has no masks. The
    // caption is cut at its first "(" and the masks are put back with blanks, as Qt expects:
    // "Файлы (*.a;*.b)|*.a;*.b" becomes "Файлы (*.a *.b)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString caption = parts[i];
        const int paren = int(caption.indexOf(u'('));
        if (paren > 0)
            caption = caption.left(paren).trimmed();
        QString masks = parts[i + 1];
        masks.replace(u';', u' ');
        out << caption + QStringLiteral(" (") + masks + u')';
    }
    return out;
}

// The file box's filter in its own form, kept for the dialog.
QStringList rtFileDialogFilters()
{
    QStringList f = rtDialogFilters(kRtFileFilter);
    // A Linux file dialog tells letter case apart: upper-case masks are offered too.
    if (!f.isEmpty()) {
        QString first = f.first();
        // The masks are what lies between the first "(" and the last ")". They are repeated in
        // upper case before the closing bracket, so "Файлы (*.a *.b)" becomes "Файлы (*.a *.b *.A
        // *.B)". The other entries stay as they are.
        const int open = int(first.indexOf(u'(')), close = int(first.lastIndexOf(u')'));
        if (open > 0 && close > open) {
            const QString masks = first.mid(open + 1, close - open - 1);
            f[0] = first.left(close) + u' ' + masks.toUpper() + u')';
        }
    }
    return f;
}

bool rtIsDbfDriver(int driver)
{
    return driver == rtdDBase || driver == rtdFoxPro || driver == rtdDbfAdo || driver == rtdDbfBuiltIn;
}

// A range test: it holds as long as the Excel drivers stand together in the enumeration, from
// rtdExcel to rtdExcelCells. A driver inserted between them counts as Excel throughout this form.
bool rtIsExcelDriver(int driver) { return driver >= rtdExcel && driver <= rtdExcelCells; }

// Maps the drivers that previewTable opens through TTable. Whatever is not Paradox, dBase or
// FoxPro falls to ttASCII, which is how rtdAsciiTable gets its type.
TTableType rtLocalTableType(int driver)
{
    switch (driver) {
    case rtdParadox:
        return ttParadox;
    case rtdDBase:
        return ttDBase;
    case rtdFoxPro:
        return ttFoxPro;
    default:
        return ttASCII;
    }
}

// An index outside the list is ignored and the box keeps its choice, so a variant holding a number
// this list does not have cannot leave the box with nothing selected.
void rtSetComboIndex(QComboBox *box, int index)
{
    if (index >= 0 && index < box->count())
        box->setCurrentIndex(index);
}

QLabel *rtMakeLabel(const QString &text, QWidget *parent, QWidget *buddy = nullptr)
{
    auto *l = new QLabel(text, parent);
    if (buddy)
        l->setBuddy(buddy);
    return l;
}

}  // namespace

// ---- the window --------------------------------------------------------------------------

TReadTableForm::TReadTableForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ReadTableForm"));
    setWindowTitle(QStringLiteral("Прием файла"));
    // The table and its data source come before the widgets because the status label and the grid
    // are given raw pointers to them further down. The form owns both, and the destructor detaches
    // the widgets first.
    FTable = std::make_unique<TClientDataSet>();
    FTable->Name = QStringLiteral("Table");
    FDataSource = std::make_unique<TDataSource>(FTable.get());

    // File and variant.
    PanelTop = new QWidget(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    auto *top = new QGridLayout(PanelTop);
    top->setContentsMargins(4, 4, 4, 4);
    EditFileName = new TComboEdit(PanelTop);
    EditFileName->setObjectName(QStringLiteral("EditFileName"));
    EditFileName->setToolTip(QString());
    EditVarName = new QComboBox(PanelTop);
    EditVarName->setObjectName(QStringLiteral("EditVarName"));
    EditVarName->setEditable(true);
    // NoInsert stops Enter from adding the typed text to the list. The list has to mirror the
    // stored variants, as a name found in it is taken for one that can be loaded or deleted.
    EditVarName->setInsertPolicy(QComboBox::NoInsert);
    auto tool = [&](QToolButton *&b, const char *name, const char *text, const QString &hint) {
        b = new QToolButton(PanelTop);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromUtf8(text));
        b->setToolTip(hint);
        b->setAutoRaise(true);
    };
    tool(SpeedButtonGetVar, "SpeedButtonGetVar", "<", QStringLiteral("Восстановить вариант набора полей"));
    tool(SpeedButtonSetVar, "SpeedButtonSetVar", ">", QStringLiteral("Сохранить вариант набора полей"));
    tool(SpeedButtonDelete, "SpeedButtonDelete", "x", QStringLiteral("Удалить вариант набора данных"));
    top->addWidget(rtMakeLabel(QStringLiteral("файл"), PanelTop, EditFileName), 0, 0);
    top->addWidget(EditFileName, 0, 1, 1, 4);
    top->addWidget(rtMakeLabel(QStringLiteral("вариант"), PanelTop, EditVarName), 1, 0);
    top->addWidget(EditVarName, 1, 1);
    top->addWidget(SpeedButtonGetVar, 1, 2);
    top->addWidget(SpeedButtonSetVar, 1, 3);
    top->addWidget(SpeedButtonDelete, 1, 4);
    top->setColumnStretch(1, 1);

    // Driver and decoding.
    EditDriver = new QComboBox(PanelTop);
    EditDriver->setObjectName(QStringLiteral("EditDriver"));
    EditDriver->addItems(ReadTableDriverNames());
    EditDecode = new QComboBox(PanelTop);
    EditDecode->setObjectName(QStringLiteral("EditDecode"));
    EditDecode->addItems(ReadTableDecodeNames());
    // The starting entry is looked up by its caption, not by a fixed number, so the list may be
    // reordered. Renaming the caption in ReadTableDecodeNames without changing it here gives -1,
    // that is, no selection.
    EditDecode->setCurrentIndex(int(ReadTableDecodeNames().indexOf(QStringLiteral("Без изменений"))));
    LabelDecode = rtMakeLabel(QStringLiteral("- перекодировать текст вручную"), PanelTop, EditDecode);
    auto *driverRow = new QHBoxLayout;
    driverRow->addWidget(EditDriver, 1);
    driverRow->addWidget(rtMakeLabel(QStringLiteral("- драйвер"), PanelTop, EditDriver));
    driverRow->addSpacing(8);
    driverRow->addWidget(EditDecode, 1);
    driverRow->addWidget(LabelDecode);
    top->addLayout(driverRow, 2, 0, 1, 5);

    // "TXT".
    PanelTXT = new QGroupBox(QStringLiteral("TXT"), PanelTop);
    PanelTXT->setObjectName(QStringLiteral("PanelTXT"));
    auto *txt = new QGridLayout(PanelTXT);
    CheckTab = new QCheckBox(QStringLiteral("Табуляция"), PanelTXT);
    CheckTab->setObjectName(QStringLiteral("CheckTab"));
    EditSymb = new QComboBox(PanelTXT);
    EditSymb->setObjectName(QStringLiteral("EditSymb"));
    EditSymb->setEditable(true);
    EditSymb->setInsertPolicy(QComboBox::NoInsert);
    CheckNullF = new QCheckBox(QStringLiteral("Если поле №"), PanelTXT);
    CheckNullF->setObjectName(QStringLiteral("CheckNullF"));
    CheckNullF->setAccessibleName(kRtNullFText);
    CheckNullF->setToolTip(kRtNullFHint);
    EditNullFNum = new QSpinBox(PanelTXT);
    EditNullFNum->setObjectName(QStringLiteral("EditNullFNum"));
    EditNullFNum->setRange(0, 9999);
    EditNullFNum->setToolTip(kRtNullFHint);
    CheckNoCSVAlgoritm =
        new QCheckBox(QStringLiteral("Отключить алгоритм расшифрования кавычек, использующийся в форматах Excel"), PanelTXT);
    CheckNoCSVAlgoritm->setObjectName(QStringLiteral("CheckNoCSVAlgoritm"));
    EditNoString = new QLineEdit(PanelTXT);
    EditNoString->setObjectName(QStringLiteral("EditNoString"));
    auto *symbRow = new QHBoxLayout;
    symbRow->addWidget(rtMakeLabel(QStringLiteral("Разделитель:"), PanelTXT, CheckTab));
    symbRow->addWidget(CheckTab);
    symbRow->addWidget(rtMakeLabel(QStringLiteral("или :"), PanelTXT, EditSymb));
    symbRow->addWidget(EditSymb, 1);
    txt->addLayout(symbRow, 0, 0, 1, 2);
    auto *nullRow = new QHBoxLayout;
    nullRow->addWidget(CheckNullF);
    nullRow->addWidget(EditNullFNum);
    auto *nullRest = new QLabel(QStringLiteral("пустое, то воспринимать всю строку как перенос предыдущей строки"), PanelTXT);
    nullRest->setToolTip(kRtNullFHint);
    nullRow->addWidget(nullRest, 1);
    txt->addLayout(nullRow, 1, 0, 1, 2);
    txt->addWidget(CheckNoCSVAlgoritm, 2, 0, 1, 2);
    txt->addWidget(rtMakeLabel(QStringLiteral("Пропустить строки, содержащие строку:"), PanelTXT, EditNoString), 3, 0);
    txt->addWidget(EditNoString, 3, 1);
    top->addWidget(PanelTXT, 3, 0, 1, 5);

    // "XLS или TXT".
    PanelXLSTXT = new QGroupBox(QStringLiteral("XLS или TXT"), PanelTop);
    PanelXLSTXT->setObjectName(QStringLiteral("PanelXLSTXT"));
    auto *xt = new QGridLayout(PanelXLSTXT);
    EditMissRows = new QSpinBox(PanelXLSTXT);
    EditMissRows->setObjectName(QStringLiteral("EditMissRows"));
    // Negative values must stay possible: by the hint, 0 skips just the wholly empty rows, a
    // positive N skips N rows, and a negative number keeps even the empty ones.
    EditMissRows->setRange(-1000000, 1000000);
    EditMissRows->setToolTip(kRtMissRowsHint);
    LabelMissRows = rtMakeLabel(QStringLiteral("пропустить строк"), PanelXLSTXT, EditMissRows);
    LabelMissRows->setToolTip(kRtMissRowsHint);
    CheckNoHeader = new QCheckBox(QStringLiteral("Таблица не содержит заголовка"), PanelXLSTXT);
    CheckNoHeader->setObjectName(QStringLiteral("CheckNoHeader"));
    EditMissToString = new QLineEdit(PanelXLSTXT);
    EditMissToString->setObjectName(QStringLiteral("EditMissToString"));
    EditStopField = new QLineEdit(PanelXLSTXT);
    EditStopField->setObjectName(QStringLiteral("EditStopField"));
    auto *missRow = new QHBoxLayout;
    missRow->addWidget(EditMissRows);
    missRow->addWidget(LabelMissRows);
    missRow->addSpacing(12);
    missRow->addWidget(CheckNoHeader);
    missRow->addStretch(1);
    xt->addLayout(missRow, 0, 0, 1, 2);
    xt->addWidget(rtMakeLabel(QStringLiteral("Пропустить строки до ячейки со значением"), PanelXLSTXT, EditMissToString),
                  1, 0);
    xt->addWidget(EditMissToString, 1, 1);
    xt->addWidget(rtMakeLabel(QStringLiteral("Пустое значение данного поля считать концом таблицы:"), PanelXLSTXT,
                            EditStopField),
                  2, 0);
    xt->addWidget(EditStopField, 2, 1);
    top->addWidget(PanelXLSTXT, 4, 0, 1, 5);

    // "XLS".
    PanelXLS = new QGroupBox(QStringLiteral("XLS"), PanelTop);
    PanelXLS->setObjectName(QStringLiteral("PanelXLS"));
    auto *xls = new QHBoxLayout(PanelXLS);
    EditUseFormatCells = new QComboBox(PanelXLS);
    EditUseFormatCells->setObjectName(QStringLiteral("EditUseFormatCells"));
    // Params() casts the index of this box straight to TXLSFormatCells, and previewExcel compares
    // it with the xfc constants, so the order of the names must match the enumeration.
    EditUseFormatCells->addItems(ReadTableFormatCellsNames());
    EditUseFormatCells->setCurrentIndex(0);
    xls->addWidget(EditUseFormatCells, 1);
    xls->addWidget(rtMakeLabel(QStringLiteral("- брать ячейки отформатированными"), PanelXLS, EditUseFormatCells));
    top->addWidget(PanelXLS, 5, 0, 1, 5);

    // "DBF".
    PanelDBF = new QGroupBox(QStringLiteral("DBF"), PanelTop);
    PanelDBF->setObjectName(QStringLiteral("PanelDBF"));
    auto *dbf = new QHBoxLayout(PanelDBF);
    EditDecodeDBF = new QComboBox(PanelDBF);
    EditDecodeDBF->setObjectName(QStringLiteral("EditDecodeDBF"));
    // The index picks the header byte through ReadTableDecodeDBFByte for 1 to 4. The first entry,
    // index 0, leaves the header check out of the preview.
    EditDecodeDBF->addItems(ReadTableDecodeDBFNames());
    EditDecodeDBF->setCurrentIndex(0);
    dbf->addWidget(EditDecodeDBF, 1);
    dbf->addWidget(rtMakeLabel(QStringLiteral("- DBF: коррекция заголовка"), PanelDBF, EditDecodeDBF));
    top->addWidget(PanelDBF, 6, 0, 1, 5);

    // Buttons and status.
    BtnOpen = new QPushButton(QStringLiteral("Открыть/тестовый просмотр"), this);
    BtnOpen->setObjectName(QStringLiteral("BtnOpen"));
    // In a QDialog, Enter presses an auto-default button. With this off, Enter in one of the edit
    // fields does not start a load or close the window.
    BtnOpen->setAutoDefault(false);
    BtnOk = new QPushButton(QStringLiteral("Принять и продолжить"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setAutoDefault(false);
    StatusLabel = new TDBStatusLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setDataSet(FTable.get());
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnOpen);
    buttons->addWidget(BtnOk);
    buttons->addSpacing(12);
    buttons->addWidget(StatusLabel, 1);

    // Pages.
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // Created without a parent; addTab hands the page over to the tab widget, which then deletes
    // it. The same goes for the grid.
    stPreview = new QPlainTextEdit;
    stPreview->setObjectName(QStringLiteral("stPreview"));
    stPreview->setReadOnly(true);
    stPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    PageControl->addTab(stPreview, QStringLiteral("Предварительно"));
    Grid = new TkwDBGrid;
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setDataSource(FDataSource.get());
    PageControl->addTab(Grid, QStringLiteral("Данные"));

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->addWidget(PanelTop);
    lay->addLayout(buttons);
    lay->addWidget(PageControl, 1);

    kwFormSaver1 = new TkwFormSaver(this);
    resize(760, 640);

    // FormCreate.
    PageControl->setCurrentIndex(0);
    // The settings file name is read once, here, so SetReadTablesIniFileName affects just the
    // forms created after it is called.
    FIniFile = std::make_unique<TIniFile>(ReadTablesIniFileName());
    FillVariantList();
    BtnOpen->setEnabled(false);
    // The form is not modal yet, so this call leaves BtnOk disabled; ReadTable1 calls
    // CheckEnabledControls again after setModal.
    CheckEnabledControls();

    // The signals are connected last, so filling the boxes above cannot start a preview. This one
    // fires on each change of the text, typed or set by code, and most half-typed names simply end
    // at the isFile test.
    connect(EditFileName, &QLineEdit::textChanged, this, [this] { EditFileNameChange(psFile); });
    connect(EditFileName, &TComboEdit::buttonClicked, this, &TReadTableForm::ChooseFile);
    // A driver chosen by the user redraws the preview with psDriver, which skips the guess from
    // the file kind; otherwise the guess could undo the choice at once. FUpdating is set when code
    // changes the box.
    connect(EditDriver, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            EditFileNameChange(psDriver);
    });
    for (QComboBox *box : {EditDecode, EditUseFormatCells, EditDecodeDBF})
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            if (!FUpdating)
                EditFileNameChange(psOther);
        });
    connect(EditSymb, &QComboBox::editTextChanged, this, &TReadTableForm::EditSymbChange);
    connect(CheckTab, &QCheckBox::toggled, this, &TReadTableForm::CheckTabClick);
    // activated is sent when the user picks an entry, not when code changes the index. That is why
    // SelectVariant has to load the variant itself.
    connect(EditVarName, &QComboBox::activated, this, [this] { EditVarNameChange(); });
    connect(SpeedButtonGetVar, &QToolButton::clicked, this, &TReadTableForm::SpeedButtonGetVarClick);
    connect(SpeedButtonSetVar, &QToolButton::clicked, this, &TReadTableForm::SpeedButtonSetVarClick);
    connect(SpeedButtonDelete, &QToolButton::clicked, this, &TReadTableForm::SpeedButtonDeleteClick);
    connect(BtnOpen, &QPushButton::clicked, this, &TReadTableForm::BtnOpenClick);
    connect(BtnOk, &QPushButton::clicked, this, &TReadTableForm::BtnOkClick);
}

// FTable and FDataSource are members and go before QDialog's destructor deletes the child widgets.
// Detaching the label and the grid here keeps them from holding pointers to objects already gone.
TReadTableForm::~TReadTableForm()
{
    StatusLabel->setDataSet(nullptr);
    Grid->setDataSource(nullptr);
}

// Blanks are cut before the quotes are removed, so a path pasted in quotes with a blank after it
// still has its quotes at the ends when UnquoteStr gets it.
QString TReadTableForm::FileName() const { return UnquoteStr(EditFileName->text().trimmed()); }

QString TReadTableForm::VariantText() const { return EditVarName->currentText().trimmed(); }

// A snapshot of the controls, shared by loading and by saving a variant. The file name and the
// field pairing are not part of it; callers pass those on their own.
TReadTableParams TReadTableForm::Params() const
{
    TReadTableParams p;
    p.Driver = EditDriver->currentIndex();
    p.Decode = EditDecode->currentIndex();
    p.DecodeDBF = EditDecodeDBF->currentIndex();
    p.NoHeader = CheckNoHeader->isChecked();
    p.MissRows = EditMissRows->value();
    p.MissRowsToString = EditMissToString->text();
    p.CheckTab = CheckTab->isChecked();
    p.Delimiter = EditSymb->currentText();
    p.NoCSVAlgoritm = CheckNoCSVAlgoritm->isChecked();
    p.NullF = CheckNullF->isChecked();
    p.NullFNum = EditNullFNum->value();
    p.NoString = EditNoString->text();
    p.StopField = EditStopField->text();
    // An empty selection gives -1, which is no value of the enumeration, so it is raised to 0, the
    // first entry.
    p.UseFormatCells = TXLSFormatCells(qMax(0, EditUseFormatCells->currentIndex()));
    return p;
}

// The reverse of Params(). FUpdating keeps the combo boxes from redrawing the preview once per
// restored value; the old state is put back at the end, so the method also works inside a caller
// that has already set the flag.
void TReadTableForm::SetParams(const TReadTableParams &p)
{
    const bool was = FUpdating;
    FUpdating = true;
    rtSetComboIndex(EditDriver, p.Driver);
    rtSetComboIndex(EditDecode, p.Decode);
    rtSetComboIndex(EditDecodeDBF, p.DecodeDBF);
    CheckNoHeader->setChecked(p.NoHeader);
    EditMissRows->setValue(p.MissRows);
    EditMissToString->setText(p.MissRowsToString);
    // The delimiter and the Tab box normally change each other. Here both come from the stored
    // parameters, so the link is cut while they are set; otherwise a stored tick would wipe the
    // delimiter restored one line earlier.
    FSymbUpdating = true;
    EditSymb->setEditText(p.Delimiter);
    CheckTab->setChecked(p.CheckTab);
    FSymbUpdating = false;
    CheckNoCSVAlgoritm->setChecked(p.NoCSVAlgoritm);
    CheckNullF->setChecked(p.NullF);
    EditNullFNum->setValue(p.NullFNum);
    EditNoString->setText(p.NoString);
    EditStopField->setText(p.StopField);
    rtSetComboIndex(EditUseFormatCells, int(p.UseFormatCells));
    FUpdating = was;
}

// Changes the driver without the psDriver preview. EditFileNameChange calls this in the middle of
// its own work, and an unguarded change would enter that method a second time.
void TReadTableForm::setDriver(int Driver)
{
    const bool was = FUpdating;
    FUpdating = true;
    rtSetComboIndex(EditDriver, Driver);
    FUpdating = was;
}

void TReadTableForm::ChooseFile()
{
    QFileDialog dialog(this, QStringLiteral("Выбор файла"), FileInitialDir);
    // Qt's own dialog is used in place of the desktop's, so the captions set below are the ones
    // shown.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(rtFileDialogFilters());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Открыть"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Отмена"));
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Папка:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Имя файла:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Тип файлов:"));
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Setting the text starts the preview through textChanged. Choosing the name that is already
    // there changes nothing, so no new preview runs.
    EditFileName->setText(dialog.selectedFiles().constFirst());
}

// Derives what is visible and enabled from the driver, plus BtnOk from BtnOpen. Call it after
// changing the driver, BtnOpen or the modal state, since none of these updates the panels or BtnOk
// by itself.
void TReadTableForm::CheckEnabledControls()
{
    const int d = EditDriver->currentIndex();
    // Manual decoding is for drivers that are not Excel; showPreview leaves Excel text undecoded
    // in the same way.
    const bool decode = !rtIsExcelDriver(d);
    EditDecode->setEnabled(decode);
    LabelDecode->setEnabled(decode);
    PanelDBF->setVisible(rtIsDbfDriver(d));
    PanelXLSTXT->setVisible(d == rtdDelimitedText || rtIsExcelDriver(d));
    PanelXLS->setVisible(rtIsExcelDriver(d));
    PanelTXT->setVisible(d == rtdDelimitedText);
    // Accepting makes sense just when a caller waits for the result, so a form shown without being
    // modal can open a file but not accept it.
    BtnOk->setEnabled(BtnOpen->isEnabled() && isModal());
    // Recomputes the layout at once, so the panels hidden or shown above give up or take their
    // space now and not at the next event.
    if (PanelTop->layout())
        PanelTop->layout()->activate();
}

// Keeps the delimiter and the Tab box in step: typing ";" clears the tick, and deleting it sets
// the tick again. FSymbUpdating stops CheckTabClick from answering that change and wiping the text
// being typed.
void TReadTableForm::EditSymbChange()
{
    if (FSymbUpdating)
        return;
    FSymbUpdating = true;
    CheckTab->setChecked(EditSymb->currentText().isEmpty());
    FSymbUpdating = false;
}

void TReadTableForm::CheckTabClick()
{
    // Just ticking the box empties the delimiter. Clearing the tick leaves the text alone, so the
    // user can go on to type a delimiter.
    if (FSymbUpdating || !CheckTab->isChecked())
        return;
    FSymbUpdating = true;
    EditSymb->setEditText(QString());
    FSymbUpdating = false;
}

// ---- the preview -------------------------------------------------------------------------

void TReadTableForm::EditFileNameChange(TPreviewSource Source)
{
    // Runs the whole preview: picks the driver for a new file, sets the text defaults, reads a
    // private copy and then unlocks loading. Source tells what changed; the driver is guessed for
    // psFile alone.
    const QString name = FileName();
    if (name.isEmpty() || !QFileInfo(name).isFile()) {
        BtnOpen->setEnabled(false);
        BtnOk->setEnabled(false);
        CheckEnabledControls();
        PageControl->setCurrentIndex(0);
        return;
    }
    // Besides being where the next file dialog opens, this folder is what ReadTable1 stores for
    // the session when the dialog is accepted.
    FileInitialDir = QFileInfo(name).absolutePath();
    const int kind = GetTableFileKind(name);
    // The driver is replaced when it does not suit the file kind. A kind 1 file keeps rtdDBase if
    // that is chosen but moves from rtdExcel to rtdFoxPro; a kind 3 file keeps rtdUniversal. Kinds
    // without a branch, such as 5 and 6, leave the driver alone.
    if (Source == psFile) {
        const int d = EditDriver->currentIndex();
        if (kind == 0)
            setDriver(rtdParadox);
        else if (kind == 1 && !rtIsDbfDriver(d))
            setDriver(rtdFoxPro);
        else if (kind == 3 && d != rtdUniversal && !rtIsExcelDriver(d))
            setDriver(rtdExcel);
        else if ((kind == 2 || kind == 4) && d != rtdAsciiTable && d != rtdDelimitedText)
            setDriver(rtdDelimitedText);
    }
    CheckEnabledControls();
    // Read again because setDriver may just have changed it.
    const int driver = EditDriver->currentIndex();
    // Defaults apply just while no variant is named, so the settings a variant brought are not
    // overwritten. Kind 4 gets ";" and has the other text options it lists reset; other kinds get
    // the tab alone.
    if (driver == rtdDelimitedText && VariantText().isEmpty()) {
        FSymbUpdating = true;
        if (kind == 4) {
            CheckTab->setChecked(false);
            EditSymb->setEditText(QStringLiteral(";"));
            CheckNoHeader->setChecked(false);
            EditNoString->clear();
            EditNullFNum->setValue(0);
            CheckNullF->setChecked(false);
            CheckNoCSVAlgoritm->setChecked(false);
        } else {
            CheckTab->setChecked(true);
            EditSymb->setEditText(QString());
        }
        FSymbUpdating = false;
    }

    stPreview->clear();
    bool ended = false;
    try {
        // The readers below work on a copy in a private folder, so they do not open the user's
        // file. The folder goes at the end of this try block, after showPreview has returned and
        // its datasets are closed.
        RtPreviewWorkDir work;
        const QString copy = CopyTableFileWithCompanions(name, work.path());
        const int dbf = EditDecodeDBF->currentIndex();
        bool headerOk = true;
        // The header is also checked when the file is of kind 1 but the driver is not a DBF one,
        // for instance rtdUniversal. It must happen before showPreview, which opens the same copy.
        if (dbf >= 1 && dbf <= 4 && (rtIsDbfDriver(driver) || kind == 1)) {
            try {
                CheckDBFCP(copy, quint8(ReadTableDecodeDBFByte(dbf)), false);
            } catch (const std::exception &e) {
                CreateHintE(rtErrorText(e));
                headerOk = false;
                ended = true;
            }
        }
        if (headerOk) {
            try {
                showPreview(copy, kind, driver);
            } catch (const RtPreviewEnded &) {
                // No hint here: whoever threw RtPreviewEnded has already told the user. Other
                // errors are shown, but they do not set ended, so a file that cannot be previewed
                // may still be loaded.
                ended = true;
            } catch (const std::exception &e) {
                CreateHintE(rtErrorText(e));
            }
        }
    } catch (const std::exception &e) {
        CreateHintE(rtErrorText(e));
    }
    // After a failed header or engine check BtnOpen is not enabled here; it keeps the state it
    // had.
    if (ended)
        return;

    BtnOpen->setEnabled(true);
    const bool miss = driver == rtdAsciiTable || driver == rtdDelimitedText || rtIsExcelDriver(driver);
    EditMissRows->setEnabled(miss);
    LabelMissRows->setEnabled(miss);
    CheckNoHeader->setEnabled(miss);
    // BtnOk follows BtnOpen, so this second call is needed after BtnOpen has been enabled above.
    CheckEnabledControls();
    PageControl->setCurrentIndex(0);
}

// Chooses the reader by driver and file kind, then decodes the lines and shows them. A pair with
// no reader, such as rtdUniversal with kind 1, returns early and leaves the page empty, as the
// caller has cleared it.
void TReadTableForm::showPreview(const QString &Copy, int Kind, int Driver)
{
    QStringList lines;
    const bool cdsFile = Kind == 5 || Kind == 6;
    // This test has to come first: a kind 5 or 6 file under the text or Excel driver would
    // otherwise be read as text or as a workbook by the branches below.
    if (Driver == rtdDbfAdo || Driver == rtdDbfBuiltIn || (Driver >= rtdParadox && Driver <= rtdAsciiTable)
        || (cdsFile && (Driver == rtdUniversal || Driver == rtdDelimitedText || rtIsExcelDriver(Driver)))) {
        previewTable(Copy, Kind, Driver, lines);
    } else if (Driver == rtdDelimitedText) {
        previewText(Copy, lines);
    } else if (Driver == rtdExcel || (Driver == rtdUniversal && Kind == 3) || Driver == rtdExcelRange
               || Driver == rtdExcelCells) {
        previewExcel(Copy, Driver, lines);
    } else {
        return;
    }
    // The index is used directly as a ConversionTypes value and held within 0 to 2, so an empty
    // selection of -1 counts as 0. The order of the decode names must therefore match that type.
    const ConversionTypes decode =
        rtIsExcelDriver(Driver) ? ctNone : ConversionTypes(qBound(0, EditDecode->currentIndex(), 2));
    if (decode != ctNone)
        for (QString &l : lines)
            l = ConversionString(l, decode);
    stPreview->setPlainText(lines.join(u'\n'));
}

// Opens the copy with the dataset that fits and adds a line of field names and up to 11 records.
// The file kind is asked before the driver, so kinds 5 and 6 go through TClientDataSet whatever
// driver is set.
void TReadTableForm::previewTable(const QString &Copy, int Kind, int Driver, QStringList &Lines)
{
    std::unique_ptr<TDataSet> ds;
    if (Kind == 5 || Kind == 6) {
        auto cds = std::make_unique<TClientDataSet>();
        cds->LoadFromFile(Copy);
        ds = std::move(cds);
    } else if (Driver == rtdDbfAdo) {
        auto ado = std::make_unique<TADOTable>();
        SetDbfAdoTable(ado.get(), Copy);
        ado->ReadOnly = true;
        ado->Open();
        ds = std::move(ado);
    } else if (Driver == rtdDbfBuiltIn) {
        auto t = std::make_unique<TDbf>();
        t->TableName = Copy;
        t->ReadOnly = true;
        t->Open();
        ds = std::move(t);
    } else {
        // The local-table engine: its check runs first; when it fails the preview ends.
        if (!CheckBDE(true, true, QString()))
            throw RtPreviewEnded();
        auto t = std::make_unique<TTable>();
        t->TableName = Copy;
        t->TableType = rtLocalTableType(Driver);
        t->ReadOnly = true;
        t->Open();
        ds = std::move(t);
    }
    QString head;
    for (int i = 0; i < ds->FieldCount(); ++i)
        head += QStringLiteral("  ") + ds->Fields(i)->FieldName();
    Lines << head;
    int n = 0;
    // n runs from 0 to 10, so a table of 50 records gives 11 lines under the header and an empty
    // one gives the header alone.
    for (ds->First(); !ds->Eof() && n < 11; ds->Next(), ++n) {
        QString line;
        for (int i = 0; i < ds->FieldCount(); ++i) {
            // Caught per field, so one bad value does not cost the whole record. Its two blanks
            // are left out as well: values 1, unreadable and 3 give "  1  3", and the later values
            // move left.
            try {
                const QString v = ds->Fields(i)->AsString();
                line += QStringLiteral("  ") + v;
            } catch (const std::exception &) {
                // a value that cannot be read is left out
            }
        }
        Lines << line;
    }
}

void TReadTableForm::previewText(const QString &Copy, QStringList &Lines)
{
    // The lines for the page come from LoadTextLines, while the delimiters are collected from the
    // raw bytes below, because splitting into lines would lose the line-break characters.
    const QStringList all = LoadTextLines(Copy);
    Lines = all.mid(0, 10);
    // The delimiters offered: every character of the preview that is neither a blank nor
    // a letter or digit, in order of first appearance, the line breaks of the file among
    // them.
    QFile f(Copy);
    QString raw;
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray bytes;
        int breaks = 0;
        // Reads up to and including the tenth line feed. A file with fewer is read to its end, and
        // one without line feeds is read whole.
        while (!f.atEnd() && breaks < 10) {
            char c;
            if (!f.getChar(&c))
                break;
            bytes.append(c);
            if (c == '\n')
                ++breaks;
        }
        raw = QString::fromLatin1(bytes);
        // Non-ASCII bytes are letters of the file's code page: only ASCII marks are offered.
    }
    QString seen;
    // If the file could not be opened or is empty, the lines already loaded are searched instead.
    const QString text = raw.isEmpty() ? Lines.join(u'\n') : raw;
    for (const QChar ch : text) {
        // Example: "id;name,qty;x" followed by CR LF offers ";", ",", CR and LF in that order; the
        // second ";" is already in seen.
        if (ch.unicode() > 127 || ch == u' ' || IsAlphaDigit(ch) || seen.contains(ch))
            continue;
        seen += ch;
    }
    // clear() wipes the typed delimiter, and the first item added to an empty box becomes the
    // current one. The text is therefore kept and put back, and FSymbUpdating stops these steps
    // from changing the Tab box.
    const QString current = EditSymb->currentText();
    FSymbUpdating = true;
    EditSymb->clear();
    for (const QChar ch : seen)
        EditSymb->addItem(QString(ch));
    EditSymb->setCurrentIndex(-1);
    EditSymb->setEditText(current);
    FSymbUpdating = false;
}

// Shows the top of the active sheet. Rows and columns count from 1, and the number of rows and the
// choice between formatted and stored values depend on the driver, to be kept in mind when
// changing either branch.
void TReadTableForm::previewExcel(const QString &Copy, int Driver, QStringList &Lines)
{
    const std::unique_ptr<kw::office::ExcelWorkbook> book = kw::office::OpenExcelWorkbook(Copy);
    const kw::office::ExcelSheet sheet = book->readSheet(book->activeSheet());
    const int cells = EditUseFormatCells->currentIndex();
    const int cols = sheet.columnCount();
    if (Driver == rtdExcelRange || Driver == rtdExcelCells) {
        // Counts the rows after the first, at most 20. A sheet of 5 rows gives 4 and shows rows 1
        // to 5; one of 100 rows gives 20 and shows 1 to 21; an empty one gives -1 and the loop
        // does not run.
        const int more = qMin(sheet.rowCount() - 1, 20);
        // The default entry means different things here: rtdExcelCells shows formatted text for
        // it, while rtdExcelRange shows stored values unless xfcFormat is chosen.
        const bool shown = (Driver == rtdExcelRange && cells == xfcFormat)
                           || (Driver == rtdExcelCells && (cells == xfcDefault || cells == xfcFormat));
        for (int r = 1; r <= more + 1; ++r) {
            QString line;
            for (int c = 1; c <= cols; ++c)
                line += QStringLiteral("  ") + (shown ? sheet.shownText(r, c) : AsString(sheet.storedValue(r, c)));
            Lines << line;
        }
        return;
    }
    // For the other drivers at most 20 rows are shown, the first one included, and the text is
    // formatted unless xfcNoFormat is chosen.
    const int rows = qMin(sheet.rowCount(), 20);
    for (int r = 1; r <= rows; ++r) {
        QString line;
        for (int c = 1; c <= cols; ++c) {
            if (cells == xfcNoFormat)
                line += u' ' + AsString(sheet.storedValue(r, c));
            else
                line += QStringLiteral("  ") + sheet.shownText(r, c);
        }
        Lines << line;
    }
}

// ---- loading -----------------------------------------------------------------------------

void TReadTableForm::BtnOpenClick()
{
    // Loads the chosen file itself, not the preview's copy, into FTable with the present settings.
    // An error is shown and goes no further, so the window stays open and another setting can be
    // tried.
    try {
        const TReadTableParams p = Params();
        ReadTableFromParams(FTable.get(), EditFileName->text(), QString(), idFieldName, DopFieldName, p);
        if (FTable->Active()) {
            FTable->First();
            PageControl->setCurrentIndex(1);
        }
    } catch (const std::exception &e) {
        CreateHintE(rtErrorText(e), QStringLiteral("Ошибка"), 20);
    }
}

void TReadTableForm::BtnOkClick()
{
    // A table that is already open is accepted as it stands. Otherwise the file is loaded first,
    // and if that leaves the table closed the dialog stays open behind the error hint.
    if (!FTable->Active())
        BtnOpenClick();
    if (FTable->Active())
        accept();
}

// ---- variants ----------------------------------------------------------------------------

void TReadTableForm::FillVariantList()
{
    // Rebuilds the list from the stored variants and keeps the typed text, which clear() would
    // wipe. Nothing ends up selected, even when the text equals an entry.
    const bool was = FUpdating;
    FUpdating = true;
    const QString text = EditVarName->currentText();
    QStringList items;
    ListTab2TabVariants(items);
    EditVarName->clear();
    EditVarName->addItems(items);
    EditVarName->setCurrentIndex(-1);
    EditVarName->setEditText(text);
    FUpdating = was;
}

// Selects a listed variant and loads its settings. Blanks around the name are ignored, but letter
// case counts, as findText compares exactly by default. True means that the name was found, not
// that its settings could be read.
bool TReadTableForm::SelectVariant(const QString &Name)
{
    const int idx = Name.trimmed().isEmpty() ? -1 : EditVarName->findText(Name.trimmed());
    if (idx < 0)
        return false;
    const bool was = FUpdating;
    FUpdating = true;
    EditVarName->setCurrentIndex(idx);
    FUpdating = was;
    SpeedButtonGetVarClick();
    return true;
}

void TReadTableForm::EditVarNameChange()
{
    if (FUpdating)
        return;
    // A name not in the list is left alone: it may be one the user is about to save.
    if (EditVarName->findText(VariantText()) >= 0)
        SpeedButtonGetVarClick();
}

void TReadTableForm::SpeedButtonGetVarClick()
{
    const QString name = VariantText();
    if (name.isEmpty()) {
        CreateHintW(QStringLiteral("Не указан вариант загрузки"));
        return;
    }
    TMemIniFile ini;
    if (!LoadTab2TabVariantIni(name, ini))
        return;
    // Starts from the current values of the controls, which ReadTableParamsFromIni then updates
    // from the variant, before the result goes back to the window in one step.
    TReadTableParams p = Params();
    ReadTableParamsFromIni(ini, p);
    SetParams(p);
    const QString stored = ini.ReadString(kRtCommonSection, QStringLiteral("filename"), QString()).trimmed();
    if (!stored.isEmpty()) {
        QString path = UnquoteStr(stored);
        // A stored path may use backslashes, which Qt on Linux does not take as separators:
        // without this, path() of "C:\data\in.dbf" would give "." and not "C:/data". Just the
        // folder is taken over; the file name box is not changed.
        path.replace(u'\\', u'/');
        FileInitialDir = QFileInfo(path).path();
    }
    // Kept so that saving under another name carries the field pairing along; see
    // SpeedButtonSetVarClick.
    FieldList = ini.ReadSectionValues(kRtFieldsSection);
    CheckEnabledControls();
}

void TReadTableForm::SpeedButtonSetVarClick()
{
    QString name = VariantText();
    if (name.isEmpty())
        return;
    TTab2TabPlace place;
    // The typed name may carry a place suffix. It is split off, the place is confirmed by the user
    // and the suffix is built anew, so the name cannot end up with two. Cancelling the question
    // writes nothing.
    const QString bare = SplitTab2TabVariantName(name, &place);
    if (!AskTab2TabPlace(place))
        return;
    name = bare + Tab2TabSuffix(place);
    QString listed;
    try {
        TMemIniFile ini;
        // The variant's present contents are loaded first, so entries that this method does not
        // write survive the save. The result is not tested, since a new name has nothing to load.
        LoadTab2TabVariantIni(name, ini);
        WriteTableParamsToIni(ini, Params(), EditFileName->text().trimmed());
        // The pairing of the fields: the one this window restored, else the file's own.
        if (!FieldList.isEmpty()) {
            // The section is emptied first; otherwise pairs absent from FieldList would stay
            // beside the new ones.
            ini.EraseSection(kRtFieldsSection);
            for (const QString &line : FieldList) {
                // Splits at the first "=", so "A=B=C" is stored as key A with value "B=C". A line
                // without "=" or with nothing before it is skipped.
                const int eq = int(line.indexOf(u'='));
                if (eq > 0)
                    ini.WriteString(kRtFieldsSection, line.left(eq), line.mid(eq + 1));
            }
        }
        SaveTab2TabVariantIni(name, ini);
        // The name to select is built from the file name really used, which may differ from the
        // typed one. completeBaseName drops just the last extension, so "a.b.ini" gives "a.b".
        // place is passed by pointer, so the suffix is made after the call.
        QString file = Tab2TabVariantFileName(name, &place);
        file.replace(u'\\', u'/');
        listed = QFileInfo(file).completeBaseName() + Tab2TabSuffix(place);
    } catch (const std::exception &e) {
        CreateHintW(QStringLiteral("Вариант не сохранен: ") + rtErrorText(e));
        return;
    }
    FillVariantList();
    // Selecting also loads the variant again, so the window shows what was stored. If the rebuilt
    // list lacks the name, it is at least left in the box.
    if (!SelectVariant(listed))
        EditVarName->setEditText(listed);
    CreateHint(QStringLiteral("Вариант сохранен"));
}

void TReadTableForm::SpeedButtonDeleteClick()
{
    // The typed text has to match an entry, so a name that is not in the list is answered with the
    // hint and nothing is deleted.
    const int idx = VariantText().isEmpty() ? -1 : EditVarName->findText(VariantText());
    if (idx < 0) {
        CreateHint(QStringLiteral("Не указан вариант, который требуется удалить"));
        return;
    }
    DeleteTab2TabVariant(EditVarName->itemText(idx));
    // The entry is taken out of the box directly and the text cleared. The other controls keep the
    // settings they had from the variant.
    const bool was = FUpdating;
    FUpdating = true;
    EditVarName->removeItem(idx);
    EditVarName->setCurrentIndex(-1);
    EditVarName->setEditText(QString());
    FUpdating = was;
}

// ---- entry points ------------------------------------------------------------------------

QString ReadTablesIniFileName()
{
    const QString &own = rtIniFileOverride();
    // The file name is added without a separator, so SettingsFolder() has to end with one.
    return own.isEmpty() ? SettingsFolder() + QStringLiteral("readtables.ini") : own;
}

// An empty name goes back to the default file in the settings folder.
void SetReadTablesIniFileName(const QString &FileName) { rtIniFileOverride() = FileName; }

// Runs the dialog and hands over what it loaded. On false neither pCDS nor StoredVariantName has
// been changed. pCDS may be null, which runs the dialog without passing the rows on.
bool ReadTable1(TClientDataSet *pCDS, const QString &pFileName, const QString &pIDFieldName,
                const QString &pDopFieldName, const QString &SessionVarName, QString &StoredVariantName)
{
    TReadTableForm form;
    const QString key = QStringLiteral("var") + SessionVarName;
    // The folder may be replaced twice below, first by that of the file given and then by the one
    // stored in the variant; the last one set is where the file dialog opens.
    form.FileInitialDir = form.IniFile()->ReadString(kRtCommonSection, key, QString());
    // The file is set before the variant on purpose. Setting it guesses a driver and text defaults
    // from the file kind; done the other way round, the guess could replace the variant's driver.
    if (!pFileName.isEmpty())
        form.EditFileName->setText(pFileName);
    if (!StoredVariantName.isEmpty()) {
        // Put into the box first, so a name that is no longer in the list still stays visible and
        // is returned to the caller.
        form.EditVarName->setEditText(StoredVariantName);
        form.SelectVariant(StoredVariantName);
    }
    form.idFieldName = pIDFieldName;
    form.DopFieldName = pDopFieldName;
    // Must precede CheckEnabledControls, which keeps BtnOk disabled in a form that is not modal.
    form.setModal(true);
    form.CheckEnabledControls();
    if (kw::widgets::execModal(&form) != QDialog::Accepted || !form.Table()->Active())
        return false;
    StoredVariantName = form.EditVarName->currentText();
    try {
        form.IniFile()->WriteString(kRtCommonSection, key, form.FileInitialDir);
    } catch (const std::exception &) {
        // the folder is a convenience: a settings file that cannot be written loses nothing
    }
    // The form owns its table and destroys it on return, so the rows have to be copied out here.
    if (pCDS)
        CopyClientDataSet(form.Table(), pCDS);
    return true;
}

bool ReadTable(TClientDataSet *pCDS, const QString &pFileName, const QString &pIDFieldName,
               const QString &pDopFieldName, const QString &SessionVarName, const QString &StoredVariantName)
{
    // ReadTable1 writes the variant chosen in the dialog back to its argument. The local copy
    // takes that result, so callers of this overload do not learn of it.
    QString variant = StoredVariantName;
    return ReadTable1(pCDS, pFileName, pIDFieldName, pDopFieldName, SessionVarName, variant);
}

bool ReadTableToBDETable(const QString &Folder, const QString &FileName, const QString &IDFieldName,
                         const QString &DopFieldName, const QString &SessionVarName, QString &StoredVariantName,
                         QString &TableName)
{
    // Cleared at the start, so after a cancelled dialog the caller does not find an old name here.
    TableName.clear();
    TClientDataSet cds;
    if (!ReadTable1(&cds, FileName, IDFieldName, DopFieldName, SessionVarName, StoredVariantName))
        return false;
    // A blank folder means the temporary one. The folder is created before a unique name is sought
    // in it, and the new table is then written there under that name.
    const QString folder = Folder.trimmed().isEmpty() ? GetTempDir() : Folder;
    QDir().mkpath(folder);
    const QString name = GetUniqueBDETableName(folder);
    TTable table;
    table.DatabaseName = folder;
    table.TableName = name;
    CopyClientDataSetToTable(&table, &cds);
    TableName = table.FileName();
    return true;
}
