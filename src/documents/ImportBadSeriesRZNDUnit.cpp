/*
 * Fetches a sheet of rejected drug series from the web service or a local XLS, lets the user
 * correct it in a grid, and stores it in the tables lab_letters and badseria. A load splits the
 * sheet into rows of CDS; CheckExistingRecords then looks up stored records with the same letter,
 * name and series, collects them in CDSBottom and writes the first match's ID to ID_CURRENT.
 * SaveData uses ID_CURRENT to choose between update and insert, so matching has to come before
 * saving. CDS is kept in a state file between windows, and the same form runs unattended, never
 * shown, through ImportBadseriesFromRZND.
 */
#include "documents/ImportBadSeriesRZNDUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFiles.h"
#include "core/kwHTTPSend.h"
#include "core/kwMath.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "core/kwWaitUnit1.h"
#include "core/kwWebEncode.h"
#include "documents/BadSeriesUnit.h"
#include "grids/kwClientDataSetReaders.h"
#include "grids/kwDB.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/NullableDateEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using kw::Variant;

namespace {

const QString kFormSection = QStringLiteral("TImportBadSeriesRZNDForm");
const QString kParamsSection = QStringLiteral("TImportBSParamsForm");
const QString kConfirmSection = QStringLiteral("TConfirmImportBSForm");
const QString kDefaultServiceURL = QStringLiteral("https://roszdravnadzor.gov.ru");
// Cell backgrounds in workingCellParams: kCream for rows flagged Dublicate, kSilver for a cell
// whose empty value would make SaveData skip the row.
constexpr TColor kCream = 15793151;
constexpr TColor kSilver = 12632256;

// CheckExistingRecords binds the parameters by position: 0 is name_letter, 1 is name, 2 is seria.
// The comparison is exact, which is why the series is normalized and the ® sign removed while the
// sheet is loaded.
const char *const kMatchSQL =
    "select a.*,b.name as name_letter, b.date_doc as date_letter,b.organ_type from badseria a join lab_letters b "
    "on a.id_lab_letters = b.id  where b.name= :name_letter and a.name = :name  and a.seria = :seria";

// The date comes from TDM::Today when that hook is set and from the local clock otherwise; the
// time part is dropped in both cases.
TDateTime today()
{
    return TDM::Today ? TDM::Today().datePart() : TDateTime::now().datePart();
}

// A zero date stands for "no date" throughout this unit: blank dialog fields, letters without a
// date and search limits that are not set.
bool isZeroDate(TDateTime d)
{
    return double(d) == 0;
}

QString dateText(TDateTime d)
{
    return d.toQDate().toString(QStringLiteral("dd.MM.yyyy"));
}

QString exceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Settings of the program INI; a missing INI leaves the defaults.
QString readString(const QString &section, const QString &key, const QString &def)
{
    try {
        return AppIniFile()->ReadString(section, key, def);
    } catch (const std::exception &) {
        return def;
    }
}

// The working grid's fields, in order.
struct FieldSpec
{
    const char *name;
    TFieldType type;
    // Length of a string field; the other types in the tables below pass 0.
    int size;
};
// openStateFile requires each of these fields in the saved file, so adding or renaming one makes
// it set existing state files aside and start with an empty table.
const FieldSpec kWorkingFields[] = {
    {"name", ftString, 255},          {"form", ftString, 255},         {"name_producer", ftString, 255},
    {"name_country", ftString, 100},  {"seria", ftString, 100},        {"name_letter", ftString, 100},
    {"date_letter", ftDate, 0},       {"param", ftString, 1000},       {"name_post", ftString, 255},
    {"name_upak", ftString, 255},     {"organ_type", ftSmallint, 0},   {"organ_name", ftString, 100},
    {"Seria_Original", ftString, 255}, {"ID_CURRENT", ftLargeint, 0},  {"Dublicate", ftSmallint, 0},
    {"name_original", ftString, 255},
};
// Except for organ_name, the values are copied from the result of kMatchSQL by field name.
// organ_name is worked out from organ_type in CheckExistingRecords.
const FieldSpec kMatchFields[] = {
    {"ID", ftLargeint, 0},           {"name", ftString, 255},         {"form", ftString, 255},
    {"name_producer", ftString, 255}, {"name_country", ftString, 100}, {"seria", ftString, 100},
    {"name_letter", ftString, 100},  {"date_letter", ftDate, 0},       {"param", ftString, 1000},
    {"name_post", ftString, 255},    {"name_upak", ftString, 255},     {"organ_type", ftSmallint, 0},
    {"organ_name", ftString, 100},
};

// Rebuilds the dataset empty from a field table. Old definitions and field objects are cleared
// first, so the function can run again on a dataset already in use; TField pointers taken earlier
// must not be kept across the call. With LogChanges off, edits are not collected in a change log.
template <size_t N>
void defineFields(TClientDataSet *ds, const FieldSpec (&specs)[N])
{
    ds->Close();
    ds->FieldDefs.Clear();
    ds->ClearFields();
    for (const FieldSpec &f : specs)
        ds->FieldDefs.Add(QString::fromLatin1(f.name), f.type, f.size);
    ds->CreateDataSet();
    ds->LogChanges = false;
}

QString str(TDataSet *ds, const char *name)
{
    return ds->FieldByName(QString::fromLatin1(name)).AsString();
}

// Null reads as 0, so callers can test ID_CURRENT, organ_type or Dublicate against 0 without a
// separate null check.
qint64 int64Of(TDataSet *ds, const char *name)
{
    const TField &f = ds->FieldByName(QString::fromLatin1(name));
    return f.IsNull() ? 0 : f.AsLargeInt();
}

// The URL form of a query value. Characters that would end the value or start
// another key ("&", "#", a literal "+") are percent-encoded too, so a typed
// name cannot change the query.
QString queryValue(const QString &value)
{
    // Ordinary characters gather in run and go through URLString together; the three special ones
    // are written by hand from their code. For "A&B" the parts are "A", "%26" and "B"; "#" becomes
    // "%23" and "+" becomes "%2B".
    QString out, run;
    for (const QChar c : value) {
        if (c == u'&' || c == u'#' || c == u'+') {
            out += URLString(run);
            run.clear();
            out += QLatin1Char('%') + QString::number(c.unicode(), 16).toUpper();
        } else {
            run += c;
        }
    }
    return out + URLString(run);
}

// An empty or null query result becomes 0, which SaveData takes as "no such letter".
qint64 idOf(const Variant &v)
{
    return v.isEmptyOrNull() ? 0 : v.toInt64();
}

// The comparison is case-sensitive and the patterns are in capitals, so the text has to be
// upper-cased by the caller, as workingCellParams does. The same holds for containsAny.
bool startsWithAny(const QString &s, std::initializer_list<const char16_t *> leads)
{
    for (const char16_t *l : leads)
        if (s.startsWith(QString::fromUtf16(l)))
            return true;
    return false;
}

bool containsAny(const QString &s, std::initializer_list<const char16_t *> parts)
{
    for (const char16_t *p : parts)
        if (s.contains(QString::fromUtf16(p)))
            return true;
    return false;
}

}  // namespace

// ---- Cells of the sheet ------------------------------------------------------------------

TBSLetterCell ParseBSLetterCell(const QString &Cell)
{
    // Splits a cell such as "№ 12-34/20 от 05.03.2020" into Number "12-34/20" and the date
    // 05.03.2020. Leading spaces and "№" signs are skipped in any mix. The first " от " in lower
    // case with a space on each side is the divider; without it the rest of the cell is the number
    // and the date stays unset.
    QString s = Cell;
    qsizetype lead = 0;
    while (lead < s.size() && (s.at(lead).isSpace() || s.at(lead) == u'№'))
        ++lead;
    s = s.mid(lead);
    TBSLetterCell r;
    const QString from = QStringLiteral(" от ");
    const qsizetype at = s.indexOf(from);
    if (at < 0) {
        r.Number = s;
        return r;
    }
    r.Number = s.left(at).trimmed();
    const QString date = s.mid(at + from.size()).trimmed();
    // An empty date is passed as the fallback value, and LoadFromFile writes date_letter only when
    // the date is not zero.
    if (!date.isEmpty())
        r.Date = StrToDateProtected(date, TDateTime());
    return r;
}

