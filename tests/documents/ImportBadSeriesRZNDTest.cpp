// The import of rejected series from the supervision service: the query
// address, the letter and series cells, the download from a real HTTPS server
// on loopback (its answer sheet, its error page, a closed port, an untrusted
// certificate, a redirect to http, an answer over the cap, a page that is no
// sheet), storing letters and series in the test's database, the unattended
// import from a script, the grid state file and the grid's colours and menus.

#include "BadSeriesFixture.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/BadSeriesUnit.h"
#include "documents/ImportBadSeriesRZNDUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/widgets/NullableDateEdit.h"
#include "scripting/DatabaseScriptFunctions.h"
#include "scripting/FastScriptUnit.h"
#include "support/HttpsService.h"
#include "support/TestPaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace bstest;
using kw::Variant;

namespace {

const QString kSection = QStringLiteral("TImportBadSeriesRZNDForm");

QString fixtureSheet()
{
    return kw::test::sourceDir() + QStringLiteral("/tests/documents/data/badseries_answer.xls");
}

QStringList alertTexts()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->MessageText();
    return out;
}

QStringList alertHeaders()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->HeaderText();
    return out;
}

// The working rows as "name|seria|letter|date|Dublicate|ID_CURRENT set".
QStringList rows(TClientDataSet *ds)
{
    QStringList out;
    ds->First();
    while (!ds->Eof()) {
        const TField &date = ds->FieldByName(QStringLiteral("date_letter"));
        out << QStringList{ds->FieldByName(QStringLiteral("name")).AsString(),
                           ds->FieldByName(QStringLiteral("seria")).AsString(),
                           ds->FieldByName(QStringLiteral("name_letter")).AsString(),
                           date.IsNull() ? QString() : date.AsDateTime().toQDate().toString(Qt::ISODate),
                           ds->FieldByName(QStringLiteral("Dublicate")).AsString(),
                           ds->FieldByName(QStringLiteral("ID_CURRENT")).IsNull() ? QStringLiteral("-")
                                                                                 : QStringLiteral("id")}
                   .join(u'|');
        ds->Next();
    }
    ds->First();
    return out;
}

QStringList downloads()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/kavit-whs/badseries");
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
}

const QStringList kFixtureRows = {
    QStringLiteral("Аспирин|123|01И-100/21|2021-01-15||-"),
    QStringLiteral("Нурофен|AB12|01И-100/21|2021-01-15|1|-"),
    QStringLiteral("Нурофен|CD34|01И-100/21|2021-01-15|1|-"),
    QStringLiteral("Парацетамол|45|01И-200/21|2021-03-05||-"),
    QStringLiteral("Анальгин|X99|01И-300/21|||-"),
    QStringLiteral("Цитрамон||01И-200/21|2021-03-05||-"),
};

class ImportBadSeriesTest : public BadSeriesTest
{
protected:
    static void SetUpTestSuite()
    {
        service = new kw::test::HttpsService;
        ASSERT_TRUE(service->start()) << service->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    void SetUp() override
    {
        BadSeriesTest::SetUp();
        kw::detail::setAlertAnimationSteps(0);
        TDM::Today = [] { return TDateTime::encodeDate(2024, 6, 10); };
        service->setSheetFile(fixtureSheet());
        setService(QStringLiteral("/ok"));
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
             QStringLiteral("/kavit-whs/badseries"))
            .removeRecursively();
    }
    void TearDown() override
    {
        delete form.data();
        CloseHints();
        BadSeriesTest::TearDown();
    }
    void setService(const QString &prefix, bool trusted = true)
    {
        AppIniFile()->WriteString(kSection, QStringLiteral("ServiceURL"), service->baseUrl() + prefix);
        AppIniFile()->WriteString(kSection, QStringLiteral("CAFile"),
                                  trusted ? service->caFile() : service->otherCaFile());
    }
    TImportBadSeriesRZNDForm *open()
    {
        form = new TImportBadSeriesRZNDForm(nullptr);
        return form;
    }
    QString alertOf(const QString &header)
    {
        const QStringList texts = alertTexts(), headers = alertHeaders();
        for (int i = 0; i < texts.size(); ++i)
            if (headers.at(i) == header)
                return texts.at(i);
        return QString();
    }
    QString lastAlert()
    {
        const QStringList texts = alertTexts();
        return texts.isEmpty() ? QString() : texts.last();
    }
    qint64 countOf(const QString &sql, const QList<Variant> &params = {})
    {
        return dbValue(sql, params).toInt64();
    }

