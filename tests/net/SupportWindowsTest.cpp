// The browser window, the OpenSSL check and the remote-support window,
// offscreen, with a recording xdg-open first on PATH and the loopback HTTPS
// service as the tools' site.

#include "net/CheckOpenSSLUnit.h"
#include "net/InstantSupportUnit.h"
#include "net/MyWebBrowserUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/widgets/Application.h"
#include "support/HttpsService.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"
#include "support/WholeTexts.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimeZone>
#include <QSplitter>
#include <QThread>
#include <QApplication>
#include <QJsonObject>

#include <gtest/gtest.h>

using kw::test::HttpsService;

namespace {

// Walks the shared alert stack in index order and skips null entries. Some tests compare the whole
// list, so they depend on SetUp having closed the hints left by earlier tests.
QStringList alertTexts()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->MessageText();
    return out;
}

// Returns the whole style sheet, not a colour, so callers look for a colour name inside it with
// contains().
QString colourOf(const QLabel *l)
{
    return l->styleSheet();
}

// Much of what this fixture touches is process-wide: PATH, the settings program name, the
// application ini object, the alerts, the tool list and the OpenSSL probe. Whatever a test changes
// there has to be put back in TearDown, or it leaks into the next test.
class SupportWindowsTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The program name moves into the temporary directory before the ini object is dropped, so
        // a later AppIniFile() does not carry on with an object made for the earlier name.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog/prog"))));
        FreeAppIniFile();
        kw::detail::setAlertAnimationSteps(0);
        CloseHints();
        oldPath = qgetenv("PATH");
        QDir().mkpath(tmp.file(QStringLiteral("bin")));
        const QString opener = tmp.file(QStringLiteral("bin/xdg-open"));
        QFile f(opener);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script appends one line per launch, with its arguments joined by spaces, so several
        // launches in one test add up in order. Only %1 is replaced by arg(); the %s is left for
        // the shell's printf.
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(openedLog()).toUtf8());
        f.close();
        // Without the execute bit the PATH search would pass over this file and could reach a real
        // xdg-open.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The directory goes in front of the old PATH instead of replacing it, so other programs
        // can still be found.
        qputenv("PATH", tmp.file(QStringLiteral("bin")).toLocal8Bit() + ":" + oldPath);
    }
    void TearDown() override
    {
        // Also undoes the test that replaces PATH entirely.
        qputenv("PATH", oldPath);
        CloseHints();
        kw::net::SetSupportTools({});
        kw::net::SetOpenSSLProbe({});
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
    }
    QString openedLog() const { return tmp.file(QStringLiteral("opened.log")); }
    QStringList opened() const
    {
        QFile f(openedLog());
        // No log file simply means that nothing has been opened yet, so it counts as an empty list
        // and not as an error.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits for the recording xdg-open (started detached).
    QStringList waitOpened(int count) const
    {
        // Polls at most 200 times with 10 ms pauses, about two seconds. On a timeout it returns
        // what has been logged so far, so the caller's comparison fails instead of the test
        // hanging.
        for (int i = 0; i < 200 && opened().size() < count; ++i)
            QThread::msleep(10);
        return opened();
    }
    QByteArray oldPath;
};

TEST_F(SupportWindowsTest, BrowserHandsTheAddressToTheDesktopAndLogsIt)
{
    // Stored before the form is constructed, because the bottom panel takes its starting height
    // from this value.
    AppIniFile()->WriteInteger(QStringLiteral("TMyWebBrowserForm"), QStringLiteral("splitter1"), 120);
    auto *w = new TMyWebBrowserForm;
    w->resize(600, 420);
    w->show();
    EXPECT_EQ(w->PanelBottom->height(), 120);
    w->Navigate(QStringLiteral("https://example.org/a?b=1&c=2"));
    EXPECT_EQ(w->EditAddress->text(), QStringLiteral("https://example.org/a?b=1&c=2"));
    EXPECT_EQ(w->MemoStatus->toPlainText(),
              QStringLiteral("Открыто во внешнем браузере: https://example.org/a?b=1&c=2"));
    // The exact match shows that the query arrived whole: an unquoted shell command line would
    // have been cut at the '&'.
    EXPECT_EQ(waitOpened(1), QStringList{QStringLiteral("https://example.org/a?b=1&c=2")});
    // These stay disabled even after a navigation, since the page is shown in another program.
    for (QAction *a : {w->ActionStop, w->ActionBack, w->ActionForward})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // Typed without a scheme: a web address, never a program of that name.
    w->EditAddress->setText(QStringLiteral("xterm"));
    // Emitting the signal takes the same path as pressing Enter in the address field. This is the
    // second launch, so its line has index 1; value(1) gives an empty string if it did not arrive
    // in time, which fails the check without reading out of range.
    Q_EMIT w->EditAddress->returnPressed();
    EXPECT_EQ(waitOpened(2).value(1), QStringLiteral("https://xterm"));
    w->Splitter1->setSizes({w->Splitter1->height() - 150, 150});
    // The splitter may not grant exactly 150, so the height really reached is what the stored
    // value is compared with.
    const int saved = w->PanelBottom->height();
    // The form is on the heap so that it can be destroyed here, before the ini value is read back.
    delete w;
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("TMyWebBrowserForm"), QStringLiteral("splitter1"), 0), saved);
}