// Reduces one piece of the series cell to the bare series, because kMatchSQL compares it exactly.
// The text is upper-cased first so that the patterns need one spelling: "ан.123 от 01.02.2020"
// becomes "АН.123 ОТ 01.02.2020", then "123 ОТ 01.02.2020", then "123".
QString NormalizeBSSeria(const QString &Piece)
{
    QString s = Piece.trimmed().toUpper();
    // At most one prefix is removed. The number given to mid is the prefix's length in characters,
    // so the two have to change together.
    if (s.startsWith(QStringLiteral("АН.")))
        s = s.mid(3).trimmed();
    else if (s.startsWith(QStringLiteral("АН №")))
        s = s.mid(4).trimmed();
    else if (s.startsWith(QStringLiteral("АНАЛИЗ")))
        s = s.mid(6).trimmed();
    // Each marker found cuts off itself and the text after it. The cuts follow one another, so a
    // later marker is searched for in what the earlier ones left.
    for (const char16_t *cut : {u" ОТ ", u" ИЗГ.", u" ИЗГ ", u"ДАТА ИЗГОТОВЛЕНИЯ "}) {
        const qsizetype at = s.indexOf(QString::fromUtf16(cut));
        if (at >= 0)
            s = s.left(at).trimmed();
    }
    // This comes last because removing a prefix can bring the sign to the front: "АНАЛИЗ №12"
    // becomes "№12" and then "12".
    if (s.startsWith(u'№'))
        s = s.mid(1).trimmed();
    return s;
}

// A setting that is blank after trimming falls back to the default address. Trailing slashes are
// cut because GetURLString appends a path that begins with one.
QString BadSeriesServiceURL()
{
    QString url = readString(kFormSection, QStringLiteral("ServiceURL"), kDefaultServiceURL).trimmed();
    if (url.isEmpty())
        url = kDefaultServiceURL;
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

// The setting is read anew for each download and handed to the HTTP object as its CAFile.
QString BadSeriesServiceCAFile()
{
    return readString(kFormSection, QStringLiteral("CAFile"), QString()).trimmed();
}

// Creates the download folder if needed and returns it with a trailing slash, ready for a file
// name to be appended. Any failure throws, so LoadDataFromRZDN stops before it sends a request.
QString BadSeriesDownloadFolder()
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = cache + QStringLiteral("/kavit-whs/badseries");
    if (!QDir().mkpath(folder))
        throw kw::Exception(QStringLiteral("Не удалось создать папку ") + folder);
    // The folder must be ours and private: a link or someone else's folder in
    // its place is refused.
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // lstat describes the link itself rather than its target, so a symbolic link fails the
    // directory test even when it points to a folder of the same user.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw kw::Exception(QStringLiteral("Папка загрузок ") + folder + QStringLiteral(" не принадлежит пользователю"));
    // The rights are changed only when they differ: a folder with mode 0755 is narrowed to 0700,
    // one already at 0700 is left alone. Ownership is tested first, so chmod is tried only on the
    // user's own folder.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        throw kw::Exception(QStringLiteral("Не удалось закрыть доступ к папке ") + folder + QStringLiteral(": ") +
                            QString::fromLocal8Bit(std::strerror(errno)));
    return folder + QLatin1Char('/');
}

// ---- The parameters dialog ---------------------------------------------------------------

TImportBSParamsForm::TImportBSParamsForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("ImportBSParamsForm"));
    setWindowTitle(QStringLiteral("Введите параметры поиска:"));
    auto *form = new QFormLayout(this);
    EditLetter = new QLineEdit(this);
    EditLetter->setObjectName(QStringLiteral("EditLetter"));
    EditDateFrom = new TNullableDateEdit(this);
    EditDateFrom->setObjectName(QStringLiteral("EditDateFrom"));
    EditDateTo = new TNullableDateEdit(this);
    EditDateTo->setObjectName(QStringLiteral("EditDateTo"));
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    EditSeria = new QLineEdit(this);
    EditSeria->setObjectName(QStringLiteral("EditSeria"));
    EditProducer = new QLineEdit(this);
    EditProducer->setObjectName(QStringLiteral("EditProducer"));
    EditCountry = new QLineEdit(this);
    EditCountry->setObjectName(QStringLiteral("EditCountry"));
    form->addRow(QStringLiteral("Письмо:"), EditLetter);
    auto *period = new QHBoxLayout;
    period->addWidget(EditDateFrom);
    period->addWidget(new QLabel(QStringLiteral("по:"), this));
    period->addWidget(EditDateTo);
    form->addRow(QStringLiteral("Период с:"), period);
    form->addRow(QStringLiteral("Наименование:"), EditName);
    form->addRow(QStringLiteral("Серия:"), EditSeria);
    form->addRow(QStringLiteral("Производитель:"), EditProducer);
    form->addRow(QStringLiteral("Страна:"), EditCountry);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    form->addRow(buttons);
    connect(BtnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // The start date is remembered between dialogs, with zero standing for a blank field. An
    // unreadable setting leaves the field blank rather than preventing the dialog from opening.
    try {
        const TDateTime from = AppIniFile()->ReadDate(kParamsSection, QStringLiteral("EditDateFrom"), TDateTime());
        EditDateFrom->SetDate(isZeroDate(from) ? QDate() : from.toQDate());
    } catch (const std::exception &) {
        EditDateFrom->Clear();
    }
    // The end date is not remembered, so a search runs without an upper limit unless one is typed.
    EditDateTo->Clear();
}

TImportBSParamsForm::~TImportBSParamsForm()
{
    // The date is stored however the dialog was closed, Cancel included. The catch keeps a failed
    // write from leaving the destructor as an exception.
    try {
        const QDate d = EditDateFrom->Date();
        AppIniFile()->WriteDate(kParamsSection, QStringLiteral("EditDateFrom"),
                                    d.isValid() ? TDateTime::fromQDate(d) : TDateTime());
    } catch (const std::exception &) {
        // The next dialog starts without the remembered date.
    }
}

// ---- The confirmation dialog -------------------------------------------------------------

TConfirmImportBSForm::TConfirmImportBSForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("ConfirmImportBSForm"));
    setWindowTitle(QStringLiteral("Импорт данных в реестр забракованных серий"));
    auto *root = new QVBoxLayout(this);
    root->addWidget(new QLabel(QStringLiteral("Орган по-умолчанию (где пропущено):"), this));
    EditOrganType = new QComboBox(this);
    EditOrganType->setObjectName(QStringLiteral("EditOrganType"));
    // The blank first item puts organ types 1 to 4 at the combo's indexes 1 to 4. AcceptExecute
    // relies on this and passes currentIndex as the organ type, with 0 meaning none chosen.
    EditOrganType->addItem(QString());
    for (int t = 1; t <= 4; ++t)
        EditOrganType->addItem(OrganTypeName(t));
    root->addWidget(EditOrganType);
    CheckOnlyNew = new QCheckBox(QStringLiteral("Принимать только новые позиции"), this);
    CheckOnlyNew->setObjectName(QStringLiteral("CheckOnlyNew"));
    CheckCanUse = new QCheckBox(QStringLiteral("Письма готовы к отправке"), this);
    CheckCanUse->setObjectName(QStringLiteral("CheckCanUse"));
    root->addWidget(CheckOnlyNew);
    root->addWidget(CheckCanUse);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    root->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // These defaults hold when the INI can't be read. If a read fails part way, the values already
    // read are kept.
    int organ = 0;
    bool onlyNew = true, canUse = true;
    try {
        organ = AppIniFile()->ReadInteger(kConfirmSection, QStringLiteral("editorgantype"), 0);
        onlyNew = AppIniFile()->ReadBool(kConfirmSection, QStringLiteral("checkonlynew"), true);
        canUse = AppIniFile()->ReadBool(kConfirmSection, QStringLiteral("checkcanuse"), true);
    } catch (const std::exception &) {
        // Defaults.
    }
    // The stored index is checked against the five items, so a value such as 7 or -1 selects the
    // blank item.
    EditOrganType->setCurrentIndex(organ >= 0 && organ < EditOrganType->count() ? organ : 0);
    CheckOnlyNew->setChecked(onlyNew);
    CheckCanUse->setChecked(canUse);
}