    static kw::test::HttpsService *service;
    QPointer<TImportBadSeriesRZNDForm> form;
};

kw::test::HttpsService *ImportBadSeriesTest::service = nullptr;

TEST_F(ImportBadSeriesTest, QueryAddressKeepsThePeersKeysAndEncodesValues)
{
    auto *f = open();
    const QString base = service->baseUrl() + QStringLiteral("/ok/services/lssearch?");
    const TDateTime none;
    const TDateTime jan1 = TDateTime::encodeDate(2024, 1, 1), jan31 = TDateTime::encodeDate(2024, 1, 31);
    struct Case
    {
        const char *name;
        QString letter, seria;
        TDateTime from, to;
        QString goods, producer, country;
        QString query;
    };
    const Case cases[] = {
        {"nothing given: up to today", {}, {}, none, none, {}, {}, {}, QStringLiteral("&let_to=10.06.2024&xls=1")},
        {"every field",
         QStringLiteral("01И-100/21"),
         QStringLiteral("AB 12"),
         jan1,
         jan31,
         QStringLiteral("Аспирин"),
         QStringLiteral("Байер"),
         QStringLiteral("Германия"),
         QStringLiteral("&let_num=01%D0%98-100/21&let_from=01.01.2024&let_to=31.01.2024&series=AB+12"
                        "&tn=%D0%90%D1%81%D0%BF%D0%B8%D1%80%D0%B8%D0%BD&tn=%D0%91%D0%B0%D0%B9%D0%B5%D1%80"
                        "&tn=%D0%93%D0%B5%D1%80%D0%BC%D0%B0%D0%BD%D0%B8%D1%8F&xls=1")},
        {"producer alone goes under tn", {}, {}, none, none, {}, QStringLiteral("Bayer AG"), {},
         QStringLiteral("&tn=Bayer+AG&xls=1")},
        {"country alone goes under tn", {}, {}, none, none, {}, {}, QStringLiteral("Индия"),
         QStringLiteral("&tn=%D0%98%D0%BD%D0%B4%D0%B8%D1%8F&xls=1")},
        {"period start alone", {}, {}, jan1, none, {}, {}, {}, QStringLiteral("&let_from=01.01.2024&xls=1")},
        {"signs that would change the query", {}, QStringLiteral("A+B"), none, none,
         QStringLiteral("Джонсон & Джонсон#1"), {}, {},
         QStringLiteral("&series=A%2BB&tn=%D0%94%D0%B6%D0%BE%D0%BD%D1%81%D0%BE%D0%BD+%26+"
                        "%D0%94%D0%B6%D0%BE%D0%BD%D1%81%D0%BE%D0%BD%231&xls=1")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f->GetURLString(c.letter, c.seria, c.from, c.to, c.goods, c.producer, c.country), base + c.query)
            << c.name;
}

TEST(ImportBadSeriesCells, LetterAndSeriesCellsAsStored)
{
    struct LetterCase
    {
        const char *cell;
        const char *number;
        QDate date;
    };
    const LetterCase letters[] = {
        {"№ 45", "45", {}},
        {"  №№ 01И-100/21 от 15.01.2021", "01И-100/21", QDate(2021, 1, 15)},
        {"№ 12 от 5 марта 2021", "12", QDate(2021, 3, 5)},
        {"01И-300/21", "01И-300/21", {}},
        {"АН. 123 ОТ 01.01.2020", "АН. 123 ОТ 01.01.2020", {}},  // " от " is looked for in lower case only
        {"№ 7 от ", "7", {}},
        {"№ 8 от неизвестно", "8", {}},
    };
    for (const LetterCase &c : letters) {
        const TBSLetterCell r = ParseBSLetterCell(QString::fromUtf8(c.cell));
        EXPECT_EQ(r.Number, QString::fromUtf8(c.number)) << c.cell;
        EXPECT_EQ(double(r.Date) == 0 ? QDate() : r.Date.toQDate(), c.date) << c.cell;
    }

    const std::pair<const char *, const char *> series[] = {
        {"АН. 123 ОТ 01.01.2020", "123"},
        {"№ 45", "45"},
        {" ab12 ", "AB12"},
        {"ан № 77", "77"},
        {"Анализ 5501 изг. 02.2020", "5501"},
        {"K-88 изг 2021", "K-88"},
        {"150920 дата изготовления 09.2020", "150920"},
        {"АН.№ 9", "9"},
        {"", ""},
    };
    for (const auto &[cell, stored] : series)
        EXPECT_EQ(NormalizeBSSeria(QString::fromUtf8(cell)), QString::fromUtf8(stored)) << cell;
}

TEST_F(ImportBadSeriesTest, DownloadGivesTheWorkingRowsAndKeepsTheFile)
{
    auto *f = open();
    const QString url = f->GetURLString(QString(), QString(), TDateTime::encodeDate(2024, 6, 1), TDateTime(),
                                        QString(), QString(), QString());
    f->LoadDataFromRZDN(url);
    EXPECT_EQ(rows(f->CDS), kFixtureRows);
    f->CDS->First();
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("name_original")).AsString(), QStringLiteral("Аспирин®"));
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("Seria_Original")).AsString(),
              QStringLiteral("АН. 123 ОТ 01.01.2020"));
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("param")).AsString(), QStringLiteral("Несоответствие по описанию"));
    f->CDS->Next();
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("param")).AsString(),
              QStringLiteral("Фальсификат / Изъят из обращения"));
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("Seria_Original")).AsString(), QStringLiteral("ab12, cd34"));

    // The request as the service gets it, and the file kept in the private folder.
    ASSERT_FALSE(service->requests().isEmpty());
    EXPECT_EQ(service->requests().last(), QStringLiteral("GET /ok/services/lssearch?&let_from=01.06.2024&xls=1"));
    const QString file = f->LastDownloadFile();
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("badseries_import"))) << file.toStdString();
    EXPECT_TRUE(file.endsWith(QStringLiteral(".xls")));
    QFile fixture(fixtureSheet());
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QFile got(file);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), fixture.readAll());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(lastAlert(), QStringLiteral("Импортированный файл сохранен в ") + file);

    // A second download goes to a new file; the first stays.
    f->LoadDataFromRZDN(QString());
    EXPECT_NE(f->LastDownloadFile(), file);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(service->requests().last(), QStringLiteral("GET /ok/services/lssearch?&let_from=11.05.2024&xls=1"));
}