TEST_F(SupportWindowsTest, BrowserWithoutADesktopOpenerLogsTheShellError)
{
    // This directory is not created, and the old PATH is not appended, so neither the recording
    // xdg-open nor a real one can be found.
    qputenv("PATH", tmp.file(QStringLiteral("empty")).toLocal8Bit());
    TMyWebBrowserForm w;
    w.Navigate(QStringLiteral("https://example.org/"));
    EXPECT_EQ(w.MemoStatus->toPlainText(),
              QStringLiteral("Не удалось открыть во внешнем браузере: https://example.org/ (в системе нет программы, "
                             "которая это открывает (xdg-open))"));
}

TEST_F(SupportWindowsTest, OpenSSLCheckReportsTheSystemLibrary)
{
    AppIniFile()->WriteString(QStringLiteral("support"), QStringLiteral("WebSite"), QStringLiteral("https://site.test"));
    // A listing of the program folder, compared again after the download button is clicked to show
    // that the click adds no file there.
    const QString before = QDir(tmp.file(QStringLiteral("prog"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(',');
    auto *f = ShowCheckOpenSSLForm();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Проверка OpenSSL на данном рабочем месте"));
    // No probe is installed yet, so this part examines the real library and needs OpenSSL 3 on the
    // machine running the test.
    EXPECT_EQ(f->LabelStatus->text(), QStringLiteral("Библиотека загружена, OpenSSL доступен на этом ПК"));
    EXPECT_TRUE(colourOf(f->LabelStatus).contains(QStringLiteral("navy")));
    EXPECT_TRUE(f->LabelVersion->text().startsWith(QStringLiteral("OpenSSL 3"))) << f->LabelVersion->text().toStdString();
    EXPECT_EQ(ShowCheckOpenSSLForm(), f);  // the open one comes forward

    f->ButtonDownload->click();
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral(
                                "Библиотеки OpenSSL устанавливаются пакетами системы (libssl3); загрузка не требуется.")});
    EXPECT_EQ(QDir(tmp.file(QStringLiteral("prog"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(','), before);

    f->ButtonExtBrowser->click();
    EXPECT_EQ(opened(), QStringList{QStringLiteral("https://site.test/download/utils/openssl/")});

    // From here the probe is replaced and the same form checks again, overwriting its labels. A
    // default-constructed state counts as "not found" and gives maroon; a probe that throws is
    // caught by the form, which puts the exception text into the label and turns it red.
    kw::net::SetOpenSSLProbe([] { return kw::net::TOpenSSLState{}; });
    f->CheckSSL();
    EXPECT_EQ(f->LabelStatus->text(), QStringLiteral("Библиотека не найдена, OpenSSL пока не доступен на этом ПК"));
    EXPECT_TRUE(colourOf(f->LabelStatus).contains(QStringLiteral("maroon")));
    kw::net::SetOpenSSLProbe([]() -> kw::net::TOpenSSLState { throw std::runtime_error("boom"); });
    f->CheckSSL();
    EXPECT_EQ(f->LabelStatus->text(), QStringLiteral("Ошибка: boom\r\nОчевидно, на этом ПК проблемы с OpenSSL"));
    EXPECT_TRUE(colourOf(f->LabelStatus).contains(QStringLiteral("red")));
    delete f;
}

TEST_F(SupportWindowsTest, FrameCommandsOpenTheWindows)
{
    InstallSupportWindows();
    // The only tool points at a loopback port, so opening the support window contacts nothing
    // outside this machine.
    kw::net::SetSupportTools({{QStringLiteral("T"), QStringLiteral("t.exe"), QStringLiteral("https://127.0.0.1:1/t.exe"), {}}});
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ActionCheckOpenSSL")));
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ActionInstantSupport")));
    int found = 0;
    // RunFrameCommand only reports success, so the windows are found by type among the visible
    // top-level widgets. deleteLater keeps the pointers in the list valid while the loop is still
    // running.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && (dynamic_cast<TCheckOpenSSLForm *>(w) || dynamic_cast<TInstantSupportForm *>(w))) {
            ++found;
            w->deleteLater();
        }
    EXPECT_EQ(found, 2);
    // No event loop runs here, so the deferred deletions are carried out explicitly, before
    // TearDown takes the settings away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The command registry outlives the test, so both entries are removed again.
    UnregisterFrameCommand(QStringLiteral("ActionCheckOpenSSL"));
    UnregisterFrameCommand(QStringLiteral("ActionInstantSupport"));
}

// Under a main window with a window area the OpenSSL check becomes a child window of
// exactly its own fixed size (not a share of the area that cuts its longer lines), with
// every text whole.
TEST_F(SupportWindowsTest, TheOpenSSLCheckOpensAsAChildWindowOfItsOwnSizeWithItsTextsWhole)
{
    QMainWindow main;
    auto *area = new QMdiArea;
    main.setCentralWidget(area);
    main.resize(1024, 720);
    main.show();
    kw::widgets::setMainForm(&main);
    QPointer<TCheckOpenSSLForm> form = ShowCheckOpenSSLForm();
    ASSERT_NE(form.data(), nullptr);
    // An MDI subwindow is the parent of the widget it holds. If the form had opened as a window of
    // its own, this cast would give null.
    auto *sub = qobject_cast<QMdiSubWindow *>(form->parentWidget());
    // Cleared before the next assertion, which may leave the test early, and before the main
    // window goes out of scope.
    kw::widgets::setMainForm(nullptr);
    ASSERT_NE(sub, nullptr) << "a child window";
    EXPECT_EQ(form->size(), form->minimumSize()) << "its own fixed size";
    const QMargins m = sub->contentsMargins();
    // The frame adds only its margins: with 4 pixels on the left and right, a form 400 wide would
    // need a subwindow 408 wide.
    EXPECT_EQ(sub->size(), form->size() + QSize(m.left() + m.right(), m.top() + m.bottom()));
    EXPECT_EQ(kw::test::cutTexts(sub), QStringList());
    // Deletes the form too, as its child.
    delete sub;
}

TEST(SupportURLEncoding, KeepsTheListedCharactersAndEncodesTheRest)
{
    // A space becomes '+', and other characters outside the kept set become %XX. Cyrillic is
    // encoded as Windows-1251, one byte per letter, so the seven letters of "скачать" give seven
    // escapes where UTF-8 would give fourteen. '%' is escaped as well, so an address that is
    // already encoded would be encoded twice.
    struct Case
    {
        QString in;
        QByteArray out;
    } cases[] = {
        {QStringLiteral("a b"), "a+b"},
        {QStringLiteral("https://x.ru/скачать/Download/598"), "https://x.ru/%F1%EA%E0%F7%E0%F2%FC/Download/598"},
        {QStringLiteral("$-_@.&+!*\"'(),;/#?:"), "$-_@.&+!*\"'(),;/#?:"},
        {QStringLiteral("%~=[]"), "%25%7E%3D%5B%5D"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kw::net::EncodeSupportURL(c.in), c.out) << c.in.toStdString();
}

// Adds a local HTTPS server to the base fixture. The base SetUp has to run first, because the
// certificate setting is written into the temporary ini file.
class InstantSupportTest : public SupportWindowsTest
{
protected:
    void SetUp() override
    {
        SupportWindowsTest::SetUp();
        ASSERT_TRUE(https.start()) << https.errorString().toStdString();
        // Names the server's own CA file, so that the client can verify its certificate.
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), https.caFile());
    }
    // Must run before the form is constructed. The route goes into the address of the second tool
    // only and selects how the server answers; the saved index 1 makes the form open on that tool,
    // so a form that ignored the setting would show the first one.
    void useTool(const QString &route)
    {
        kw::net::SetSupportTools({{QStringLiteral("Первый"), QStringLiteral("first.exe"),
                                   https.baseUrl() + QStringLiteral("/ok/first.exe"), QString()},
                                  {QStringLiteral("Клиент"), QStringLiteral("client.exe"),
                                   https.baseUrl() + QStringLiteral("/") + route + QStringLiteral("/client.exe"),
                                   QStringLiteral("Agent 1")}});
        TIniFile(TInstantSupportForm::SettingsFileName()).WriteInteger(QStringLiteral("common"), QStringLiteral("EditVar"), 1);
    }
    QString local() const { return SettingsFolder() + QStringLiteral("client.exe"); }
    void putLocal(qint64 size, const QDateTime &modified)
    {
        QFile f(local());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'M'));
        // Flushed before the date is set, because data written out later would move the
        // modification time to now.
        f.flush();
        f.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    HttpsService https;
};

// /headers/ answers with 5 bytes, dated 15.11.1994 08:12:31 UTC.
TEST_F(InstantSupportTest, LocalAndSiteChecks)
{
    useTool(QStringLiteral("headers"));
    const QDateTime site(QDate(1994, 11, 15), QTime(8, 12, 31), QTimeZone::utc());
    // The form shows local time, so the expected text is converted too and the test holds in any
    // time zone.
    const QString siteText = site.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    // Row two is 30 seconds off and still counts as matching, so small date differences are
    // tolerated. Row three differs in both date and size and gets two messages joined by \r; its
    // empty local text means that label is not checked. Row four has the same date, so only the
    // size, 200000 against 5, is reported.
    struct Case
    {
        qint64 size;  // -1: no file
        QDateTime modified;
        QString local, localColour, site, siteColour;
    } cases[] = {
        {-1, {}, QStringLiteral("Файл не найден на диске, требуется загрузка"), QStringLiteral("maroon"),
         QStringLiteral("Размер файла: 5, дата: ") + siteText, QStringLiteral("navy")},
        {5, site.addSecs(30), QStringLiteral("Файл загружен, но размер подозрительный (5 байт). Вероятно, это не исполняемый файл"),
         QStringLiteral("maroon"), QStringLiteral("Файлы на сайте и загруженный совпадают"), QStringLiteral("navy")},
        {51200, site.addDays(3), QString(), QString(),
         QStringLiteral("Различаются даты файлов: загруженный: %1, на сайте: %2\rРазличаются размеры файлов: загруженный: 51200, на сайте: 5")
             .arg(site.addDays(3).toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), siteText),
         QStringLiteral("green")},
        {200000, site, QStringLiteral("Файл загружен (размер: 200000 байт), можно стартовать"), QStringLiteral("navy"),
         QStringLiteral("Различаются размеры файлов: загруженный: 200000, на сайте: 5"), QStringLiteral("green")},
    };
    for (const Case &c : cases) {
        QFile::remove(local());
        if (c.size >= 0)
            putLocal(c.size, c.modified);
        TInstantSupportForm f;
        // Both checks run while the window is being shown, so the labels can be read straight
        // afterwards.
        f.show();
        EXPECT_EQ(f.EditVar->currentIndex(), 1);
        if (!c.local.isEmpty()) {
            EXPECT_EQ(f.LabelComment1->text(), c.local);
            EXPECT_TRUE(colourOf(f.LabelComment1).contains(c.localColour));
        }
        EXPECT_EQ(f.LabelComment2->text(), c.site) << c.size;
        EXPECT_TRUE(colourOf(f.LabelComment2).contains(c.siteColour));
    }
    // The site check asks for headers only, so the size of 5 comes from the answer's length header
    // and not from a download. The agent string is the tool's fourth value.
    const QJsonObject head = https.requestRecords().last();
    EXPECT_EQ(head.value(QStringLiteral("method")).toString(), QStringLiteral("HEAD"));
    EXPECT_EQ(HttpsService::recordHeader(head, QStringLiteral("User-Agent")), QStringLiteral("Agent 1"));
}

