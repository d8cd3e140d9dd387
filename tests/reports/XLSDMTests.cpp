// Excel template reports as the report manager runs them: the output dialog and its
// last folder, variables with and without a type, the window's data call, the name
// dialog of a new variant, and the template opened for editing.

#include "core/kwIniUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwVariants.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/office/ExcelWorkbook.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/XlsxWriter.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "reports/XLSDMUnit.h"
#include "support/TempDir.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// A function-local static, so the plain function given to SetOpenResultHook and the tests reach
// the same list. It lives as long as the program, which is why SetUp empties it before each test.
QStringList &opened()
{
    static QStringList files;
    return files;
}

// Stands in for opening the finished file: the path is noted in opened(), so tests can check which
// files would be shown and in what order.
int recordOpened(const QString &file)
{
    opened() << file;
    return 42;
}

// Collects the text of the alerts now on the stack, passing over empty slots. SetUp does not clear
// the stack, so tests search for a message holding their own file path and do not count alerts.
QStringList alertTexts()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->MessageText();
    return out;
}

// An unreadable or missing file gives an empty array, so a comparison with kExcel97 simply fails.
QByteArray head4(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.read(4) : QByteArray();
}

// Compared with head4() to tell a binary workbook from an XLSX package, which the extension cannot
// do here: the fixture's own template is XLSX named ".xls".
const QByteArray kExcel97("\xD0\xCF\x11\xE0", 4);

// Owns everything the report manager works on. dm receives only raw pointers to goods, ini, vars
// and objects, so these must stay in place while a report runs. ExportFilename is left unset: a
// test that sets it gets no file dialog, and one that doesn't must queue a modal answer first.
class XLSDMTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        SetOpenResultHook(&recordOpened);
        opened().clear();
        kw::widgets::clearModalAnswers();
        templ = tmp.file(QStringLiteral("Прайс[Основной].xls"));
        // The template is an XLSX package under the variant's ".xls" name, as users'
        // templates saved by newer programs often are.
        kw::office::XlsxWriter w(templ);
        // The writer counts rows and columns from 0, while typedValue counts from 1. With one
        // record in goods the dataset cell fills a single row, so "#.Дата#" written at (1, 0) is
        // read back at (2, 1) and "#.Current_Date#" at (5, 1).
        w.writeText(0, 0, QStringLiteral("##Dataset##NAME"));
        w.writeText(1, 0, QStringLiteral("#.Дата#"));
        w.writeText(2, 0, QStringLiteral("#.Объект#"));
        w.writeText(3, 0, QStringLiteral("#.ИзОкна#"));
        w.writeText(4, 0, QStringLiteral("#.Current_Date#"));
        w.close();
        goods.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
        goods.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
        goods.CreateDataSet();
        goods.Append();
        goods.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Аспирин"));
        goods.FieldByName(QStringLiteral("PRICE")).setAsFloat(12.5);
        goods.Post();
        // Created here and not as a plain member because its path depends on the temporary folder.
        ini = std::make_unique<TkwIniFile>(tmp.file(QStringLiteral("reports.ini")));
        dm.MasterDataset = &goods;
        dm.Ini = ini.get();
        // vars and objects run in parallel, matched by index. "Дата" has no object and stays the
        // text 01.02.2024; "Объект" has an empty text, and its value comes from dateObject, 8
        // March 2024. The third entry has no name and must not disturb the others.
        vars = {QStringLiteral("Дата=01.02.2024"), QStringLiteral("Объект="), QStringLiteral("=пропуск")};
        objects = {nullptr, &dateObject, nullptr};
        dm.VarList = &vars;
        dm.VarObjects = &objects;
        // Plays the window that supplies its data late. It adds to both lists so their indexes
        // stay matched; dm keeps pointers to the containers themselves, so growth inside the
        // handler is seen by the run.
        dm.OnNeedData = [this](QObject *sender) {
            senders << sender;
            vars << QStringLiteral("ИзОкна=из окна");
            objects.push_back(nullptr);
        };
    }
    // The hook and the queued answers are global, so they are dropped here to keep one test from
    // affecting the next.
    void TearDown() override
    {
        SetOpenResultHook(nullptr);
        kw::widgets::clearModalAnswers();
    }

    QString templ;
    TClientDataSet goods;
    std::unique_ptr<TkwIniFile> ini;
    TXLSDM dm;
    QStringList vars;
    TVarListObject dateObject{kw::Variant(kw::TDateTime::encodeDate(2024, 3, 8))};
    std::vector<const TVarListObject *> objects;
    QList<QObject *> senders;
};