TEST_F(ImportBadSeriesTest, FailedDownloadsRaiseAndChangeNothing)
{
    auto *f = open();
    f->LoadDataFromRZDN(QString());
    ASSERT_EQ(rows(f->CDS).size(), kFixtureRows.size());
    const qint64 stored = countOf(QStringLiteral("select count(*) from badseria"));
    const QStringList filesBefore = downloads();
    const QString closed = QStringLiteral("https://127.0.0.1:%1").arg(kw::test::freeLoopbackPort());
    service->setBigSize(kBadSeriesMaxDownload + 1);

    struct Case
    {
        const char *name;
        QString base;
        bool trusted;
        QString message;  // empty: "Не могу получить данные с ресурса " + address
    };
    const Case cases[] = {
        {"error page", service->baseUrl() + QStringLiteral("/missing"), true, {}},
        {"closed port", closed, true, {}},
        {"untrusted certificate", service->baseUrl() + QStringLiteral("/ok"), false, {}},
        {"redirect to http", service->baseUrl() + QStringLiteral("/tohttp"), true,
         QStringLiteral("Переадресация на незащищенный адрес запрещена: http://127.0.0.1:%1/ok/services/lssearch?"
                        "&let_to=10.06.2024&xls=1")
             .arg(service->port())},
        {"answer over the cap", service->baseUrl() + QStringLiteral("/big"), true,
         QStringLiteral("Ответ сервера больше допустимого размера (50 МБ)")},
        {"cut transfer", service->baseUrl() + QStringLiteral("/cut"), true, {}},
    };
    for (const Case &c : cases) {
        AppIniFile()->WriteString(kSection, QStringLiteral("ServiceURL"), c.base);
        AppIniFile()->WriteString(kSection, QStringLiteral("CAFile"),
                                  c.trusted ? service->caFile() : service->otherCaFile());
        const QString url = f->GetURLString(QString(), QString(), TDateTime(), TDateTime(), QString(), QString(),
                                            QString());
        QString message;
        try {
            f->LoadDataFromRZDN(url);
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(message, c.message.isEmpty() ? QStringLiteral("Не могу получить данные с ресурса ") + url : c.message)
            << c.name;
        EXPECT_EQ(rows(f->CDS).size(), kFixtureRows.size()) << c.name;
        EXPECT_EQ(downloads(), filesBefore) << c.name;
    }
    service->setBigSize(1024);
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria")), stored);
}

TEST_F(ImportBadSeriesTest, AnswerThatIsNoSheetShowsTheReadErrorAndKeepsTheRows)
{
    auto *f = open();
    f->LoadDataFromRZDN(QString());
    service->setSheet("<html><body>Сервис временно недоступен</body></html>");
    CloseHints();
    f->LoadDataFromRZDN(QString());
    EXPECT_FALSE(f->LastReadError().isEmpty());
    EXPECT_EQ(alertOf(QStringLiteral("Ошибка при чтении файла")), f->LastReadError());
    EXPECT_EQ(rows(f->CDS), kFixtureRows);

    // Unattended, nothing is stored for such an answer and the call fails.
    const qint64 letters = countOf(QStringLiteral("select count(*) from lab_letters"));
    delete f;
    EXPECT_ANY_THROW(ImportBadseriesFromRZND(1));
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from lab_letters")), letters);
}

TEST_F(ImportBadSeriesTest, SheetWithoutNeededColumnsIsRefused)
{
    auto *f = open();
    f->LoadFromFile(fixtureSheet());
    const QString missing = tmp.write(QStringLiteral("bad.xls"), "not a workbook");
    EXPECT_ANY_THROW(f->LoadFromFile(missing));
    EXPECT_EQ(rows(f->CDS), kFixtureRows);

    CloseHints();
    f->LoadFromFile(tmp.file(QStringLiteral("absent.xls")));
    EXPECT_EQ(lastAlert(), QStringLiteral("Файл ") + tmp.file(QStringLiteral("absent.xls")) +
                               QStringLiteral(" не найден!"));
    EXPECT_EQ(rows(f->CDS), kFixtureRows);
}

TEST_F(ImportBadSeriesTest, SaveDataStoresLettersAndSeriesAndCountsEveryRow)
{
    auto *f = open();
    f->LoadFromFile(fixtureSheet());
    const qint64 lettersBefore = countOf(QStringLiteral("select count(*) from lab_letters"));
    CloseHints();
    f->SaveData(true, 0, true);
    EXPECT_EQ(alertOf(QStringLiteral("Импорт данных")),
              QStringLiteral("Писем добавлено: 2,\rСтрок добавлено: 4, изменено: 0\rПропущено: 2"));
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from lab_letters")), lettersBefore + 2);
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from lab_letters where name = '01И-100/21' and "
                                     "date_doc = '2021-01-15' and date_reg = '2024-06-10' and organ_type = 1 "
                                     "and can_use = 1")),
              1);
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria a join lab_letters b on b.id = "
                                     "a.id_lab_letters where b.name = '01И-100/21' and a.seria in ('123', 'AB12', "
                                     "'CD34')")),
              3);
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria where name = 'Аспирин' and "
                                     "name_producer = 'Байер' and name_country = 'Германия' and param = "
                                     "'Несоответствие по описанию' and name_upak is null and name_post is null")),
              1);
    // The rows now match what was stored, and the match grid shows it.
    EXPECT_EQ(rows(f->CDS).filter(QStringLiteral("|id")).size(), 4);
    EXPECT_EQ(f->CDSBottom->RecordCount(), 4);

    // Only new rows: nothing more.
    CloseHints();
    f->SaveData(true, 0, true);
    EXPECT_EQ(alertOf(QStringLiteral("Импорт данных")),
              QStringLiteral("Писем добавлено: 0,\rСтрок добавлено: 0, изменено: 0\rПропущено: 6"));
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from lab_letters")), lettersBefore + 2);

    // Every row again: the matched ones are updated in place.
    f->CDS->First();
    f->CDS->Edit();
    f->CDS->FieldByName(QStringLiteral("form")).setAsString(QStringLiteral("таблетки 100 мг"));
    f->CDS->Post();
    CloseHints();
    f->SaveData(false, 0, true);
    EXPECT_EQ(alertOf(QStringLiteral("Импорт данных")),
              QStringLiteral("Писем добавлено: 0,\rСтрок добавлено: 0, изменено: 4\rПропущено: 2"));
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria where seria = '123' and form = "
                                     "'таблетки 100 мг'")),
              1);
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria where seria in ('123', 'AB12', 'CD34', '45')")),
              4);
}

