// Members the program adds to the engine's standard classes, used from scripts:
// string-list files in each text encoding, the power-off flag at the end of the
// run, the main window, 64-bit field values, the separators' snapshot and the
// guard that leaves members the engine already has alone.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"

#include "app/ShutDownUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/script/DataSetClasses.h"
#include "platform/widgets/Application.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using kw::Variant;
using kw::test::TempDirTest;

class ScriptStandardAdditionsTest : public TempDirTest
{
protected:
    void SetUp() override { InstallScriptHost(); }

    static QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"),
                       const std::function<void(TMyFastScript &)> &prepare = {})
    {
        TMyFastScript s;
        s.SyntaxType = dialect;
        s.SetLines(program.split(u'\n'));
        if (prepare)
            prepare(s);
        if (!s.Compile())
            return QStringLiteral("Compile: ") + s.ErrorMsg;
        if (!s.Run())
            return QStringLiteral("Error: ") + s.ErrorMsg;
        return s.GetVariable(QStringLiteral("R")).toString();
    }
    static QString lit(const QString &s)
    {
        QString q = s;
        q.replace(u'\'', QStringLiteral("''"));
        return u'\'' + q + u'\'';
    }
    static QByteArray bytesOf(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

const QString kLines = QStringLiteral("Аптека №1\nprice;1,50\n\nЁлка €");

TEST_F(ScriptStandardAdditionsTest, StringListFilesInEachEncoding)
{
    struct Row
    {
        const char *encoding;
        QByteArray start;   // what the file begins with
        bool roundTrips;
    };
    const Row rows[] = {
        {"UTF8", QByteArray("\xEF\xBB\xBF\xD0\x90"), true},
        {"UNICODE", QByteArray("\xFF\xFE\x10\x04", 4), true},
        {"UTF7", QByteArray("+BBAEPw"), true},
        {"ASCII", QByteArray("?????? ?1\r\n"), false},
    };
    for (const Row &r : rows) {
        const QString enc = QString::fromLatin1(r.encoding);
        const QString path = tmp.file(QStringLiteral("list-%1.txt").arg(enc));
        const QString result = run(QStringLiteral("var R: string; L, M: TStringList;\nbegin\n  L := TStringList.Create;\n"
                                                  "  L.Text := %1;\n  L.SaveToFile%2(%3);\n  M := TStringList.Create;\n"
                                                  "  M.LoadFromFile%2(%3);\n  R := BoolToStr(M.Text = L.Text, True) + ':' + IntToStr(M.Count);\nend.")
                                       .arg(lit(kLines).replace(QStringLiteral("\n"), QStringLiteral("' + #13#10 + '")), enc,
                                            lit(path)));
        EXPECT_EQ(result, r.roundTrips ? QStringLiteral("True:4") : QStringLiteral("False:4")) << r.encoding;
        EXPECT_TRUE(bytesOf(path).startsWith(r.start)) << r.encoding << " " << bytesOf(path).left(16).toHex().constData();
    }
    // UTF-7 is plain 7-bit text that the system's converter reads back.
    const QByteArray utf7 = bytesOf(tmp.file(QStringLiteral("list-UTF7.txt")));
    for (char c : utf7)
        EXPECT_LT(uchar(c), 0x80);
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-7"), QStringLiteral("-t"), QStringLiteral("UTF-8"),
                                          tmp.file(QStringLiteral("list-UTF7.txt"))});
    ASSERT_TRUE(iconv.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()), QString(kLines).replace(u'\n', QStringLiteral("\r\n")) + QStringLiteral("\r\n"));

    // Saving again replaces the whole file; a folder that is not there is an error.
    const QString again = tmp.file(QStringLiteral("again.txt"));
    const QString twice = QStringLiteral("var R: string; L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.Text := %1;\n"
                                         "  L.SaveToFileUTF8(%2);\nend.");
    EXPECT_EQ(run(twice.arg(lit(QStringLiteral("длинная строка")), lit(again))), "");
    EXPECT_EQ(run(twice.arg(lit(QStringLiteral("x")), lit(again))), "");
    EXPECT_EQ(bytesOf(again), QByteArray("\xEF\xBB\xBFx\r\n"));
    const QString nowhere = tmp.file(QStringLiteral("no/such/folder/a.txt"));
    EXPECT_EQ(run(twice.arg(lit(QStringLiteral("x")), lit(nowhere))),
              QStringLiteral("Error: Не удается создать файл \"%1\"").arg(nowhere));

    // A UTF-8 file read as ASCII does not give the lines back (a "?" for every byte of
    // the mark and of each Cyrillic letter); a missing file is an error.
    EXPECT_EQ(run(QStringLiteral("var R: string; L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.LoadFromFileASCII(%1);\n"
                                 "  R := L[0];\nend.")
                      .arg(lit(tmp.file(QStringLiteral("list-UTF8.txt"))))),
              QStringLiteral("??????????????? ???1"));
    EXPECT_EQ(run(QStringLiteral("var R: string; L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.LoadFromFileUTF8(%1);\nend.")
                      .arg(lit(tmp.file(QStringLiteral("none.txt"))))),
              QStringLiteral("Error: Не удается открыть файл \"%1\"").arg(tmp.file(QStringLiteral("none.txt"))));
}

