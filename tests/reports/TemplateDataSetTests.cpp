// Layout templates that bring their own data sets: queries on the program's
// database (selects only, read-only, parameters bound), local tables inside
// their folder and client data set files, each run through the report
// manager and seen in the prepared pages or in the error it gives.

#include "app/RepoManagerUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRFormText.h"
#include "platform/printing/QRPreview.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"
#include "reports/PreviewUnit.h"
#include "reports/RepoEditUnit.h"
#include "reports/ReportsInstall.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Transaction options for the tests' own statements: kWrite for preparing data, kRead for looking
// at the result afterwards.
const QStringList kWrite{"write", "nowait", "rec_version", "read_committed"};
const QStringList kRead{"read", "read_committed"};

// Records the pages a preview would show.
class PagesPreview : public TQRPreviewInterface
{
public:
    // Records nothing, so a preview that is not modal leaves the count of shows unchanged.
    QWidget *Show(TQRPrinter *) override { return nullptr; }
    void ShowModal(TQRPrinter *printer) override
    {
        // Pages are read only after the printer reports that it has finished; before that
        // PageCount could still grow. Events are processed meanwhile so that work queued on this
        // thread can go on.
        while (printer->Status() != TQRPrinterStatus::mpFinished)
            QCoreApplication::processEvents();
        QStringList texts;
        for (int i = 0; i < printer->PageCount(); ++i)
            texts << printer->PageTexts(i);
        shows << texts;
    }
    // One entry per modal preview, holding the texts of its pages in page order. The tests compare
    // its size before and after a run to tell whether a preview came up at all.
    QList<QStringList> shows;
};

// A layout whose detail band prints NAME of the data set `driver`; `extra`
// adds components on the report (the data sets), `title` elements on the title.
QByteArray layout(const QString &driver, const QString &extra, const QString &title = QString())
{
    // The driver goes in twice, for the report and for the text element. The title elements land
    // inside the title band and the extra components just before the report's end, so both must
    // bring their own indentation and final line break. The three values are put in by one arg
    // call, so a percent sign inside one of them is not taken for a placeholder.
    return QStringLiteral(R"(object R: TQuickRep
  DataSet = %1
  object Title: TQRBand
    Height = 30
    BandType = rbTitle
%3  end
  object Detail: TQRBand
    Height = 20
    BandType = rbDetail
    object N: TQRDBText
      Width = 300
      Height = 18
      DataSet = %1
      DataField = 'NAME'
    end
  end
%2end
)")
        .arg(driver, extra, title)
        .toUtf8();
}

// Runs a layout through the report manager with two observers in place: a preview that records
// page texts and a modal answer that records message boxes. A test writes its layout with
// putTemplate, calls run, then checks the returned texts and boxes.
class TemplateDataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallReports();
        auto rec = std::make_unique<PagesPreview>();
        // The plain pointer is taken before the move, because registration takes over the
        // ownership. It is good only while this preview stays registered.
        preview = rec.get();
        RegisterQRPreviewInterface(std::move(rec));
        folder = TRepoManager::VariantsFolder();
        // The variants folder outlives a single test, so a template left by an earlier one is
        // removed first. It is no error if there is none.
        QFile::remove(folder + QStringLiteral("TStockForm.dfm"));
        // A modal box would otherwise wait for a user. The text of its non-empty labels is joined
        // with single spaces and kept, then the box is closed as cancelled.
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            QString shown;
            for (QLabel *l : d->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    shown += (shown.isEmpty() ? QString() : QStringLiteral(" ")) + l->text();
            boxes << shown;
            d->done(mrCancel);
        });
    }
    void TearDown() override
    {
        // The answer captures this fixture, so it must be gone before the fixture is destroyed.
        kw::widgets::clearModalAnswers();
        InstallPreviewWindow();
    }

    // Writes the group's template and a variant of it, so the group has one.
    void putTemplate(const QByteArray &text)
    {
        // The file has to be complete and closed before it is read back, since the variant is
        // saved from the parsed report and not from the text. The group and variant names must
        // match those that run selects. A failed open ends only this helper, not the calling test.
        const QString templ = folder + QStringLiteral("TStockForm.dfm");
        QFile f(templ);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        TQRFormTextResult read = ReadQRFormTextFile(templ);
        auto *e = new TRepoEdit(read.Report.get());
        e->Loaded();
        e->ReportName = QStringLiteral("TStockForm");
        e->VariantName = QStringLiteral("Остатки");
        e->SaveReport();
    }
    // Previews the group's variant; what the pages show (empty when nothing was shown).
    QStringList run(kw::fb::Database *db = nullptr, bool ownData = true)
    {
        // Remembered so that a run without a preview gives an empty list instead of the pages of
        // an earlier run. A preview without pages would also give an empty list, which is why the
        // refusal tests compare the number of shows as well.
        const qsizetype before = preview->shows.size();
        TRepoManager m;
        m.GroupName = QStringLiteral("TStockForm");
        m.CurrentReportName = QStringLiteral("Остатки");
        m.CurrentReportType = TReportTypes::rtQR;
        // True by default, so the layout's own data sets are used; the last check of this file
        // passes false.
        m.QRFormClassReplaceDataset = ownData;
        // Null unless the test passes a connection; layouts on local tables and client data set
        // files do without one.
        m.Database = db;
        m.Execute(2);
        return preview->shows.size() > before ? preview->shows.last() : QStringList();
    }

    PagesPreview *preview = nullptr;
    QString folder;
    // Grows with every box shown during a test, so the tests that loop over cases clear it before
    // each case.
    QStringList boxes;
    kw::test::TempDir tmp;
};