TEST_F(ImportBadSeriesTest, LetterOrganComesFromTheRowTheDefaultOrOne)
{
    auto *f = open();
    f->LoadFromFile(fixtureSheet());
    // One letter number, two dates: the first row's date is kept.
    f->CDS->First();
    f->CDS->Next();
    f->CDS->Edit();
    f->CDS->FieldByName(QStringLiteral("date_letter")).setAsDateTime(TDateTime::encodeDate(2021, 2, 1));
    f->CDS->Post();
    // A typed organ outside the list counts as none; a listed one is kept.
    f->CDS->First();
    f->CDS->Edit();
    f->CDS->FieldByName(QStringLiteral("organ_name")).setAsString(QStringLiteral("Неведомый орган"));
    f->CDS->Post();
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("organ_type")).AsInteger(), 0);
    ASSERT_TRUE(f->CDS->Locate(QStringLiteral("seria"), Variant(QStringLiteral("45"))));
    f->CDS->Edit();
    f->CDS->FieldByName(QStringLiteral("organ_name")).setAsString(OrganTypeName(2));
    f->CDS->Post();
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("organ_type")).AsInteger(), 2);

    f->SaveData(true, 3, false);
    auto letter = [this](const char *name) {
        return QStringLiteral("%1 %2 %3")
            .arg(dbValue(QStringLiteral("select organ_type from lab_letters where name = ?"),
                         {Variant(QString::fromUtf8(name))})
                     .toInt64())
            .arg(dbValue(QStringLiteral("select can_use from lab_letters where name = ?"),
                         {Variant(QString::fromUtf8(name))})
                     .toInt64())
            .arg(dbValue(QStringLiteral("select cast(date_doc as varchar(10)) from lab_letters where name = ?"),
                         {Variant(QString::fromUtf8(name))})
                     .toString());
    };
    EXPECT_EQ(letter("01И-100/21"), QStringLiteral("3 0 2021-01-15"));
    EXPECT_EQ(letter("01И-200/21"), QStringLiteral("2 0 2021-03-05"));
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from lab_letters where organ_type < 0")), 0);
}