TEST_F(ScriptStandardAdditionsTest, PowerOffFlagDecidesTheEndOfTheRun)
{
    int calls = 0;
    SetPowerOffFunction([&calls] { ++calls; });
    for (const bool on : {true, false}) {
        calls = 0;
        EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  Application.ExitWinOnTerminate := True;\n"
                                     "  Application.ExitWinOnTerminate := %1;\n  R := Application.ExitWinOnTerminate;\nend.")
                          .arg(on ? QStringLiteral("True") : QStringLiteral("False"))),
                  on ? QStringLiteral("True") : QStringLiteral("False"));
        EXPECT_EQ(ExitWinOnTerminate(), on);
        FinalizeShutDownUnit();
        EXPECT_EQ(calls, on ? 1 : 0);
    }
    SetExitWinOnTerminate(false);
    SetPowerOffFunction({});
}

TEST_F(ScriptStandardAdditionsTest, MembersTheEngineHasStayItsOwnAndAreAddedOnce)
{
    // Several engines: the shared class gets the added members once.
    for (int i = 0; i < 3; ++i) {
        TMyFastScript s;
        (void)s;
    }
    TfsClassVariable *app = fsGlobalUnit()->FindClass(QStringLiteral("TApplication"));
    ASSERT_NE(app, nullptr);
    auto count = [](TfsClassVariable *cls, const char *name) {
        int n = 0;
        for (const auto &m : cls->Members)
            n += m->name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        return n;
    };
    for (const char *name : {"ExitWinOnTerminate", "Terminate", "MainForm", "ExeName", "ProcessMessages"})
        EXPECT_EQ(count(app, name), 1) << name;
    EXPECT_EQ(count(fsGlobalUnit()->FindClass(QStringLiteral("TStrings")), "SaveToFileUTF8"), 1);
    EXPECT_EQ(count(fsGlobalUnit()->FindClass(QStringLiteral("TScreen")), "Width"), 1);
    // The engine's own Terminate stays: it marks the application terminated.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  Application.Terminate;\n  R := Application.Terminated;\nend.")), "True");
    // That quit marks the thread as quitting, so every event loop of the tests that follow
    // in this process would return at once; the application's own loop, run and ended
    // here, clears the mark as a program's end would.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();

    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  R := TStringList.Create.ToString + '|' + Exception.Create('Сбой').ToString;\nend.")),
              "TStringList|Сбой");
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  R := Ord(dsOpening) * 100 + Ord(dsSetKey) * 10 + Ord(dsBrowse);\nend.")), "1241");
    TMyFastScript s;
    TfsClassVariable *large = s.FindClass(QStringLiteral("TLargeintField"));
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(large->InheritsFrom(s.FindClass(QStringLiteral("TField"))));
}