// Runs without a dialog because ExportFilename is set, and follows each kind of variable into its
// cell.
TEST_F(XLSDMTest, VariablesKeepTheirTypeAndTheWindowAddsItsOwn)
{
    dm.ExportFilename = tmp.file(QStringLiteral("итог.xlsx"));
    QString result;
    dm.SaveReport(templ, result);
    EXPECT_EQ(result, dm.ExportFilename);
    // One entry means the handler ran exactly once, with the report object as sender and not dm.
    EXPECT_EQ(senders, QList<QObject *>{dm.FlexCelReport});
    auto book = kw::office::OpenExcelWorkbook(result);
    const kw::office::ExcelSheet sheet = book->readSheet(0);
    EXPECT_EQ(sheet.typedValue(1, 1).toString(), QStringLiteral("Аспирин"));
    // Rows 2, 3 and 5 hold the plain text, the object's value and the built-in date. The first
    // looks like a date yet must stay a string, since only an attached object gives a variable a
    // type.
    const kw::Variant text = sheet.typedValue(2, 1), date = sheet.typedValue(3, 1), today = sheet.typedValue(5, 1);
    EXPECT_TRUE(text.isString());
    EXPECT_EQ(text.toString(), QStringLiteral("01.02.2024")) << "a text variable arrives unquoted";
    EXPECT_EQ(date.type(), kw::VarType::Date);
    EXPECT_EQ(date.toDateTime().value(), kw::TDateTime::encodeDate(2024, 3, 8).value());
    // This value exists only after OnNeedData has run, so the variables must be read after that
    // call.
    EXPECT_EQ(sheet.typedValue(4, 1).toString(), QStringLiteral("из окна"));
    EXPECT_EQ(today.toDateTime().value(), kw::TDateTime::today().value());
    EXPECT_TRUE(alertTexts().contains(QStringLiteral("Файл %1 создан").arg(result)));
}

TEST_F(XLSDMTest, CancelledDialogCreatesNothing)
{
    const QString folder = tmp.file(QStringLiteral("out"));
    QDir().mkpath(folder);
    // The folder is stored with a trailing slash, while absolutePath() returns it without one,
    // hence the comparison with the bare folder below.
    ini->WriteString(QStringLiteral("flexcel"), QStringLiteral("lastdir"), folder + u'/');
    QString shownIn;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        shownIn = qobject_cast<QFileDialog *>(d)->directory().absolutePath();
        d->reject();
    });
    // A leftover value shows that cancelling clears the result and does not merely leave it
    // untouched.
    QString result = QStringLiteral("старое");
    dm.SaveReport(templ, result);
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(shownIn, folder);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(senders.isEmpty()) << "no data asked for a cancelled run";
}

TEST_F(XLSDMTest, BareNameGetsXlsAndTheFolderIsRemembered)
{
    const QString folder = tmp.file(QStringLiteral("отчеты"));
    QDir().mkpath(folder);
    QString proposed;
    // Checks the name the dialog proposes, then picks another folder and a name without an
    // extension. accept() is protected in QFileDialog, so it is invoked by name.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *fd = qobject_cast<QFileDialog *>(d);
        proposed = fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        fd->setDirectory(folder);
        fd->selectFile(folder + QStringLiteral("/Прайс сегодня"));
        QMetaObject::invokeMethod(fd, "accept");
    });
    QString result;
    dm.SaveReport(templ, result);
    EXPECT_EQ(proposed, QStringLiteral("Прайс[Основной].xls"));
    EXPECT_EQ(result, folder + QStringLiteral("/Прайс сегодня.xls"));
    // The added ".xls" also decides the format: the output is a binary workbook although the
    // template is an XLSX package.
    EXPECT_EQ(head4(result), kExcel97);
    // Read through a second TkwIniFile on the same path, so the setting must have reached the file
    // and not just the fixture's object.
    EXPECT_EQ(TkwIniFile(tmp.file(QStringLiteral("reports.ini")))
                  .ReadString(QStringLiteral("flexcel"), QStringLiteral("lastdir"), QString()),
              folder + u'/');
    EXPECT_TRUE(alertTexts().contains(QStringLiteral("Файл %1 создан").arg(result)));
}

TEST_F(XLSDMTest, FailuresRaiseWithoutTheCreatedAlert)
{
    // First a missing template, where the whole message is known, then an output folder that
    // doesn't exist, where only the path is required in the text.
    const struct
    {
        QString templ, output, message;
    } cases[] = {
        {tmp.file(QStringLiteral("нет.xls")), tmp.file(QStringLiteral("a.xlsx")),
         QStringLiteral("Файл %1 не найден.").arg(tmp.file(QStringLiteral("нет.xls")))},
        {templ, tmp.file(QStringLiteral("нет/b.xlsx")), tmp.file(QStringLiteral("нет/b.xlsx"))},
    };
    for (const auto &c : cases) {
        dm.ExportFilename = c.output;
        QString result;
        try {
            dm.SaveReport(c.templ, result);
            // ADD_FAILURE records the missing exception and lets the loop go on to the next case,
            // where FAIL would leave the test.
            ADD_FAILURE() << c.output.toStdString();
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().contains(c.message)) << e.message().toStdString();
        }
        EXPECT_TRUE(result.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(c.output));
        EXPECT_FALSE(alertTexts().contains(QStringLiteral("Файл %1 создан").arg(c.output)));
    }
}