TEST_F(ImportBadSeriesTest, EmptyDefaultOrganGivesOne)
{
    auto *f = open();
    f->LoadFromFile(fixtureSheet());
    f->SaveData(false, 0, false);
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from lab_letters where name in ('01И-100/21', '01И-200/21') "
                                     "and organ_type = 1 and can_use = 0")),
              2);
}

TEST_F(ImportBadSeriesTest, UnattendedImportFromAScriptAsksForTodayAndStoresReadyLetters)
{
    InstallScriptHost();
    SetImportBadSeriesFromRZND(&ImportBadseriesFromRZND);
    TMyFastScript s;
    s.SyntaxType = QStringLiteral("PascalScript");
    s.SetLines({QStringLiteral("begin"), QStringLiteral("  ImportBadseriesFromRZND(1);"), QStringLiteral("end.")});
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Run()) << s.ErrorMsg.toStdString();
    SetImportBadSeriesFromRZND({});

    EXPECT_EQ(service->requests().last(), QStringLiteral("GET /ok/services/lssearch?&let_from=10.06.2024&xls=1"));
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from lab_letters where name in ('01И-100/21', '01И-200/21') "
                                     "and organ_type = 4 and can_use = 1")),
              2);
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria where seria in ('123', 'AB12', 'CD34', '45')")),
              4);
    // The window is gone and its rows were kept for the next opening.
    auto *f = open();
    EXPECT_EQ(rows(f->CDS).size(), kFixtureRows.size());
    EXPECT_EQ(rows(f->CDS).filter(QStringLiteral("|id")).size(), 4);

    // A second night with the same answer adds nothing; Days = 0 asks up to today.
    delete f;
    ImportBadseriesFromRZND(0);
    EXPECT_EQ(service->requests().last(), QStringLiteral("GET /ok/services/lssearch?&let_to=10.06.2024&xls=1"));
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria where seria in ('123', 'AB12', 'CD34', '45')")),
              4);

    // A failed download ends the call with its error and stores nothing.
    setService(QStringLiteral("/missing"));
    s.SetLines({QStringLiteral("begin"), QStringLiteral("  ImportBadseriesFromRZND(1);"), QStringLiteral("end.")});
    SetImportBadSeriesFromRZND(&ImportBadseriesFromRZND);
    ASSERT_TRUE(s.Compile());
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(s.ErrorMsg.contains(QStringLiteral("Не могу получить данные с ресурса "))) << s.ErrorMsg.toStdString();
    SetImportBadSeriesFromRZND({});
}