TEST_F(ScriptStandardAdditionsTest, SeparatorsAreASnapshotAndTheCurrencyStringLive)
{
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  R := DecimalSeparator + DateSeparator + TimeSeparator + CurrencyString + "
                                 "GetCurrencyString;\nend.")),
              QString(fs.decimalSeparator) + fs.dateSeparator + fs.timeSeparator + fs.currencyString + fs.currencyString);
    // Assigning a separator changes the script's copy only.
    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  DecimalSeparator := '.';\n  R := DecimalSeparator + FloatToStr(1.5);\nend.")),
              QStringLiteral(".1") + fs.decimalSeparator + QStringLiteral("5"));
    EXPECT_EQ(kw::FormatSettings::global().decimalSeparator, fs.decimalSeparator);
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  R := Ord(ThousandSeparator);\nend.")),
              QString::number(fs.thousandSeparator.unicode()));
    // The application flag is kept without effect.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  Application.UpdateFormatSettings := False;\n"
                                 "  R := Application.UpdateFormatSettings;\n  Application.UpdateFormatSettings := True;\nend.")),
              "False");
}

TEST_F(ScriptStandardAdditionsTest, MainWindowScreenAndLargeFieldValues)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  R := IntToStr(Screen.Width) + 'x' + IntToStr(Screen.Height) + ':' + "
                                 "IntToStr(Application.Handle);\nend.")),
              QStringLiteral("%1x%2:0").arg(screen->geometry().width()).arg(screen->geometry().height()));
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  R := Application.MainForm = nil;\nend.")), "True");

    auto *window = new QMainWindow;
    window->setWindowTitle(QStringLiteral("Главное окно"));
    QPointer<QMainWindow> alive(window);
    kw::widgets::setMainForm(window);
    window->show();
    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  R := Application.MainForm.Caption + ':' + IntToStr(Application.MainFormHandle);\n"
                                 "  Application.MainForm.Free;\nend.")),
              QStringLiteral("Главное окно:%1").arg(qint64(window->winId())));
    // Free from a script leaves the program's window as it was.
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  R := Application.MainForm.Caption;\nend.")), "Главное окно");
    // Nor can a script make it modal or put it into one of its own windows.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  R := Application.MainForm.ShowModal;\nend.")),
              QStringLiteral("Error: Окно программы нельзя показать модально"));
    EXPECT_EQ(run(QStringLiteral("var R: Variant; P: TPanel;\nbegin\n  P := TPanel.Create(nil);\n"
                                 "  Application.MainForm.Parent := P;\nend.")),
              QStringLiteral("Error: Окно программы нельзя поместить в другой элемент"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parentWidget(), nullptr);
    kw::widgets::setMainForm(nullptr);
    delete window;

    auto cds = std::make_shared<TClientDataSet>();
    cds->FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
    cds->CreateDataSet();
    cds->Append();
    cds->FieldByName(QStringLiteral("ID")).setAsLargeInt(9'000'000'000LL);
    cds->Post();
    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  R := IntToStr(D.FieldByName('ID').AsLargeInt);\n  D.Edit;\n"
                                 "  D.FieldByName('ID').AsLargeInt := 9000000001;\n  D.Post;\nend."),
                  QStringLiteral("PascalScript"),
                  [&](TMyFastScript &s) { s.SetVariable(QStringLiteral("D"), QStringLiteral("TDataSet"), kw::script::wrapDataSet(cds)); }),
              "9000000000");
    EXPECT_EQ(cds->FieldByName(QStringLiteral("ID")).AsLargeInt(), 9'000'000'001LL);
}

TEST_F(ScriptStandardAdditionsTest, OtherDialectsReachTheAdditions)
{
    const QString path = tmp.file(QStringLiteral("c.txt"));
    EXPECT_EQ(run(QStringLiteral("variant R;\n{\n  TStringList L = new TStringList;\n  L.Add(\"Цена\");\n  L.SaveToFileUNICODE(\"%1\");\n"
                                 "  L.Clear;\n  L.LoadFromFileUNICODE(\"%1\");\n  R = L[0] + GetCurrencyString;\n}")
                      .arg(path),
                  QStringLiteral("C++Script")),
              QStringLiteral("Цена") + kw::FormatSettings::global().currencyString);
    EXPECT_EQ(run(QStringLiteral("dim R\nR = Application.Handle & \"/\" & Ord(dsEdit)"), QStringLiteral("BasicScript")), "0/2");
}

} // namespace