// In this text format #39 stands for an apostrophe, so the parameter's value is L'IT. Q starts
// with an SQL comment and spans two strings, and must still count as a select. Its DatabaseName
// matches nothing the test sets up; the rows come from the connection given to run. One returns at
// most the currencies with the given code.
const char *kQueries = R"(  object Q: TQuery
    DatabaseName = 'elsewhere'
    SQL.Strings = (
      '/* the currencies */ select name from valuta'
      'order by id')
    Left = 16
  end
  object One: TQuery
    SQL.Strings = (
      'select '#39'Курс: '#39' || name as name from valuta where smallname = :code')
    ParamData = <
      item
        DataType = ftString
        Name = 'code'
        ParamType = ptInput
        Value = 'L'#39'IT'
      end>
    Active = True
  end
)";

// Takes its data from One while the detail band runs on Q, so the layout needs both queries open
// at once.
const char *kTitle = R"(    object Cur: TQRDBText
      Width = 300
      Height = 18
      DataSet = One
      DataField = 'NAME'
    end
)";

TEST_F(TemplateDataSetTest, QueriesPrintTheirRowsWithBoundParameters)
{
    kw::test::TestDatabase base(tmp);
    auto db = base.connect();
    // The doubled quote in the third row is SQL escaping: the stored code is L'IT, the same value
    // that the parameter carries.
    for (const char *row : {"1, 'Рубль', 'RUB'", "2, 'Доллар', 'USD'", "3, 'Лира', 'L''IT'"})
        kw::test::execSql(*db, kWrite, QStringLiteral("insert into valuta (id, name, smallname) values (%1)").arg(QString::fromUtf8(row)));
    // The title's query opens whether the template marks it active or not: the
    // layout prints from it.
    for (const bool active : {true, false}) {
        // Only One has this line, so removing it leaves both queries without an Active mark. The
        // removed text must match the template's indentation exactly, or both passes would test
        // the same layout.
        QString queries = QString::fromUtf8(kQueries);
        if (!active)
            queries.remove(QStringLiteral("    Active = True\n"));
        putTemplate(layout(QStringLiteral("Q"), queries, QString::fromUtf8(kTitle)));
        const QStringList pages = run(db.get());
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
        // The title's query found the one currency whose code holds a quote: the
        // value was bound, not put into the text.
        EXPECT_EQ(pages, (QStringList{"Курс: Лира", "Рубль", "Доллар", "Лира"})) << active;
    }
    // The data sets went with the layout, their transactions with them.
    EXPECT_EQ(kw::test::firstValue(*db, kRead,
                                   "select count(*) from mon$transactions where mon$attachment_id = current_connection")
                  .toInt(),
              1);
}