TEST_F(ImportBadSeriesTest, WorkingGridSurvivesReopeningAndABrokenFileStartsEmpty)
{
    auto *f = open();
    f->LoadFromFile(fixtureSheet());
    f->CDS->Last();
    f->CDS->Edit();
    f->CDS->FieldByName(QStringLiteral("seria")).setAsString(QStringLiteral("ЦТ-1"));
    f->CDS->Post();
    f->close();  // frees itself
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(form.isNull());
    ASSERT_TRUE(QFile::exists(TImportBadSeriesRZNDForm::StateFileName()));

    f = open();
    QStringList expected = kFixtureRows;
    expected.last() = QStringLiteral("Цитрамон|ЦТ-1|01И-200/21|2021-03-05||-");
    EXPECT_EQ(rows(f->CDS), expected);
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("name_original")).AsString(), QStringLiteral("Аспирин®"));
    delete f;

    QFile state(TImportBadSeriesRZNDForm::StateFileName());
    ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
    state.write("<?xml version=\"1.0\"?><DATAPACKET><broken");
    state.close();
    CloseHints();
    f = open();
    EXPECT_TRUE(f->CDS->Active());
    EXPECT_EQ(f->CDS->RecordCount(), 0);
    EXPECT_FALSE(alertOf(QStringLiteral("Ошибка открытия формы")).isEmpty());
    EXPECT_TRUE(QFile::exists(TImportBadSeriesRZNDForm::StateFileName() + QStringLiteral(".bad")));
}

TEST_F(ImportBadSeriesTest, GridColoursMarkSeriesRulesDuplicatesAndUnsavableCells)
{
    auto *f = open();
    f->LoadFromFile(fixtureSheet());
    f->SaveData(true, 0, true);
    struct Case
    {
        const char *key;    // the row: "field=value"
        const char *field;  // the cell
        TColor color;
        bool bold;
        TColor background;
    };
    const TColor plain = clWindowText, white = clWindow;
    const Case cases[] = {
        {"seria=123", "seria", clRed, true, white},                 // "АН." lead
        {"seria=123", "Seria_Original", clRed, true, white},
        {"seria=123", "name", clRed, true, white},                  // stored, and "®" was removed
        {"seria=123", "name_original", clRed, true, white},
        {"seria=123", "form", plain, true, white},
        {"seria=AB12", "seria", plain, false, 15793151},            // one of several series: cream
        {"seria=AB12", "Seria_Original", plain, true, 15793151},    // the cell with the comma
        {"seria=AB12", "name_producer", plain, false, 15793151},
        {"seria=45", "seria", clGreen, true, white},                // leading "№"
        {"seria=X99", "date_letter", plain, false, 12632256},       // no date: silver
        {"seria=X99", "name", plain, false, white},
        {"seria=X99", "name_letter", plain, false, white},
        {"name=Цитрамон", "seria", plain, false, 12632256},         // no series: silver
    };
    for (const Case &c : cases) {
        const QStringList key = QString::fromUtf8(c.key).split(u'=');
        ASSERT_TRUE(f->CDS->Locate(key.at(0), Variant(key.at(1)))) << c.key;
        TkwFont font;
        font.Color = plain;
        TColor background = white;
        f->Grid->OnGetCellParams(f->Grid, f->CDS->FindField(QString::fromLatin1(c.field)), font, background, false);
        EXPECT_EQ(font.Color, c.color) << c.key << " " << c.field;
        EXPECT_EQ(font.bold(), c.bold) << c.key << " " << c.field;
        EXPECT_EQ(background, c.background) << c.key << " " << c.field;
    }
}