TEST_F(InstantSupportTest, SiteCheckWithoutLengthOrAnswer)
{
    useTool(QStringLiteral("nolength"));
    {
        TInstantSupportForm f;
        // Set before show() so that a label left untouched can be told from one that was cleared:
        // with no length in the answer, the form leaves the old text.
        f.LabelComment2->setText(QStringLiteral("прежний"));
        f.show();
        EXPECT_EQ(f.LabelComment2->text(), QStringLiteral("прежний"));
    }
    useTool(QStringLiteral("missing"));
    TInstantSupportForm f;
    f.show();
    EXPECT_EQ(f.LabelComment2->text(), QStringLiteral("Ошибка:Не могу считать данные по указанной ссылке"));
    EXPECT_TRUE(colourOf(f.LabelComment2).contains(QStringLiteral("maroon")));
}

TEST_F(InstantSupportTest, DownloadSavesThePrivateFileAndTheChoice)
{
    useTool(QStringLiteral("ok"));
    // Becomes the body served under /ok/, large enough for the form to accept the file as
    // startable; the 5-byte file in LocalAndSiteChecks is called suspicious.
    https.setSheet(QByteArray(200000, 'Z'));
    auto *f = new TInstantSupportForm;
    f->show();
    EXPECT_TRUE(f->UpdateProgram());
    QFile file(local());
    EXPECT_EQ(file.size(), 200000);
    // Of the masked bits only reading by the current user may be set: the saved file is not
    // executable, and neither group nor others can read it.
    EXPECT_EQ(file.permissions() & (QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                     QFileDevice::ExeUser | QFileDevice::ReadUser),
              QFileDevice::ReadUser);
    EXPECT_EQ(f->LabelComment1->text(), QStringLiteral("Файл загружен (размер: 200000 байт), можно стартовать"));
    EXPECT_EQ(https.requestRecords().last().value(QStringLiteral("path")).toString(), QStringLiteral("/ok/client.exe"));
    // Started: only the warning; nothing runs.
    f->ButtonStart->click();
    EXPECT_EQ(alertTexts().last(),
              QStringLiteral("Программа Клиент работает только в Windows и на этом компьютере не запускается."));
    f->EditVar->setCurrentIndex(0);
    delete f;
    // A fresh TIniFile reads what was stored when the form was destroyed; the default of -1 tells
    // a missing key from a stored 0.
    EXPECT_EQ(TIniFile(TInstantSupportForm::SettingsFileName()).ReadInteger(QStringLiteral("common"), QStringLiteral("EditVar"), -1), 0);
}