TEST_F(TemplateDataSetTest, QueriesThatWouldChangeDataAreRefused)
{
    kw::test::TestDatabase base(tmp);
    auto db = base.connect();
    kw::test::execSql(*db, kWrite, "insert into valuta (id, name) values (1, 'Рубль')");
    // The procedure returns a row, so it can be called from a plain select, yet it updates the
    // table on the way. Such a query passes a check of its text and is stopped only by the
    // read-only transaction.
    kw::test::execSql(*db, kWrite,
                      "create procedure kw_touch returns (n integer) as begin "
                      "update valuta set name = 'взлом'; n = 1; suspend; end");
    const QString refused = QStringLiteral("запрос не является выборкой (select)");
    const struct
    {
        // Quotes are doubled because the text is placed inside a quoted string of the template;
        // the query itself gets single ones.
        const char *sql;
        QString reason;  // empty: the database refuses
    } cases[] = {
        {"update valuta set name = ''взлом'' returning name", refused},
        {"delete from valuta", refused},
        {"  -- comment\n execute block returns (name varchar(60)) as begin delete from valuta; name = ''x''; suspend; end",
         refused},
        {"create table kw_x (name varchar(10))", refused},
        {"select n as name from kw_touch",
         QStringLiteral("отчет только читает данные, а запрос пытается их изменить (сообщение сервера: attempted "
                        "update during read-only transaction; At procedure 'KW_TOUCH' line: 1, col: 56)")},
    };
    for (const auto &c : cases) {
        boxes.clear();
        const qsizetype shown = preview->shows.size();
        QString sql = QString::fromUtf8(c.sql);
        // A line break in the query becomes a closing quote, a new line and an opening quote. The
        // case with the SQL comment thus turns into two entries of SQL.Strings, the comment in the
        // first and the statement in the second.
        sql.replace(u'\n', QStringLiteral("'\n      '"));
        putTemplate(layout(QStringLiteral("Q"), QStringLiteral("  object Q: TQuery\n    SQL.Strings = (\n      '%1')\n  end\n").arg(sql)));
        EXPECT_TRUE(run(db.get()).isEmpty()) << c.sql;
        // Refused before a preview showed anything.
        EXPECT_EQ(preview->shows.size(), shown) << c.sql;
        // Stops the test here if no box came up, since the next check reads the first one.
        ASSERT_EQ(boxes.size(), 1) << c.sql;
        const QString head = QStringLiteral("Ошибка: Набор данных Q (TQuery) шаблона макета не открывается: ");
        EXPECT_EQ(boxes[0], head + c.reason);
        // The list joins the names of all rows, so a changed name, a deleted row and an added row
        // would each show up here.
        EXPECT_EQ(kw::test::firstValue(*db, kRead, "select list(name) from valuta").toString(), QStringLiteral("Рубль"));
    }
    // The name is in capitals because the database stores unquoted names that way.
    EXPECT_EQ(kw::test::firstValue(*db, kRead, "select count(*) from rdb$relations where rdb$relation_name = 'KW_X'").toInt(),
              0);
}

// A local table of the engine, with two rows.
void makeTable(const QString &path)
{
    // The fields are defined before the table is created, and the table is closed at the end so
    // that the layout opens the finished file by itself.
    TTable t;
    t.TableName = path;
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    t.CreateTable();
    t.Open();
    for (const char *name : {"Анальгин", "Бинт"}) {
        t.Append();
        t.FieldByName(QStringLiteral("NAME")).setAsString(QString::fromUtf8(name));
        t.Post();
    }
    t.Close();
}