TEST_F(ImportBadSeriesTest, GridMenusAndTheTwoGridsMoveTogether)
{
    auto *f = open();
    f->LoadFromFile(fixtureSheet());
    f->SaveData(true, 0, true);

    // The match grid follows the working grid by the 64-bit id, and back.
    ASSERT_TRUE(f->CDS->Locate(QStringLiteral("seria"), Variant(QStringLiteral("45"))));
    EXPECT_EQ(f->CDSBottom->FieldByName(QStringLiteral("ID")).AsLargeInt(),
              f->CDS->FieldByName(QStringLiteral("ID_CURRENT")).AsLargeInt());
    ASSERT_TRUE(f->CDSBottom->Locate(QStringLiteral("seria"), Variant(QStringLiteral("AB12"))));
    EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("seria")).AsString(), QStringLiteral("AB12"));

    // Duplicating a row marks both copies.
    ASSERT_TRUE(f->CDS->Locate(QStringLiteral("seria"), Variant(QStringLiteral("123"))));
    f->ActionDuplicate->trigger();
    EXPECT_EQ(f->CDS->RecordCount(), int(kFixtureRows.size()) + 1);
    f->CDS->First();
    int copies = 0;
    while (!f->CDS->Eof()) {
        if (f->CDS->FieldByName(QStringLiteral("seria")).AsString() == u"123") {
            ++copies;
            EXPECT_EQ(f->CDS->FieldByName(QStringLiteral("Dublicate")).AsInteger(), 1);
        }
        f->CDS->Next();
    }
    EXPECT_EQ(copies, 2);

    // A value of the current cell goes into the empty cells of its column only.
    ASSERT_TRUE(f->CDS->Locate(QStringLiteral("seria"), Variant(QStringLiteral("45"))));
    f->CDS->Edit();
    f->CDS->FieldByName(QStringLiteral("name_post")).setAsString(QStringLiteral("Поставщик-1"));
    f->CDS->Post();
    ASSERT_TRUE(f->CDS->Locate(QStringLiteral("seria"), Variant(QStringLiteral("X99"))));
    f->CDS->Edit();
    f->CDS->FieldByName(QStringLiteral("name_post")).setAsString(QStringLiteral("Свой"));
    f->CDS->Post();
    ASSERT_TRUE(f->CDS->Locate(QStringLiteral("seria"), Variant(QStringLiteral("45"))));
    int column = -1;
    for (int i = 0; i < f->Grid->Columns().Count(); ++i)
        if (f->Grid->Columns()[i]->FieldName == u"name_post")
            column = i;
    ASSERT_GE(column, 0);
    f->Grid->setSelectedIndex(column);
    f->ActionFillColumn->trigger();
    QStringList posts;
    f->CDS->First();
    while (!f->CDS->Eof()) {
        posts << f->CDS->FieldByName(QStringLiteral("name_post")).AsString();
        f->CDS->Next();
    }
    EXPECT_EQ(posts.count(QStringLiteral("Поставщик-1")), posts.size() - 1);
    EXPECT_EQ(posts.count(QStringLiteral("Свой")), 1);

    // Deleting from the registry asks first and removes the stored row.
    ASSERT_TRUE(f->CDSBottom->Locate(QStringLiteral("seria"), Variant(QStringLiteral("CD34"))));
    const qint64 id = f->CDSBottom->FieldByName(QStringLiteral("ID")).AsLargeInt();
    QStringList asked;
    kw::widgets::pushModalAnswer(confirm(2, &asked));
    f->ActionDeleteRegistry->trigger();
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria where id = ?"), {Variant(id)}), 1);
    kw::widgets::pushModalAnswer(confirm(1, &asked));
    f->ActionDeleteRegistry->trigger();
    EXPECT_EQ(asked, QStringList(2, QStringLiteral("Вы хотите удалить запись из реестра цен?")));
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria where id = ?"), {Variant(id)}), 0);
    EXPECT_FALSE(f->CDSBottom->Locate(QStringLiteral("ID"), Variant(id)));
    EXPECT_EQ(lastAlert(), QStringLiteral("Запись удалена из базы"));

    // Deleting a working row touches the working grid only.
    const qint64 stored = countOf(QStringLiteral("select count(*) from badseria"));
    const int before = f->CDS->RecordCount();
    f->ActionDeleteRow->trigger();
    EXPECT_EQ(f->CDS->RecordCount(), before - 1);
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from badseria")), stored);
}