TConfirmImportBSForm::~TConfirmImportBSForm()
{
    // The choices are stored on Cancel as well as on Ok, and a failed write must not escape the
    // destructor.
    try {
        AppIniFile()->WriteInteger(kConfirmSection, QStringLiteral("editorgantype"), EditOrganType->currentIndex());
        AppIniFile()->WriteBool(kConfirmSection, QStringLiteral("checkonlynew"), CheckOnlyNew->isChecked());
        AppIniFile()->WriteBool(kConfirmSection, QStringLiteral("checkcanuse"), CheckCanUse->isChecked());
    } catch (const std::exception &) {
        // Not remembered.
    }
}

// ---- The window --------------------------------------------------------------------------

QString TImportBadSeriesRZNDForm::StateFileName()
{
    return SettingsFolder() + QStringLiteral("import_bs5.cds");
}

TImportBadSeriesRZNDForm::TImportBadSeriesRZNDForm(QWidget *Parent) : QWidget(Parent, Qt::Window)
{
    setObjectName(QStringLiteral("ImportBadSeriesRZNDForm"));
    setWindowTitle(QStringLiteral("Импорт файла с сайта Росздравнадзора"));
    // Closing the window destroys it, so a pointer from ShowImportBadSeriesForm is not valid after
    // that.
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(1000, 640);

    // Each action belongs to the form and carries an object name; the handler is connected with
    // the form as context, so it cannot run after the form is gone.
    auto makeAction = [this](const char *name, const QString &caption, auto handler) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    ActionImportSite = makeAction("ActionImportSite", QStringLiteral("Импорт с сайта"), [this] { ImportFromSiteExecute(); });
    ActionImportFile =
        makeAction("ActionImportFile", QStringLiteral("Импорт из файла XLS"), [this] { ImportFromFileExecute(); });
    ActionAccept = makeAction("ActionAccept", QStringLiteral("Принять данные в нашу базу"), [this] { AcceptExecute(); });
    ActionCheck = makeAction("ActionCheck", QStringLiteral("Перепроверить соответствия с нашей базой"),
                             [this] { CheckExistingRecords(); });
    ActionDuplicate =
        makeAction("ActionDuplicate", QStringLiteral("Продублировать строку"), [this] { DuplicateRowExecute(); });
    ActionDeleteRow = makeAction("ActionDeleteRow", QStringLiteral("Удалить строку"), [this] { DeleteRowExecute(); });
    ActionFillColumn = makeAction("ActionFillColumn", QStringLiteral("Продублировать значение параметра во все строки"),
                                  [this] { FillColumnExecute(); });
    ActionDeleteRegistry = makeAction("ActionDeleteRegistry", QStringLiteral("Удалить запись из реестра цен "),
                                      [this] { DeleteFromRegistryExecute(); });

    auto *root = new QVBoxLayout(this);
    auto *tools = new QHBoxLayout;
    ImportMenu = new QMenu(this);
    ImportMenu->setObjectName(QStringLiteral("ImportMenu"));
    ImportMenu->addAction(ActionImportSite);
    ImportMenu->addAction(ActionImportFile);
    BtnImport = new QToolButton(this);
    BtnImport->setObjectName(QStringLiteral("BtnImport"));
    BtnImport->setText(QStringLiteral("Импорт из файла"));
    BtnImport->setMenu(ImportMenu);
    BtnImport->setPopupMode(QToolButton::MenuButtonPopup);
    BtnImport->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The main part of the button repeats the kind of import used last, while the arrow opens the
    // menu with both.
    connect(BtnImport, &QToolButton::clicked, this, [this] {
        (LoadFromSiteDefault ? ActionImportSite : ActionImportFile)->trigger();
    });
    BtnAccept = new QToolButton(this);
    BtnAccept->setObjectName(QStringLiteral("BtnAccept"));
    BtnAccept->setDefaultAction(ActionAccept);
    BtnCheck = new QToolButton(this);
    BtnCheck->setObjectName(QStringLiteral("BtnCheck"));
    BtnCheck->setDefaultAction(ActionCheck);
    tools->addWidget(BtnImport);
    tools->addWidget(BtnAccept);
    tools->addWidget(BtnCheck);
    tools->addStretch(1);
    root->addLayout(tools);

    // The datasets and sources are plain objects without a Qt parent; the destructor deletes them
    // by hand.
    CDS = new TClientDataSet;
    CDS->Name = QStringLiteral("CDS");
    CDSBottom = new TClientDataSet;
    CDSBottom->Name = QStringLiteral("CDSBottom");
    DS = new TDataSource(CDS);
    DSBottom = new TDataSource(CDSBottom);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Grid = new TkwDBGrid(Splitter);
    Grid->setObjectName(QStringLiteral("Grid"));
    const std::pair<const char *, const char *> topColumns[] = {
        {"name", "Наименование"},
        {"form", "Упаковка"},
        {"name_producer", "Производитель"},
        {"name_country", "Страна"},
        {"seria", "Серия"},
        {"name_letter", "Письмо"},
        {"date_letter", "Дата письма"},
        {"param", "Тип / статус"},
        {"organ_name", "Орган"},
        {"name_post", "Поставщик"},
        {"name_upak", "Упаковщик"},
        {"Seria_Original", "Серия (как в файле)"},
        {"name_original", "Наименование (как в файле)"},
    };
    for (const auto &[field, title] : topColumns) {
        TkwColumn *c = Grid->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = QString::fromUtf8(title);
        c->Width = 120;
        // The organ column offers the four known names, but other text can still be typed;
        // BeforePost below deals with that.
        if (c->FieldName == u"organ_name")
            for (int t = 1; t <= 4; ++t)
                c->PickList << OrganTypeName(t);
        // These two columns hold the sheet's own text, against which workingCellParams compares or
        // marks the corrected values.
        if (c->FieldName == u"Seria_Original" || c->FieldName == u"name_original")
            c->ReadOnly = true;
    }
    Grid->setDataSource(DS);
    // The colour passes through an unsigned copy because workingCellParams takes it in that form;
    // it starts with the grid's own background, which stays if no rule applies.
    Grid->OnGetCellParams = [this](QObject *, TField *Field, TkwFont &AFont, TColor &Background, bool) {
        unsigned bg = unsigned(Background);
        workingCellParams(Field, AFont, bg);
        Background = TColor(bg);
    };
    GridMenu = new QMenu(this);
    GridMenu->setObjectName(QStringLiteral("GridMenu"));
    GridMenu->addAction(ActionDuplicate);
    GridMenu->addAction(ActionDeleteRow);
    GridMenu->addAction(ActionFillColumn);
    Grid->setPopupMenu(GridMenu);

    PanelBottom = new QWidget(Splitter);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    auto *bottom = new QVBoxLayout(PanelBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(new QLabel(QStringLiteral("Соответствия в нашей базе:"), PanelBottom));
    GridBottom = new TkwDBGrid(PanelBottom);
    GridBottom->setObjectName(QStringLiteral("GridBottom"));
    GridBottom->ReadOnly = true;
    const std::pair<const char *, const char *> bottomColumns[] = {
        {"name", "Наименование"},       {"form", "Упаковка"},       {"name_producer", "Производитель"},
        {"name_country", "Страна"},     {"seria", "Серия"},         {"name_letter", "Письмо"},
        {"date_letter", "Дата письма"}, {"param", "Тип / статус"},  {"organ_name", "Орган"},
        {"name_post", "Поставщик"},     {"name_upak", "Упаковщик"}, {"ID", "Код записи"},
    };
    for (const auto &[field, title] : bottomColumns) {
        TkwColumn *c = GridBottom->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = QString::fromUtf8(title);
        c->Width = 120;
    }
    GridBottom->setDataSource(DSBottom);
    GridBottomMenu = new QMenu(this);
    GridBottomMenu->setObjectName(QStringLiteral("GridBottomMenu"));
    GridBottomMenu->addAction(ActionDeleteRegistry);
    GridBottom->setPopupMenu(GridBottomMenu);
    bottom->addWidget(GridBottom, 1);
    root->addWidget(Splitter, 1);

    // CDSBottom needs its structure before the first check, since CheckExistingRecords empties it
    // and appends rows without creating it. CDS gets its structure in openStateFile.
    defineFields(CDSBottom, kMatchFields);
    CDSBottom->AddIndex(QStringLiteral("ByID"), QStringLiteral("ID"));

    // The organ name is remembered when an edit starts so that BeforePost can tell whether the
    // user changed it. A new row starts from an empty name, so any name given to it counts as a
    // change.
    CDS->BeforeEdit = [this](TDataSet &ds) { FOrganNameBefore = ds.FieldByName(QStringLiteral("organ_name")).AsString(); };
    CDS->BeforeInsert = [this](TDataSet &) { FOrganNameBefore.clear(); };
    CDS->BeforePost = [this](TDataSet &ds) {
        // A typed organ name sets the organ; a name outside the list clears it,
        // so the default organ applies when the row is stored.
        if (ds.ControlsDisabled())
            return;
        TField &name = ds.FieldByName(QStringLiteral("organ_name"));
        if (name.AsString() == FOrganNameBefore)
            return;
        const int organ = OrganTypeByName(name.AsString().trimmed());
        ds.FieldByName(QStringLiteral("organ_type")).setAsInteger(organ > 0 ? organ : 0);
    };
    // The two grids follow each other: moving in one looks up the related row in the other. The
    // FSyncing guard in both methods stops the echo.
    CDS->AfterScroll = [this](TDataSet &) { syncTopToBottom(); };
    CDSBottom->AfterScroll = [this](TDataSet &) { syncBottomToTop(); };

    // Settings of the window.
    int panelHeight = -1;
    try {
        panelHeight = AppIniFile()->ReadInteger(kFormSection, QStringLiteral("splitter"), -1);
        OpenDialogFileName = AppIniFile()->ReadString(kFormSection, QStringLiteral("opendialog"), QString());
        LoadFromSiteDefault = AppIniFile()->ReadBool(kFormSection, QStringLiteral("loadtype"), true);
    } catch (const std::exception &) {
        // Defaults.
    }
    // Both heights come from the saved panel height or from 200. With the window's 640 and nothing
    // saved, the split is 440 above and 200 below.
    Splitter->setSizes({height() - (panelHeight > 0 ? panelHeight : 200), panelHeight > 0 ? panelHeight : 200});
    updateImportButton();

    // Rows kept from the last window are matched again, because the database may have changed
    // since. An error here, a missing connection included, is shown as a hint and the window still
    // opens.
    try {
        openStateFile();
        if (CDS->Active() && CDS->RecordCount() > 0)
            CheckExistingRecords();
    } catch (const std::exception &e) {
        CreateHintE(exceptionText(e), QStringLiteral("Ошибка открытия формы"));
    }
}

// The table is saved while CDS still exists. Only then are the grids detached and the objects
// deleted.
TImportBadSeriesRZNDForm::~TImportBadSeriesRZNDForm()
{
    try {
        AppIniFile()->WriteInteger(kFormSection, QStringLiteral("splitter"), PanelBottom->height());
        AppIniFile()->WriteString(kFormSection, QStringLiteral("opendialog"), OpenDialogFileName);
        AppIniFile()->WriteBool(kFormSection, QStringLiteral("loadtype"), LoadFromSiteDefault);
    } catch (const std::exception &) {
        // Not remembered.
    }
    saveStateFile();
    // The grids are child widgets and are destroyed later, by the base class, so they must let go
    // of the sources before these are deleted. The sources go before the datasets they point to.
    Grid->setDataSource(nullptr);
    GridBottom->setDataSource(nullptr);
    delete FCheckQuery;
    delete DS;
    delete DSBottom;
    delete CDS;
    delete CDSBottom;
}

// The table is saved at the moment of closing; FStateSaved makes the second call, from the
// destructor, do nothing.
void TImportBadSeriesRZNDForm::closeEvent(QCloseEvent *event)
{
    saveStateFile();
    QWidget::closeEvent(event);
}

// Keeps the tooltip and the menu's default item in step with LoadFromSiteDefault, so call it after
// each change of that flag.
void TImportBadSeriesRZNDForm::updateImportButton()
{
    BtnImport->setToolTip(LoadFromSiteDefault ? ActionImportSite->text() : ActionImportFile->text());
    ImportMenu->setDefaultAction(LoadFromSiteDefault ? ActionImportSite : ActionImportFile);
}

// In an unattended run the form is never shown, so the wait windows get no parent instead of a
// hidden one.
QWidget *TImportBadSeriesRZNDForm::waitParent()
{
    return isVisible() ? this : nullptr;
}

void TImportBadSeriesRZNDForm::createWorkingDataSet()
{
    defineFields(CDS, kWorkingFields);
}

// Leaves CDS open in every case that it handles: with the saved rows, or empty when the file is
// missing or unreadable. In the unreadable case it also throws, after the empty table is ready,
// and the constructor shows the message.
void TImportBadSeriesRZNDForm::openStateFile()
{
    const QString file = StateFileName();
    if (!QFileInfo::exists(file)) {
        createWorkingDataSet();
        return;
    }
    try {
        CDS->LoadFromFile(file);
        // A file can load well and still lack a field the code reads by name, so the structure is
        // checked here, where the file can be set aside.
        for (const FieldSpec &f : kWorkingFields)
            if (!CDS->FindField(QString::fromLatin1(f.name)))
                throw kw::Exception(QStringLiteral("В файле нет поля ") + QString::fromLatin1(f.name));
        CDS->LogChanges = false;
        CDS->First();
    } catch (const std::exception &e) {
        // The unreadable file is kept aside for a look, and the window starts empty.
        const QString kept = file + QStringLiteral(".bad");
        // QFile::rename does not overwrite, so an older ".bad" file has to be removed first; one
        // such copy is kept at a time.
        QFile::remove(kept);
        QFile::rename(file, kept);
        createWorkingDataSet();
        throw kw::Exception(QStringLiteral("Не удалось прочитать файл ") + file + QStringLiteral(" (сохранен как ") +
                            kept + QStringLiteral("): ") + exceptionText(e));
    }
}

// Writes the table once in the life of the window. Errors end in a hint, because the destructor
// calls this too and must not throw.
void TImportBadSeriesRZNDForm::saveStateFile()
{
    if (FStateSaved || !CDS || !CDS->Active())
        return;
    // The flag is set before the work, so a failed save is not tried a second time by the
    // destructor.
    FStateSaved = true;
    try {
        // A row still being edited is posted first; otherwise its changes would be missing from
        // the file.
        if (CDS->State() == dsEdit || CDS->State() == dsInsert)
            CDS->CheckBrowseMode();
        ForceSettingsFolder();
        // Written whole or not at all: an interrupted write keeps the last file.
        TSaveFile out(StateFileName());
        if (!out.open(QIODevice::WriteOnly))
            throw kw::Exception(out.errorString());
        CDS->SaveToStream(out, dfXMLUTF8);
        if (!out.commit())
            throw kw::Exception(out.errorString());
    } catch (const std::exception &e) {
        CreateHintE(exceptionText(e), QStringLiteral("Не удалось сохранить таблицу импорта"));
    }
}

// Builds the search address from the filled criteria only. A start date of 01.03.2024 alone gives
// the query "&let_from=01.03.2024&xls=1". Typed texts pass through queryValue; dates consist of
// digits and dots and are added as they are.
QString TImportBadSeriesRZNDForm::GetURLString(const QString &Letter, const QString &Seria, TDateTime DateFrom,
                                               TDateTime DateTo, const QString &Name, const QString &Producer,
                                               const QString &Country) const
{
    QString url = BadSeriesServiceURL() + QStringLiteral("/services/lssearch?");
    // With no criterion at all, today becomes the end date, so the query carries at least one
    // limit. DateTo is a copy, so the caller's value does not change.
    if (Letter.isEmpty() && isZeroDate(DateFrom) && isZeroDate(DateTo) && Name.isEmpty() && Seria.isEmpty() &&
        Country.isEmpty() && Producer.isEmpty())
        DateTo = today();
    if (!Letter.isEmpty())
        url += QStringLiteral("&let_num=") + queryValue(Letter);
    if (!isZeroDate(DateFrom))
        url += QStringLiteral("&let_from=") + dateText(DateFrom);
    if (!isZeroDate(DateTo))
        url += QStringLiteral("&let_to=") + dateText(DateTo);
    if (!Seria.isEmpty())
        url += QStringLiteral("&series=") + queryValue(Seria);
    if (!Name.isEmpty())
        url += QStringLiteral("&tn=") + queryValue(Name);
    if (!Producer.isEmpty())
        url += QStringLiteral("&tn=") + queryValue(Producer);
    if (!Country.isEmpty())
        url += QStringLiteral("&tn=") + queryValue(Country);
    return url + QStringLiteral("&xls=1");
}

// Downloads a sheet and loads it into the grid. A failed download throws, but a failure to read
// the sheet is kept in FLastReadError and shown as a hint. A caller that goes on to save therefore
// has to look at LastReadError, as ImportBadseriesFromRZND does.
void TImportBadSeriesRZNDForm::LoadDataFromRZDN(const QString &URL)
{
    // The host name is only for the wait window's caption.
    const QString host = QUrl(BadSeriesServiceURL()).host();
    TMyWait wait(QStringLiteral("Идет чтение данных с сайта ") + host, nullptr, waitParent(), true);
    wait.SHOW();
    // An empty URL asks for letters of the last 30 days, from today minus 30 and without an end
    // date.
    const QString url = URL.isEmpty()
                            ? GetURLString(QString(), QString(), TDateTime(today() - 30), TDateTime(), QString(), QString(), QString())
                            : URL;
    // The scheme is tested before the file is created and the request is sent, so a refused
    // address leaves nothing behind.
    if (!url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        throw kw::Exception(QStringLiteral("Не могу получить данные с ресурса ") + url +
                            QStringLiteral(": разрешены только адреса https://"));
    // A new file of our own in the private folder: never one that exists.
    const QString file = CreateUniqueFile1(BadSeriesDownloadFolder(), QStringLiteral("badseries_import"),
                                           QStringLiteral("xls"), ntRandomNumber);
    bool ok = false;
    QString failure;
    {
        // The request object lives in its own block, so it is gone before its result file is
        // removed or read. The wait window is given to it for the duration of the transfer.
        TkwHTTPSend http;
        http.ResultFileName = file;
        http.SetWaitForm(&wait);
        http.Timeout = 60000;
        http.ConnectionTimeout = 60000;
        http.CanRedirect = true;
        http.CAFile = BadSeriesServiceCAFile();
        http.MaxBodySize = kBadSeriesMaxDownload;
        ok = http.HTTPMethod(QStringLiteral("GET"), url);
        // An error page of the service is no sheet.
        if (ok && (http.ResultCode() < 200 || http.ResultCode() > 299))
            ok = false;
        // A connection that failed gets the import's own message; the program's
        // refusals (a stop, an answer over the cap, a refused redirect) say what happened.
        if (!ok && http.Outcome() != kw::inet::HttpOutcome::Failed)
            failure = http.MethodResultText();
    }
    // Whatever was received is deleted, so a failed download leaves no partial file in the folder.
    if (!ok) {
        QFile::remove(file);
        throw kw::Exception(failure.isEmpty() ? QStringLiteral("Не могу получить данные с ресурса ") + url : failure);
    }
    // LoadFromFile shows wait windows of its own, so this one is hidden first.
    wait.HIDE();
    FLastDownloadFile = file;
    // Cleared for each download, so an error from an earlier sheet is not taken for one of this
    // sheet.
    FLastReadError.clear();
    try {
        LoadFromFile(file);
    } catch (const std::exception &e) {
        FLastReadError = exceptionText(e);
        CreateHintE(FLastReadError, QStringLiteral("Ошибка при чтении файла"));
    }
    // The downloaded file is kept after reading, also when the sheet could not be read, and the
    // user is told where it is.
    CreateHint(QStringLiteral("Импортированный файл сохранен в ") + file);
}

// Replaces the grid's rows with those of an XLS sheet, one row per series, then matches them with
// the database. Size, reading and columns are checked before CDS is emptied. A missing file ends
// in a hint, while other problems throw.
void TImportBadSeriesRZNDForm::LoadFromFile(const QString &FileName)
{
    if (!QFileInfo::exists(FileName)) {
        CreateHintE(QStringLiteral("Файл ") + FileName + QStringLiteral(" не найден!"));
        return;
    }
    // The cap on downloads applies to files picked by hand as well.
    const qint64 size = QFileInfo(FileName).size();
    if (size > kBadSeriesMaxDownload)
        throw kw::Exception(QStringLiteral("Файл ") + FileName + QStringLiteral(" больше допустимого размера (%1 МБ)")
                                                                   .arg(kBadSeriesMaxDownload / (1024 * 1024)));
    // The sheet is read whole into a temporary dataset. The TField pointers below belong to it and
    // are good only until this method returns.
    TClientDataSet sheet;
    if (!ReadXLS(&sheet, FileName, false, true, 0, false, QString(), QString(), true, nullptr, false))
        throw kw::Exception(QStringLiteral("Чтение файла остановлено пользователем"));

    // The columns are found before the grid is touched: a sheet without them
    // leaves the rows of the grid as they were.
    auto column = [&sheet](const QString &title) -> TField * {
        // Titles go through ValidFieldName because the sheet's fields are looked up by that form
        // of the column title.
        TField *f = sheet.FindField(ValidFieldName(title));
        if (!f)
            throw kw::Exception(QStringLiteral("В файле нет колонки \"") + title + QStringLiteral("\""));
        return f;
    };
    // The name column may carry either of two titles. Only the second goes through column(), so
    // the error for a sheet with neither names the long title.
    TField *fName = sheet.FindField(ValidFieldName(QStringLiteral("ТН")));
    if (!fName)
        fName = column(QStringLiteral("Торговое наименование"));
    TField *fForm = column(QStringLiteral("Упаковка"));
    TField *fProducer = column(QStringLiteral("Производитель"));
    TField *fCountry = column(QStringLiteral("Страна"));
    TField *fSeria = column(QStringLiteral("Серия"));
    TField *fLetter = column(QStringLiteral("Информационное письмо"));
    TField *fType = column(QStringLiteral("Тип"));
    TField *fStatus = column(QStringLiteral("Статус ЛС"));

    // Becomes true once copying starts and false again if the user stops it; it decides whether
    // matching runs at the end.
    bool complete = false;
    {
        TMyWait wait(QStringLiteral("Идет копирование данных"), nullptr, waitParent(), true);
        wait.SHOW();
        wait.SetProgressBounds(0, qMax(1, sheet.RecordCount()));
        wait.ShowProgress();
        // Besides sparing the grids, this silences the dataset handlers: BeforePost and both sync
        // methods return at once while controls are disabled.
        CDS->DisableControls();
        CDSBottom->DisableControls();
        try {
            if (!CDS->Active())
                createWorkingDataSet();
            CDS->EmptyDataSet();
            CDSBottom->EmptyDataSet();
            sheet.First();
            complete = true;
            while (!sheet.Eof()) {
                const QString seriaCell = fSeria->AsString();
                QStringList pieces;
                StringToList(seriaCell, pieces, QStringLiteral(","));
                // A row without a series still gives one row in the grid. Its empty cell is shown
                // in kSilver for the user to fill, and SaveData skips it until then.
                if (pieces.isEmpty())
                    pieces << QString();
                const QString original = fName->AsString();
                const TBSLetterCell letter = ParseBSLetterCell(fLetter->AsString());
                const QString type = fType->AsString();
                const QString status = fStatus->AsString();
                // With type "A" and status "B" the text is "A / B"; without a status it is just
                // "A".
                const QString param = status.isEmpty() ? type : type + QStringLiteral(" / ") + status;
                // The cell "A1, B2" gives two rows, with series "A1" and "B2". Both keep the whole
                // cell in Seria_Original, are flagged Dublicate and share the other values of the
                // sheet row.
                for (const QString &piece : pieces) {
                    CDS->Append();
                    CDS->FieldByName(QStringLiteral("name_original")).setAsString(original);
                    // The ® sign is dropped from the working name, while name_original keeps it.
                    // workingCellParams shows the two names in red when they differ.
                    CDS->FieldByName(QStringLiteral("name")).setAsString(QString(original).remove(u'®'));
                    CDS->FieldByName(QStringLiteral("form")).setAsString(fForm->AsString());
                    CDS->FieldByName(QStringLiteral("name_producer")).setAsString(fProducer->AsString());
                    CDS->FieldByName(QStringLiteral("name_country")).setAsString(fCountry->AsString());
                    CDS->FieldByName(QStringLiteral("name_letter")).setAsString(letter.Number);
                    if (!isZeroDate(letter.Date))
                        CDS->FieldByName(QStringLiteral("date_letter")).setAsDateTime(letter.Date);
                    CDS->FieldByName(QStringLiteral("param")).setAsString(param);
                    CDS->FieldByName(QStringLiteral("seria")).setAsString(NormalizeBSSeria(piece));
                    CDS->FieldByName(QStringLiteral("Seria_Original")).setAsString(seriaCell);
                    if (pieces.size() > 1)
                        CDS->FieldByName(QStringLiteral("Dublicate")).setAsInteger(1);
                    CDS->Post();
                }
                sheet.Next();
                wait.IncProgress();
                // A stop takes effect after a whole sheet row, so its series are never split. The
                // rows copied so far stay in the grid.
                if (wait.CheckStop()) {
                    complete = false;
                    break;
                }
            }
        } catch (...) {
            // A row that failed half-way is dropped before the controls are enabled again, so the
            // grid does not come back with an unfinished insert.
            if (CDS->State() == dsInsert)
                CDS->Cancel();
            CDSBottom->EnableControls();
            CDS->EnableControls();
            CDS->First();
            throw;
        }
        CDSBottom->EnableControls();
        CDS->EnableControls();
        // Runs after the controls are enabled, so the move to the first row reaches the grid and
        // the sync handler.
        CDS->First();
    }
    // The copying wait window has closed with its block; matching opens its own.
    if (complete)
        CheckExistingRecords();
}

// Rebuilds CDSBottom from the database and refreshes ID_CURRENT in each row it visits. It runs
// after a load, after a save, at opening when there are rows, and on the user's request after
// corrections. The position in CDS is restored on success and on failure.
void TImportBadSeriesRZNDForm::CheckExistingRecords()
{
    if (!CDS->Active()) {
        CreateHintW(QStringLiteral("Таблица не открыта"));
        return;
    }
    if (!DM || !DM->DB)
        throw kw::Exception(QStringLiteral("Нет подключения к базе данных"));
    // A pending edit is posted first, while controls are still enabled, so that BeforePost can
    // turn a typed organ name into its type.
    if (CDS->State() == dsEdit || CDS->State() == dsInsert)
        CDS->CheckBrowseMode();
    CDS->DisableControls();
    CDSBottom->DisableControls();
    const int current = CDS->RecNo();
    try {
        TMyWait wait(QStringLiteral("Идет поиск соответствующих данных в нашей базе"), nullptr, waitParent(), true);
        wait.SetProgressBounds(0, qMax(1, CDS->RecordCount()));
        wait.ShowProgress();
        wait.SHOW();
        CDSBottom->EmptyDataSet();
        // The query object is made on first use and reused until the form is destroyed. The
        // database and transaction are set again on each call, so it follows DM if they were
        // replaced.
        if (!FCheckQuery) {
            FCheckQuery = new kw::fb::Query(DM->DB, DM->trRead);
            FCheckQuery->setSQL(QString::fromLatin1(kMatchSQL));
            FCheckQuery->setStartTransaction(true);
        }
        FCheckQuery->setDatabase(DM->DB);
        FCheckQuery->setTransaction(DM->trRead);
        FCheckQuery->prepare();
        // The column index is looked up after prepare and once for the whole run rather than for
        // each record.
        const int cId = FCheckQuery->fieldIndex(QStringLiteral("ID"));
        CDS->First();
        while (!CDS->Eof()) {
            FCheckQuery->setParam(0, Variant(str(CDS, "name_letter")));
            FCheckQuery->setParam(1, Variant(str(CDS, "name")));
            FCheckQuery->setParam(2, Variant(str(CDS, "seria")));
            FCheckQuery->execQuery();
            qint64 first = 0;
            bool found = false;
            while (!FCheckQuery->eof()) {
                const qint64 id = FCheckQuery->asInt64(cId);
                if (!found) {
                    // When several records match, the first one returned becomes ID_CURRENT, and
                    // the others are still listed in the lower grid.
                    first = id;
                    found = true;
                }
                // Two grid rows can match the same record, for instance after a row was
                // duplicated. The lookup by ID keeps that record from being listed twice.
                if (!CDSBottom->Locate(QStringLiteral("ID"), Variant(id))) {
                    CDSBottom->Append();
                    for (const FieldSpec &f : kMatchFields) {
                        const QString name = QString::fromLatin1(f.name);
                        if (name == u"organ_name")
                            continue;
                        // Null columns are left untouched, so they stay null in the lower table as
                        // well.
                        const int at = FCheckQuery->fieldIndex(name);
                        if (at >= 0 && !FCheckQuery->isNull(at))
                            CDSBottom->FieldByName(name).setAsVariant(FCheckQuery->value(at));
                    }
                    const TField &organ = CDSBottom->FieldByName(QStringLiteral("organ_type"));
                    CDSBottom->FieldByName(QStringLiteral("organ_name"))
                        .setAsString(organ.IsNull() ? QString() : OrganTypeName(organ.AsInteger()));
                    CDSBottom->Post();
                }
                FCheckQuery->next();
            }
            FCheckQuery->close();
            // The row is edited only when the value really changes: a new or different match is
            // written, a match that no longer exists is cleared. Clearing matters because SaveData
            // would otherwise update a record instead of inserting one.
            TField &idCurrent = CDS->FieldByName(QStringLiteral("ID_CURRENT"));
            if (found && (idCurrent.IsNull() || idCurrent.AsLargeInt() != first)) {
                CDS->Edit();
                idCurrent.setAsLargeInt(first);
                CDS->Post();
            } else if (!found && !idCurrent.IsNull()) {
                CDS->Edit();
                idCurrent.Clear();
                CDS->Post();
            }
            CDS->Next();
            wait.IncProgress();
            if (wait.CheckStop())
                break;
        }
    } catch (...) {
        if (FCheckQuery)
            FCheckQuery->close();
        // The range test covers an empty table, which has no record to return to.
        if (current > 0 && current <= CDS->RecordCount())
            CDS->setRecNo(current);
        CDSBottom->EnableControls();
        CDS->EnableControls();
        throw;
    }
    if (current > 0 && current <= CDS->RecordCount())
        CDS->setRecNo(current);
    CDSBottom->EnableControls();
    CDS->EnableControls();
    // The moves above happened with controls disabled, so the sync handlers did nothing; the lower
    // grid is brought to the current row's record here.
    syncTopToBottom();
}

// Stores the grid in the database, adding letters that are not there yet. OrganType and CanUse are
// used only for such new letters; an existing letter is found by name and left as it is. Errors
// are held back until the work done is committed, the grid matched again and the totals shown.
void TImportBadSeriesRZNDForm::SaveData(bool CheckOnlyNew, int OrganType, bool CanUse)
{
    if (!CDS->Active()) {
        CreateHintW(QStringLiteral("Таблица не открыта"));
        return;
    }
    if (!DM || !DM->trWrite)
        throw kw::Exception(QStringLiteral("Нет подключения к базе данных"));
    if (CDS->State() == dsEdit || CDS->State() == dsInsert)
        CDS->CheckBrowseMode();
    int lettersAdded = 0, rowsAdded = 0, rowsChanged = 0, rowsSkipped = 0;
    TFIBTransaction *tr = DM->trWrite;
    CDS->DisableControls();
    std::exception_ptr failure;
    {
        TMyWait wait(QStringLiteral("Идет сохранение данных"), nullptr, waitParent(), true);
        wait.SetProgressBounds(0, qMax(1, CDS->RecordCount()));
        wait.ShowProgress();
        wait.SHOW();
        try {
            if (!tr->inTransaction())
                tr->start();
            const TDateTime now = today();
            int row = 0;
            CDS->First();
            while (!CDS->Eof()) {
                ++row;
                // Work is committed in batches: row 100 first commits rows 1 to 99 and then opens
                // the next batch, row 200 commits 100 to 199. Batches committed earlier stay
                // stored if a later row fails.
                if (row % 100 == 0) {
                    tr->commit();
                    tr->start();
                }
                const QString letterName = str(CDS, "name_letter");
                const TField &dateField = CDS->FieldByName(QStringLiteral("date_letter"));
                const TDateTime letterDate = dateField.IsNull() ? TDateTime() : dateField.AsDateTime();
                const QString name = str(CDS, "name");
                const QString seria = str(CDS, "seria");
                const qint64 current = int64Of(CDS, "ID_CURRENT");
                // Letter number, letter date, name and series are required; a row without one of
                // them is counted as skipped. With CheckOnlyNew, rows that already have a match
                // are skipped too, so existing records are not changed.
                if (letterName.isEmpty() || isZeroDate(letterDate) || name.isEmpty() || seria.isEmpty() ||
                    (current != 0 && CheckOnlyNew)) {
                    ++rowsSkipped;
                } else {
                    // The lookup runs in the writing transaction, so a letter inserted for an
                    // earlier row is found before it is committed. Ten rows of one new letter add
                    // it once.
                    qint64 letterId = idOf(FIBQueryValue(
                        QStringLiteral("select id from lab_letters where name = :name"), {Variant(letterName)}, tr));
                    if (letterId == 0) {
                        // An organ outside the list counts as none, so the default applies.
                        int rowOrgan = int(int64Of(CDS, "organ_type"));
                        if (rowOrgan < 0)
                            rowOrgan = 0;
                        // The row's own organ comes first, then the default from the dialog, then
                        // 1. A row without an organ and a default of 4 gives 4; with no default
                        // either, it gives 1.
                        const int organ = Coalesce_Integer({rowOrgan, OrganType > 0 ? OrganType : 0, 1});
                        letterId = idOf(FIBQueryValue(QStringLiteral("insert into lab_letters (name,date_doc,date_reg,"
                                                                     "organ_type,can_use) values (:name,:date_doc,"
                                                                     ":date_reg,:organ_type,:can_use) returning (ID)"),
                                                      {Variant(letterName), Variant(letterDate), Variant(now),
                                                       Variant(organ), Variant(CanUse ? 1 : 0)},
                                                      tr));
                        if (letterId == 0)
                            throw kw::Exception(QStringLiteral("Письмо ") + letterName +
                                                QStringLiteral(" не получило кода при записи"));
                        ++lettersAdded;
                    }
                    // Parameters are matched by position, so this order has to follow the
                    // placeholders of both statements below. The name and series are known to be
                    // filled here; the optional texts go through AsVarNull_String.
                    const TParamValues values = {
                        Variant(letterId),
                        Variant(name),
                        AsVarNull_String(str(CDS, "form")),
                        AsVarNull_String(str(CDS, "name_producer")),
                        AsVarNull_String(str(CDS, "name_country")),
                        Variant(seria),
                        AsVarNull_String(str(CDS, "name_upak")),
                        AsVarNull_String(str(CDS, "name_post")),
                        AsVarNull_String(str(CDS, "param")),
                    };
                    // A matched row updates its record, with the ID added last for the "where"
                    // part; an unmatched row becomes a new record.
                    if (current != 0) {
                        TParamValues withId = values;
                        withId << Variant(current);
                        FibExecSQLOnTransaction(
                            QStringLiteral("update badseria set id_lab_letters=:id_lab_letter,name=:name,form=:form,"
                                           "name_producer=:name_producer,name_country=:name_country,seria=:seria,"
                                           "name_upak=:name_upak,name_post=:name_post,param=:param  where id = :id"),
                            withId, tr);
                        ++rowsChanged;
                    } else {
                        FibExecSQLOnTransaction(
                            QStringLiteral("insert into badseria (id_lab_letters,name,form,name_producer,"
                                           "name_country,seria,name_upak,name_post,param)  values ( :id_lab_letters,"
                                           ":name,:form,:name_producer,:name_country,:seria,:name_upak,:name_post,"
                                           ":param)"),
                            values, tr);
                        ++rowsAdded;
                    }
                }
                CDS->Next();
                wait.IncProgress();
                if (wait.CheckStop())
                    break;
            }
        } catch (...) {
            // The exception is stored, not passed on, so that the commit, the enabling of controls
            // and the new check still run.
            failure = std::current_exception();
        }
    }
    // This runs after a normal end, a stop and a failure alike, so the rows handled before a stop
    // or an error are kept. The first error wins: one from the commit is recorded only if none
    // came before.
    try {
        if (tr->inTransaction())
            tr->commit();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    CDS->EnableControls();
    // Has to follow the commit, since matching reads through another transaction, trRead. Added
    // rows can then get their ID_CURRENT, so a second save updates them instead of inserting them
    // again.
    try {
        CheckExistingRecords();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // The totals are shown even when an error is about to be passed on, since part of the rows may
    // have been stored.
    CreateHint(QStringLiteral("Писем добавлено: ") + QString::number(lettersAdded) + QStringLiteral(",\r") +
                   QStringLiteral("Строк добавлено: ") + QString::number(rowsAdded) + QStringLiteral(", изменено: ") +
                   QString::number(rowsChanged) + QStringLiteral("\r") + QStringLiteral("Пропущено: ") +
                   QString::number(rowsSkipped),
               QStringLiteral("Импорт данных"), 180);
    if (failure)
        std::rethrow_exception(failure);
}

// Moves the lower grid to the record in the current row's ID_CURRENT; a row without a match leaves
// the lower grid where it is.
void TImportBadSeriesRZNDForm::syncTopToBottom()
{
    if (FSyncing || CDS->ControlsDisabled() || CDSBottom->ControlsDisabled() || !CDS->Active() ||
        !CDSBottom->Active() || CDS->IsEmpty())
        return;
    const TField &id = CDS->FieldByName(QStringLiteral("ID_CURRENT"));
    if (id.IsNull())
        return;
    // Locate moves the other dataset, whose AfterScroll would call back. Without the guard,
    // choosing the second of two rows that share ID 15 would move the lower grid to 15 and then
    // throw the upper one back to the first row with 15. The counter has to be lowered on the
    // error path too, or syncing would stay off.
    ++FSyncing;
    try {
        CDSBottom->Locate(QStringLiteral("ID"), Variant(id.AsLargeInt()));
    } catch (...) {
        --FSyncing;
        throw;
    }
    --FSyncing;
}

// The reverse of syncTopToBottom: goes to the first upper row whose ID_CURRENT is the selected
// record's ID.
void TImportBadSeriesRZNDForm::syncBottomToTop()
{
    if (FSyncing || CDS->ControlsDisabled() || CDSBottom->ControlsDisabled() || !CDS->Active() ||
        !CDSBottom->Active() || CDSBottom->IsEmpty())
        return;
    const qint64 id = int64Of(CDSBottom, "ID");
    ++FSyncing;
    try {
        CDS->Locate(QStringLiteral("ID_CURRENT"), Variant(id));
    } catch (...) {
        --FSyncing;
        throw;
    }
    --FSyncing;
}

// Marks a cell of the upper grid by the values of the current CDS row. Rules are applied in order
// and later ones override earlier ones, so their sequence matters.
void TImportBadSeriesRZNDForm::workingCellParams(TField *Field, TkwFont &AFont, unsigned &Background)
{
    if (!Field || !CDS->Active() || CDS->IsEmpty())
        return;
    const QString field = Field->FieldName();
    const QString original = str(CDS, "Seria_Original").toUpper();
    if (field == u"seria" || field == u"Seria_Original") {
        // The colours show what kind of extra text the sheet's series carried, judged by
        // Seria_Original: red for an analysis prefix, blue for a date or production note, green
        // for a leading "№". The first that fits wins, so "АН.5 ОТ 01.02.2020" is red.
        if (startsWithAny(original, {u"АН.", u"АНАЛИЗ", u"АН №"})) {
            AFont.Color = clRed;
            AFont.setBold(true);
        } else if (containsAny(original, {u" ОТ ", u" ИЗГ.", u" ИЗГ ", u" ДАТА ИЗГОТОВЛЕНИЯ "})) {
            AFont.Color = clBlue;
            AFont.setBold(true);
        } else if (original.startsWith(u'№')) {
            AFont.Color = clGreen;
            AFont.setBold(true);
        }
        // A comma means that the cell holds several series, which is usual in Seria_Original after
        // a split.
        if (Field->AsString().contains(u','))
            AFont.setBold(true);
    }
    if (field == u"name" || field == u"form" || field == u"name_original") {
        // Bold marks a row that has a record in the database and would be updated by SaveData.
        if (int64Of(CDS, "ID_CURRENT") != 0)
            AFont.setBold(true);
        if (field != u"form" && str(CDS, "name") != str(CDS, "name_original"))
            AFont.Color = clRed;
    }
    if (int64Of(CDS, "Dublicate") != 0)
        Background = unsigned(kCream);
    // Mirrors the required fields tested in SaveData; a change there belongs here too. Coming
    // last, the silver background replaces the cream one of a flagged row.
    bool unsavable = false;
    if (field == u"name_letter" || field == u"name" || field == u"seria")
        unsavable = Field->AsString().isEmpty();
    else if (field == u"date_letter")
        unsavable = Field->IsNull() || isZeroDate(Field->AsDateTime());
    if (unsavable)
        Background = unsigned(kSilver);
}

void TImportBadSeriesRZNDForm::ImportFromSiteExecute()
{
    // The choice is remembered before the dialog opens, so it becomes the button's default even if
    // the dialog is cancelled. ImportFromFileExecute does the same.
    LoadFromSiteDefault = true;
    updateImportButton();
    TImportBSParamsForm dialog(this);
    if (kw::widgets::execModal(&dialog) != mrOk)
        return;
    // A blank date field becomes the zero date, which GetURLString leaves out of the query.
    auto dateOf = [](TNullableDateEdit *e) {
        const QDate d = e->Date();
        return d.isValid() ? TDateTime::fromQDate(d) : TDateTime();
    };
    const QString url =
        GetURLString(dialog.EditLetter->text().trimmed(), dialog.EditSeria->text().trimmed(),
                     dateOf(dialog.EditDateFrom), dateOf(dialog.EditDateTo), dialog.EditName->text().trimmed(),
                     dialog.EditProducer->text().trimmed(), dialog.EditCountry->text().trimmed());
    // The address built here is never empty, so the 30-day default of LoadDataFromRZDN does not
    // apply; with blank fields the search is for letters up to today.
    LoadDataFromRZDN(url);
}

void TImportBadSeriesRZNDForm::ImportFromFileExecute()
{
    LoadFromSiteDefault = false;
    updateImportButton();
    QFileDialog dialog(this, QStringLiteral("Укажите файл для загрузки"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Excel-файлы (*.xls)"), QStringLiteral("Все файлы (*)")});
    // The dialog opens on the file used last, whose path is kept in the INI between windows.
    if (!OpenDialogFileName.isEmpty()) {
        dialog.setDirectory(QFileInfo(OpenDialogFileName).absolutePath());
        dialog.selectFile(OpenDialogFileName);
    }
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Remembered before reading, so a file that fails to load is still offered next time.
    OpenDialogFileName = dialog.selectedFiles().constFirst();
    try {
        LoadFromFile(OpenDialogFileName);
    } catch (const std::exception &e) {
        CreateHintE(exceptionText(e), QStringLiteral("Ошибка при чтении файла"));
    }
}

void TImportBadSeriesRZNDForm::AcceptExecute()
{
    TConfirmImportBSForm dialog(this);
    if (kw::widgets::execModal(&dialog) != mrOk)
        return;
    // The combo's index is the organ type itself, because its first item is blank.
    SaveData(dialog.CheckOnlyNew->isChecked(), dialog.EditOrganType->currentIndex(), dialog.CheckCanUse->isChecked());
}

// Copies the current row so that the user can, for example, enter a second series. The copy
// carries ID_CURRENT along until the next CheckExistingRecords works it out anew.
void TImportBadSeriesRZNDForm::DuplicateRowExecute()
{
    if (!CDS->Active() || CDS->IsEmpty())
        return;
    CDS->CheckBrowseMode();
    // The flag is set on the source row before its values are collected, so both rows end up
    // marked.
    CDS->Edit();
    CDS->FieldByName(QStringLiteral("Dublicate")).setAsInteger(1);
    CDS->Post();
    // The values are taken before Insert, because after it the fields refer to the new, empty row.
    QList<Variant> values;
    for (int i = 0; i < CDS->FieldCount(); ++i)
        values << CDS->Fields(i)->AsVariant();
    CDS->Insert();
    // Null values are skipped and stay null in the new row.
    for (int i = 0; i < CDS->FieldCount(); ++i)
        if (!values.at(i).isEmptyOrNull())
            CDS->Fields(i)->setAsVariant(values.at(i));
    CDS->Post();
}

// Removes the row from the import table only; the database is not touched.
void TImportBadSeriesRZNDForm::DeleteRowExecute()
{
    if (CDS->Active() && !CDS->IsEmpty())
        CDS->Delete();
}

// Copies the selected cell's value into the rows where that column is empty; filled cells keep
// their text. An empty source cell ends the action, as there is nothing to spread.
void TImportBadSeriesRZNDForm::FillColumnExecute()
{
    if (!CDS->Active() || CDS->IsEmpty())
        return;
    TWaitCursor cursor;
    CDS->CheckBrowseMode();
    TField *field = Grid->SelectedField();
    if (!field || field->AsString().isEmpty())
        return;
    // The value is taken before the loop, since field follows the current record and changes with
    // each step.
    const Variant value = field->AsVariant();
    const int current = CDS->RecNo();
    CDS->DisableControls();
    try {
        CDS->First();
        while (!CDS->Eof()) {
            if (field->AsString().isEmpty()) {
                CDS->Edit();
                field->setAsVariant(value);
                CDS->Post();
            }
            CDS->Next();
        }
    } catch (...) {
        CDS->setRecNo(current);
        CDS->EnableControls();
        throw;
    }
    // The user's row is restored while controls are still disabled, so the grid does not show the
    // walk through the table.
    CDS->setRecNo(current);
    CDS->EnableControls();
}

// Deletes the record selected in the lower grid from badseria, after confirmation; the rows of the
// import stay.
void TImportBadSeriesRZNDForm::DeleteFromRegistryExecute()
{
    if (!CDSBottom->Active() || CDSBottom->IsEmpty())
        return;
    const qint64 id = int64Of(CDSBottom, "ID");
    if (id == 0)
        return;
    if (GetConfirm(QStringLiteral("Вы хотите удалить запись из реестра цен?")) != 1)
        return;
    // The database comes first: if the statement throws, the row remains in the lower grid and
    // still matches what is stored.
    DM->ExecSQL(QStringLiteral("delete from badseria where id = :id"), {Variant(id)}, 2);
    CDSBottom->Delete();
    CreateHint(QStringLiteral("Запись удалена из базы"));
}

// Each call opens a new window. The window deletes itself on closing, so the caller must not
// delete it or use the pointer afterwards.
TImportBadSeriesRZNDForm *ShowImportBadSeriesForm()
{
    auto *f = new TImportBadSeriesRZNDForm(nullptr);
    f->show();
    f->raise();
    f->activateWindow();
    return f;
}

// Runs download, matching and saving without showing the form. As the form is never closed, it is
// deleted here on both paths; its destructor also saves the table, so the next window opens with
// these rows.
void ImportBadseriesFromRZND(int Days)
{
    auto *f = new TImportBadSeriesRZNDForm(nullptr);
    try {
        // The current day counts as one of the days: 1 starts today, 7 starts six days ago. With 0
        // there is no start date, and GetURLString limits the search to letters up to today.
        const TDateTime from = Days != 0 ? TDateTime(today() - Days + 1) : TDateTime();
        const QString url = f->GetURLString(QString(), QString(), from, TDateTime(), QString(), QString(), QString());
        f->LoadDataFromRZDN(url);
        // Unattended, a sheet that did not read stores nothing.
        if (!f->LastReadError().isEmpty())
            throw kw::Exception(QStringLiteral("Ошибка при чтении файла ") + f->LastDownloadFile() +
                                QStringLiteral(": ") + f->LastReadError());
        // Only unmatched rows are stored; new letters get organ 4 where the row has none, and
        // can_use is set to 1.
        f->SaveData(true, 4, true);
    } catch (...) {
        delete f;
        throw;
    }
    delete f;
}