TEST_F(TemplateDataSetTest, LocalTablesAndClientDataSetFilesPrintReadOnly)
{
    QDir().mkpath(tmp.file("stock"));
    makeTable(tmp.file("stock/goods.dbf"));
    // Makes sure that the file exists under this very name. The template asks for GOODS, without
    // extension and in capitals, so the run also shows that such a name finds goods.dbf.
    const QString dbf = QFile(tmp.file("stock/goods.dbf")).exists() ? tmp.file("stock/goods.dbf") : QString();
    ASSERT_FALSE(dbf.isEmpty());
    putTemplate(layout(QStringLiteral("T"), QStringLiteral("  object T: TTable\n    DatabaseName = '%1'\n"
                                                           "    TableName = 'GOODS'\n    IndexFieldNames = 'NAME'\n"
                                                           "    Active = True\n  end\n")
                                                .arg(tmp.file("stock"))));
    EXPECT_EQ(run(), (QStringList{"Анальгин", "Бинт"}));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();

    // A client data set's file beside the template, named as the old program wrote it.
    {
        // The inner block destroys this data set before the file is read and printed from.
        TClientDataSet c;
        c.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
        c.CreateDataSet();
        c.Append();
        c.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Вата"));
        c.Post();
        QDir().mkpath(folder + QStringLiteral("data"));
        // Saved with a capital G, while the template below writes data\goods.xml with a backslash
        // and a small letter. The run must find the file in spite of both differences.
        c.SaveToFile(folder + QStringLiteral("data/Goods.xml"));
    }
    QFile file(folder + QStringLiteral("data/Goods.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Kept to compare with the file after the run: printing must leave it unchanged byte for byte.
    const QByteArray bytes = file.readAll();
    file.close();
    putTemplate(layout(QStringLiteral("C"), QStringLiteral("  object C: TClientDataSet\n    FileName = 'data\\goods.xml'\n"
                                                           "    Params = <>\n  end\n")));
    EXPECT_EQ(run(), QStringList{"Вата"});
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    // This folder lies in the variants folder and not in the temporary one, so the test removes it
    // itself.
    QDir(folder + QStringLiteral("data")).removeRecursively();
}

TEST_F(TemplateDataSetTest, AFailingDataSetNamesItself)
{
    QDir().mkpath(tmp.file("stock"));
    QDir().mkpath(tmp.file("other"));
    // A real table beside the stock folder, so the first case is refused for where the table lies
    // and not because it is missing.
    makeTable(tmp.file("other/secret.dbf"));
    const QString stock = tmp.file("stock");
    // A client data set's file two folders above the template's, and one elsewhere.
    const QString above = QDir::cleanPath(folder + QStringLiteral("../../secret/data.xml"));
    const QString secret = tmp.file("other/data.xml");
    // Both files are valid and hold a row, so if one of them were opened, its text would reach a
    // preview and the checks below would fail.
    for (const QString &file : {above, secret}) {
        TClientDataSet c;
        c.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
        c.CreateDataSet();
        c.Append();
        c.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("секрет"));
        c.Post();
        QDir().mkpath(QFileInfo(file).path());
        c.SaveToFile(file);
    }
    const struct
    {
        QString component;
        // The expected message from the component's name onwards; the common beginning is added in
        // the check.
        QString said;
    } cases[] = {
        {QStringLiteral("object T: TTable\n    DatabaseName = '%1'\n    TableName = '../other/secret.dbf'\n  end").arg(stock),
         QStringLiteral("T (TTable) шаблона макета не открывается: таблица ../other/secret.dbf лежит вне папки базы данных ") +
             QDir::toNativeSeparators(QFileInfo(stock).canonicalFilePath())},
        {QStringLiteral("object T: TTable\n    TableName = '%1'\n  end").arg(tmp.file("other/secret.dbf")),
         QStringLiteral("T (TTable) шаблона макета не открывается: не указана база данных (DatabaseName)")},
        {QStringLiteral("object C: TClientDataSet\n  end"),
         QStringLiteral("C (TClientDataSet) шаблона макета не открывается: не указан файл данных (FileName)")},
        {QStringLiteral("object C: TClientDataSet\n    FileName = 'нет.xml'\n  end"),
         QStringLiteral("C (TClientDataSet) шаблона макета не открывается: не найден файл данных ") +
             QDir::toNativeSeparators(folder + QStringLiteral("нет.xml"))},
        {QStringLiteral("object Q: TQuery\n    SQL.Strings = ('select name from valuta')\n  end"),
         QStringLiteral("Q (TQuery) шаблона макета не открывается: нет подключения к базе данных")},
        // A client data set's file follows the table's rule: inside the template's folder.
        {QStringLiteral("object C: TClientDataSet\n    FileName = '..\\..\\secret\\data.xml'\n  end"),
         QStringLiteral("C (TClientDataSet) шаблона макета не открывается: файл данных ..\\..\\secret\\data.xml лежит вне "
                        "папки шаблона ") + QDir::toNativeSeparators(QFileInfo(folder).canonicalFilePath())},
        {QStringLiteral("object C: TClientDataSet\n    FileName = '%1'\n  end").arg(secret),
         QStringLiteral("C (TClientDataSet) шаблона макета не открывается: файл данных %1 лежит вне папки шаблона ")
                 .arg(secret) + QDir::toNativeSeparators(QFileInfo(folder).canonicalFilePath())},
    };
    for (const auto &c : cases) {
        boxes.clear();
        // The second word of the component's text without its colon: "object T: TTable" gives "T:"
        // and then T. The detail band is thus driven by the very data set that must fail.
        const QString name = c.component.section(u' ', 1, 1).chopped(1);
        putTemplate(layout(name, QStringLiteral("  ") + c.component + QStringLiteral("\n")));
        const qsizetype shown = preview->shows.size();
        EXPECT_TRUE(run().isEmpty()) << c.component.toStdString();
        EXPECT_EQ(preview->shows.size(), shown) << c.component.toStdString();
        ASSERT_EQ(boxes.size(), 1) << c.component.toStdString();
        // Only the beginning is compared, so the message may go on after the expected reason.
        EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Ошибка: Набор данных ") + c.said)) << boxes[0].toStdString();
    }
    // This file was written outside the temporary folder, so it is removed here.
    QFile::remove(above);
    // Opening at the start of the run fails the same way, before anything prints.
    boxes.clear();
    // The layout's driver is not among its own components, and C is marked active without a file
    // name. C must be named in the error although no element prints from it.
    putTemplate(layout(QStringLiteral("frds"), QStringLiteral("  object C: TClientDataSet\n    Active = True\n  end\n")));
    EXPECT_TRUE(run(nullptr, false).isEmpty());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Ошибка: Набор данных C (TClientDataSet)"))) << boxes[0].toStdString();
}

}  // namespace