TEST_F(ImportBadSeriesTest, DialogsPassTheirChoicesAndRememberThem)
{
    auto *f = open();
    // The parameters dialog: an empty one asks up to today.
    kw::widgets::pushModalAnswer(answer<TImportBSParamsForm>([](TImportBSParamsForm *d) { d->BtnOk->click(); }));
    f->ActionImportSite->trigger();
    EXPECT_EQ(service->requests().last(), QStringLiteral("GET /ok/services/lssearch?&let_to=10.06.2024&xls=1"));
    EXPECT_EQ(rows(f->CDS), kFixtureRows);

    kw::widgets::pushModalAnswer(answer<TImportBSParamsForm>([](TImportBSParamsForm *d) {
        d->EditLetter->setText(QStringLiteral("01И-100/21"));
        d->EditDateFrom->SetDate(QDate(2021, 1, 1));
        d->BtnOk->click();
    }));
    f->ActionImportSite->trigger();
    EXPECT_EQ(service->requests().last(),
              QStringLiteral("GET /ok/services/lssearch?&let_num=01%D0%98-100/21&let_from=01.01.2021&xls=1"));
    const int requests = int(service->requests().size());
    kw::widgets::pushModalAnswer(answer<TImportBSParamsForm>([](TImportBSParamsForm *d) {
        EXPECT_EQ(d->EditDateFrom->Date(), QDate(2021, 1, 1));  // remembered
        d->BtnCancel->click();
    }));
    f->ActionImportSite->trigger();
    EXPECT_EQ(service->requests().size(), requests);

    // The confirmation: organ 2, every row, letters not ready.
    kw::widgets::pushModalAnswer(answer<TConfirmImportBSForm>([](TConfirmImportBSForm *d) {
        EXPECT_TRUE(d->CheckOnlyNew->isChecked());
        EXPECT_TRUE(d->CheckCanUse->isChecked());
        d->EditOrganType->setCurrentIndex(2);
        d->CheckCanUse->setChecked(false);
        d->BtnOk->click();
    }));
    f->ActionAccept->trigger();
    EXPECT_EQ(countOf(QStringLiteral("select count(*) from lab_letters where name in ('01И-100/21', '01И-200/21') "
                                     "and organ_type = 2 and can_use = 0")),
              2);
    kw::widgets::pushModalAnswer(answer<TConfirmImportBSForm>([](TConfirmImportBSForm *d) {
        EXPECT_EQ(d->EditOrganType->currentIndex(), 2);
        EXPECT_FALSE(d->CheckCanUse->isChecked());
        d->BtnCancel->click();
    }));
    f->ActionAccept->trigger();
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

TEST_F(ImportBadSeriesTest, ImportButtonRunsTheItemUsedLastAndRemembersIt)
{
    auto *f = open();
    EXPECT_EQ(f->BtnImport->text(), QStringLiteral("Импорт из файла"));
    // First start: the button fetches from the site.
    kw::widgets::pushModalAnswer(answer<TImportBSParamsForm>([](TImportBSParamsForm *d) { d->BtnCancel->click(); }));
    f->BtnImport->click();
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);

    // Reading a file makes the file the default, with its folder remembered.
    const QString sheet = tmp.file(QStringLiteral("ответ.xls"));
    ASSERT_TRUE(QFile::copy(fixtureSheet(), sheet));
    kw::widgets::pushModalAnswer(answer<QFileDialog>([&](QFileDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Укажите файл для загрузки"));
        d->selectFile(sheet);
        static_cast<QDialog *>(d)->accept();
    }));
    f->ActionImportFile->trigger();
    EXPECT_EQ(rows(f->CDS), kFixtureRows);
    kw::widgets::pushModalAnswer(answer<QFileDialog>([&](QFileDialog *d) {
        EXPECT_EQ(QDir(d->directory()).absolutePath(), tmp.path());
        d->reject();
    }));
    f->BtnImport->click();
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    delete f;
    EXPECT_FALSE(AppIniFile()->ReadBool(kSection, QStringLiteral("loadtype"), true));
    EXPECT_EQ(AppIniFile()->ReadString(kSection, QStringLiteral("opendialog"), QString()), sheet);

    f = open();
    kw::widgets::pushModalAnswer(answer<QFileDialog>([](QFileDialog *d) { d->reject(); }));
    f->BtnImport->click();
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

}  // namespace