TEST_F(InstantSupportTest, AFailedDownloadKeepsTheOldClient)
{
    useTool(QStringLiteral("missing"));
    // An older client of a different size from anything served here, so its 150000 bytes show
    // afterwards that it was not replaced.
    putLocal(150000, QDateTime::currentDateTime());
    TInstantSupportForm f;
    EXPECT_FALSE(f.UpdateProgram());
    EXPECT_EQ(QFileInfo(local()).size(), 150000);
    // A failed transfer must not leave its .download file beside the old client either.
    EXPECT_FALSE(QFile::exists(local() + QStringLiteral(".download")));
    EXPECT_EQ(alertTexts().last(), QStringLiteral("Не могу получить файл"));
}

TEST_F(InstantSupportTest, SavedIndexBeyondTheListAndTheChoiceOnlyLookedAt)
{
    useTool(QStringLiteral("ok"));
    // Overwrites the index 1 stored by useTool. With two tools, 9 is out of range, so nothing is
    // selected and StartProgram has to warn instead of using the index.
    TIniFile(TInstantSupportForm::SettingsFileName()).WriteInteger(QStringLiteral("common"), QStringLiteral("EditVar"), 9);
    {
        TInstantSupportForm f;
        f.show();
        EXPECT_EQ(f.EditVar->currentIndex(), -1);
        f.StartProgram();
        EXPECT_EQ(alertTexts().last(), QStringLiteral("Файл не указан\rОбратитесь в техподдержку"));
        f.EditVar->setCurrentIndex(0);
    }
    EXPECT_EQ(TIniFile(TInstantSupportForm::SettingsFileName()).ReadInteger(QStringLiteral("common"), QStringLiteral("EditVar"), -1), 0);
    // Starts the second half from a known stored value. This form is neither asked to download nor
    // to start anything, so changing the selection to 0 must leave the 1 in place.
    TIniFile(TInstantSupportForm::SettingsFileName()).WriteInteger(QStringLiteral("common"), QStringLiteral("EditVar"), 1);
    {
        TInstantSupportForm f;
        f.show();
        f.EditVar->setCurrentIndex(0);  // only looked at
    }
    EXPECT_EQ(TIniFile(TInstantSupportForm::SettingsFileName()).ReadInteger(QStringLiteral("common"), QStringLiteral("EditVar"), -1), 1);
}

}  // namespace