TEST_F(XLSDMTest, DesignOfAMissingTemplateCreatesAnEmptyWorkbookAndOpensIt)
{
    const QString fresh = tmp.file(QStringLiteral("Прайс[Новый].XLS"));
    dm.DesignReport(fresh);
    EXPECT_EQ(head4(fresh), kExcel97);
    EXPECT_EQ(kw::office::OpenExcelWorkbook(fresh)->sheetNames().size(), 1);
    EXPECT_EQ(opened(), QStringList{fresh});
    // An existing file is opened as it is.
    const QByteArray before = tmp.read(QStringLiteral("Прайс[Основной].xls"));
    dm.DesignReport(templ);
    EXPECT_EQ(tmp.read(QStringLiteral("Прайс[Основной].xls")), before);
    EXPECT_EQ(opened().last(), templ);
}

TEST_F(XLSDMTest, ATemplateLeftInXlsxFormIsSaidInAWindow)
{
    // A converter that fails as LibreOffice does without its graphical part.
    const QString fake = tmp.write(QStringLiteral("bin/soffice"),
                                   "#!/bin/sh\necho 'Unspecified Application Error' >&2\nexit 1\n");
    // The script must be executable for its owner, or the converter could not start it and the
    // error text expected below would never appear.
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    kw::office::OfficeConverter::setProgramOverride(fake);
    const QString folder = tmp.file(QStringLiteral("RepoEdit"));
    QDir().mkpath(folder);
    const QString fresh = folder + QStringLiteral("/Прайс[Новый].XLS");
    QStringList boxes;
    // Gathers the label texts of the message box; labels without text are skipped so that the
    // count below covers messages only.
    kw::widgets::pushModalAnswer([&boxes](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            if (!l->text().isEmpty())
                boxes << l->text();
        d->accept();
    });
    dm.DesignReport(fresh);
    // The override is global, so it is removed before the ASSERT, which would leave the test early
    // on failure.
    kw::office::OfficeConverter::setProgramOverride(std::nullopt);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Создан шаблон Excel «Прайс[Новый].XLS» в папке «%1», но в формате XLSX")
                                        .arg(QDir::toNativeSeparators(folder))))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Unspecified Application Error"))) << boxes[0].toStdString();
    // Hidden and system entries are listed too, so a temporary file left by the failed conversion
    // would show up here.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Прайс[Новый].XLS")});
    EXPECT_EQ(kw::office::OpenExcelWorkbook(fresh)->sheetNames().size(), 1);
    EXPECT_EQ(opened(), QStringList{fresh});
}

// The path handed to the open hook must be the very file that was filled, and it is opened once.
TEST_F(XLSDMTest, OnScreenFillsThenOpensTheResult)
{
    dm.ExportFilename = tmp.file(QStringLiteral("экран.xlsx"));
    QString result;
    dm.SaveAndPreviewReport(templ, result);
    EXPECT_EQ(result, dm.ExportFilename);
    EXPECT_TRUE(QFileInfo(result).isFile());
    EXPECT_EQ(opened(), QStringList{result});
}

TEST(XLSReportName, DialogRefusesEmptyAndUnsafeNames)
{
    // This test doesn't use the fixture, so it empties the answer queue itself.
    kw::widgets::clearModalAnswers();
    QStringList captions;
    // Queues one reply to the name dialog. The text is captured by value because the reply runs
    // later, inside AskXLSReportName.
    const auto answer = [&](const QString &text) {
        kw::widgets::pushModalAnswer([&captions, text](QDialog *d) {
            auto *form = qobject_cast<TGetXLSRepoNameDialogForm *>(d);
            ASSERT_NE(form, nullptr);
            captions << form->windowTitle() + u'|' + form->Label1->text() + u'|' + form->BtnOk->text() + u'|' +
                            form->BtnCancel->text();
            form->EditName->setText(text);
            form->BtnOk->click();
        });
    };
    QStringList warnings;
    const auto warned = [&] {
        kw::widgets::pushModalAnswer([&warnings](QDialog *d) {
            for (QLabel *l : d->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    warnings << l->text();
            d->accept();
        });
    };
    // Answers are used in the order queued. The empty name brings the dialog back without a
    // warning, "a/b" and ".." each cause a warning box first, and the fourth name is accepted:
    // four showings and two warnings.
    answer(QString());
    answer(QStringLiteral("a/b"));
    warned();
    answer(QStringLiteral(".."));
    warned();
    answer(QStringLiteral(" Отчет 1"));
    EXPECT_EQ(TXLSDM::AskXLSReportName(), QStringLiteral(" Отчет 1")) << "the name is taken as typed";
    EXPECT_EQ(captions.size(), 4);
    EXPECT_EQ(captions.value(0), QStringLiteral("Выбор имени отчета|Укажите имя отчета:|Ok|Отмена"));
    EXPECT_EQ(warnings.count(QStringLiteral("Недопустимые символы в имени файла")), 2) << warnings.join(u';').toStdString();

    // A name typed before Cancel must be ignored, so the answer is empty.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        qobject_cast<TGetXLSRepoNameDialogForm *>(d)->EditName->setText(QStringLiteral("Отчет"));
        qobject_cast<TGetXLSRepoNameDialogForm *>(d)->BtnCancel->click();
    });
    EXPECT_TRUE(TXLSDM::AskXLSReportName().isEmpty());
}

}  // namespace

