// Packages taken in from a file and made by hand. The partner is a pharmacy with a
// database of its own (a second copy of the template): it builds real packages into
// files, which the wholesaler (the test's data module) takes in through the dialog.
// The dialogs are answered through the modal-answer queue.
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "integration/PacketDialogsUnit.h"
#include "mail/MultiParserUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/kwRefElementUnit.h"
#include "support/QStringPrint.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <functional>

using apptest::exec;
using kw::Variant;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// The texts of a message window's labels.
QString dialogText(QDialog *d)
{
    // Empty labels are skipped and the rest joined, so a test can search for a phrase without
    // knowing which label holds it.
    QStringList texts;
    for (QLabel *l : d->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            texts << l->text();
    return texts.join(QLatin1Char('|'));
}

// A copy of what one alert shows. The tests tell the outcome by the header, which differs for
// success, warning and error, and read the details from the text.
struct THint
{
    QString text, header;
};

}  // namespace

// Both partners run in one process but not at once. The data module belongs to the wholesaler, and
// asPharmacy swaps it for the pharmacy's while a package is being built. Through "other" the tests
// prepare and inspect the wholesaler's database without going through the code under test.
class PacketDialogsTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        // The role is a global of the program, so it is kept here and put back in TearDown.
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        // The wholesaler's own id is 1001. The main address is the value that the script packages
        // try to change in a later test.
        exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3, main_address = "
                                    "'server@kavit.example'"));
        const QString insert = QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, "
                                              "isenabled) values (?, ?, ?, ?, ?)");
        // Type 2 marks the wholesaler and type 1 the pharmacies. The last one is disabled, and its
        // name has quotes, a slash and a colon, which the test of proposed file names needs.
        exec(*other, insert, {1001, u8("Склад"), QStringLiteral("whs@example.ru"), 2, 1});
        exec(*other, insert, {1002, u8("Аптека №1"), QStringLiteral("apteka1@example.ru"), 1, 1});
        exec(*other, insert, {1003, u8("Аптека \"Луч\" 2/3: филиал"), QStringLiteral("luch@example.ru"), 1, 0});
        // The exchange-wide directory of organisations, as the subscriber book reads it.
        exec(*other, QStringLiteral("insert into org_tolmar (id, name) select id, name from subscriber"));
        kw::detail::setAlertAnimationSteps(0);
        // With the timer off and the clock under the test's control, queued work runs only when a
        // test moves the clock and calls RunProcessStack, so no result depends on real time.
        SetProcessStackTimerEnabled(false);
        ClearProcessStack();
        SetProcessStackClock([this] { return clock; });
        // Comes last, when the role, the own id and the subscribers are in place.
        connectDM();
    }
    void TearDown() override
    {
        ClearProcessStack();
        // The clock function holds a pointer to this fixture, so it must not outlive it.
        SetProcessStackClock({});
        // A test's hook may refer to that test's local variables, which are gone by now.
        TMultiParserHooks::SyncPreq = {};
        // Answers that a failed test left in the queue would otherwise be given to the dialogs of
        // the next one.
        kw::widgets::clearModalAnswers();
        CloseHints();
        AppSubscriberType = savedRole;
        DMTest::TearDown();
    }

    // The pharmacy's database: subscriber 1002, knowing the wholesaler.
    void preparePharmacy()
    {
        // Calling it again changes nothing, so several packages of one test come from the same
        // database and continue one sequence.
        if (pharmacy)
            return;
        pharmacy = std::make_unique<kw::test::TestDatabase>(tmp, QStringLiteral("pharmacy.fdb"));
        auto pdb = pharmacy->connect();
        exec(*pdb, QStringLiteral("update db_vars set my_id = 1002, db_version = 3"));
        exec(*pdb, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) "
                                  "values (1001, 'Склад', 'whs@example.ru', 2, 1)"));
        exec(*pdb, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) "
                                  "values (1002, 'Аптека №1', 'apteka1@example.ru', 1, 1)"));
    }

    // A request of `rows` rows added in the pharmacy, then its data package written
    // into a file as the pharmacy's program writes it.
    QString pharmacyPackage(int preq, int rows)
    {
        preparePharmacy();
        {
            // The block closes this connection before the pharmacy's data module opens the same
            // database.
            auto pdb = pharmacy->connect();
            exec(*pdb, QStringLiteral("insert into preq (id, code, id_org, info) values (?, ?, 1001, 'срочно')"),
                 {preq, QStringLiteral("З-%1").arg(preq)});
            // The row ids are built from the request's id, so 500 gives 500001, 500002 and so on,
            // and the rows of requests 500 and 600 cannot collide.
            for (int i = 1; i <= rows; ++i)
                exec(*pdb, QStringLiteral("insert into preq_rows (id, id_preq, id_prices, quantity, price) values "
                                          "(?, ?, ?, ?, 10)"),
                     {preq * 1000 + i, preq, 40 + i, i});
        }
        const QString file = tmp.file(QStringLiteral("in/%1.zip").arg(preq));
        // The package is generated by the program's own code and not put together by the test. A
        // failed ASSERT leaves just this lambda: the file is then not written, but the path is
        // still returned, and the import that follows fails too.
        asPharmacy([&] {
            TTolmarMailPackage out;
            out.SetPackageType(QStringLiteral("RW"));
            out.SetRecipient(1001);
            out.GenerateFullPackage();
            ASSERT_EQ(out.ResultCode(), pprSuccess) << out.ResultString().toStdString();
            out.SavePackageToFile(file);
        });
        return file;
    }

    // Runs work as the pharmacy's program would. The wholesaler's data module is closed first and
    // opened again last, so the two never exist together; a pointer to the old module taken before
    // the call is no longer valid afterwards.
    void asPharmacy(const std::function<void()> &work)
    {
        dm.reset();
        {
            // The role changes before the module is created, so that the module starts as a
            // pharmacy's.
            AppSubscriberType = stRTL;
            TDM pharmacyDM;
            pharmacy->configure(*pharmacyDM.DB);
            pharmacyDM.DB->open();
            work();
            AppSubscriberType = stWHS;
        }
        connectDM();
    }

    // Writes the entries of the archive `from` into `to` with Python's zipfile, in the order
    // `names` gives (over `src`), then runs `more` (lines that may add to `out`).
    static void repack(const QString &from, const QString &to, const char *names, const char *more = "")
    {
        // The option -I runs Python isolated from environment variables and user packages, so the
        // machine's setup has no influence. The text in more is added after arg has filled in %1,
        // so a Python format such as %02d in it is left alone. It needs an indent of four spaces
        // to stay inside the with block, where the archive is still open.
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-I"), QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "src = zipfile.ZipFile(sys.argv[1])\n"
                                     "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:\n"
                                     "    for name in %1:\n"
                                     "        out.writestr(name, src.read(name))\n")
                              .arg(QString::fromLatin1(names)) +
                          QString::fromLatin1(more),
                      from, to});
        // Also fails when Python cannot be started, not just after the 60 seconds.
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    }

    // Answers the import dialog with the file; the answer runs when the dialog shows.
    static void answerFile(const QString &file)
    {
        // The file name is captured by value, because the answer runs later, when the caller's
        // string may be gone.
        kw::widgets::pushModalAnswer([file](QDialog *d) {
            auto *f = qobject_cast<TGetPacketForm *>(d);
            ASSERT_NE(f, nullptr);
            f->EditPacketFileName->setText(file);
            kw::widgets::clickButton(d, u8("Принять"));
        });
    }

    // Copies the alerts in the order of the stack. Item may give null for a place, and such places
    // are skipped.
    std::vector<THint> hints()
    {
        std::vector<THint> out;
        for (int i = 0; i < AlertStack().Count(); ++i)
            if (TDesktopAlert *a = AlertStack().Item(i))
                out.push_back({a->MessageText(), a->HeaderText()});
        return out;
    }
    // Gives an empty string when there is no alert at all, so a test that expects some text fails
    // instead of reading past the end.
    QString lastHint()
    {
        const auto h = hints();
        return h.empty() ? QString() : h.back().text;
    }
    QString lastHeader()
    {
        const auto h = hints();
        return h.empty() ? QString() : h.back().header;
    }

    // Folder type 3 is the outbox. The message code is trimmed in the query, so blanks that pad
    // the stored code do not spoil the comparison. Without a type, every message in the folder
    // counts.
    qint64 outboxCount(const QString &type = QString())
    {
        if (type.isEmpty())
            return count(QStringLiteral("select count(*) from mail_messages where folder_type = 3"));
        return count(QStringLiteral("select count(*) from mail_messages where folder_type = 3 and trim(msg_code) = ?"),
                     {type});
    }

    // Stays null until a test first needs a package from the partner.
    std::unique_ptr<kw::test::TestDatabase> pharmacy;
    TSubscriberTypes savedRole = stNONE;
    // In milliseconds; the process stack sees this value as the present time.
    std::int64_t clock = 1000000;
};

// --- Import ---------------------------------------------------------------------------

// A partner's data package applies, tells what arrived, and its acknowledgement goes
// into the outbox; the same file again is refused as outdated and changes nothing.
TEST_F(PacketDialogsTest, APartnersPackageAppliesOnceAndItsAcknowledgementGoesOut)
{
    const QString file = pharmacyPackage(500, 3);
    // Together with the hook below this lets the test see when the requests that arrived are
    // handed on.
    AppIniFile()->SetIntegrationPreqCheckExists(true);
    int handedOver = 0;
    TMultiParserHooks::SyncPreq = [&] { ++handedOver; };
    answerFile(file);
    ImportPacket();

    EXPECT_EQ(lastHint(), u8("Пакет обработан \rОтветный пакет сформирован и помещен в исходящую почту Kavit"));
    EXPECT_EQ(lastHeader(), u8("Подтверждение"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from preq_rows where id_preq = 500")), 3);
    // The partner is seen from the other side here: the pharmacy stored the request with id_org
    // 1001, its supplier, and the wholesaler stores it with 1002, the sender.
    EXPECT_EQ(count(QStringLiteral("select count(*) from preq where id = 500 and id_org = 1002 and regdt_extern is "
                                   "not null")),
              1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where msg containing 'Поступили ЗАЯВКИ'")), 1);
    EXPECT_EQ(outboxCount(QStringLiteral("RWA")), 1);
    // The import records how far the sender's data has been taken in. The second import compares
    // the package with this point and so recognises it as outdated.
    const qint64 point = apptest::value(*other, QStringLiteral("select ack_sync_sid from sync where package_type = "
                                                               "'RW' and id_org = 1002"))
                             .toInt64();
    EXPECT_GT(point, 0);
    // The requests go on to the trade program a second later, as after mail.
    EXPECT_EQ(handedOver, 0);
    // One millisecond more than a second. The timer is off in the fixture, so the stack has to be
    // run by hand.
    clock += 1001;
    RunProcessStack();
    EXPECT_EQ(handedOver, 1);

    const qint64 notices = count(QStringLiteral("select count(*) from notify_logs"));
    // A local change serves as a marker: had the second import applied the package again, info
    // would be back at the pharmacy's text.
    exec(*other, QStringLiteral("update preq set info = 'изменено здесь' where id = 500"));
    answerFile(file);
    ImportPacket();
    EXPECT_EQ(lastHint(), u8("Данный диапазон данных уже принимался. Пакет устарел. Его можно просто "
                             "проигнорировать."));
    EXPECT_EQ(lastHeader(), u8("Предупреждение при обработке данных"));
    EXPECT_EQ(apptest::value(*other, QStringLiteral("select info from preq where id = 500")).toString(),
              u8("изменено здесь"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs")), notices);
    // Still the one acknowledgement from the first import; the refused file produced no second
    // answer.
    EXPECT_EQ(outboxCount(), 1);
}

// A package unpacked and packed again by another archiver (Python's zipfile, entries
// in another order) is the same package.
TEST_F(PacketDialogsTest, APackageRepackedByAnotherArchiverIsTakenIn)
{
    // Reversing the entries means the reader has to find each part by its name and not by its
    // place in the archive.
    const QString file = pharmacyPackage(500, 2);
    const QString repacked = tmp.file(QStringLiteral("repacked.zip"));
    repack(file, repacked, "reversed(src.namelist())");
    answerFile(repacked);
    ImportPacket();
    EXPECT_EQ(lastHeader(), u8("Подтверждение")) << lastHint().toStdString();
    EXPECT_EQ(count(QStringLiteral("select count(*) from preq_rows where id_preq = 500")), 2);
}

// Files in a package that are no tables of it are passed over, and the report and the notice
// say how many and name them with the reason; the tables beside them are applied.
TEST_F(PacketDialogsTest, FilesOfAPackageThatAreNoTablesAreCountedAndNamed)
{
    const QString file = pharmacyPackage(500, 2);
    const QString stuffed = tmp.file(QStringLiteral("stuffed.zip"));
    // Adds 25 entries, junk00 to junk24, of one byte each, behind the real tables.
    repack(file, stuffed, "src.namelist()", "    for i in range(25):\n        out.writestr('junk%02d.cds' % i, b'x')\n");
    answerFile(stuffed);
    ImportPacket();

    const QString report = lastHint();
    EXPECT_EQ(lastHeader(), u8("Подтверждение")) << report.toStdString();
    // The usual confirmation comes first, because the package as a whole was accepted; the passage
    // about skipped files follows it.
    EXPECT_TRUE(report.startsWith(u8("Пакет обработан \rОтветный пакет сформирован и помещен в исходящую почту Kavit\r"
                                     "Пропущено файлов пакета, не являющихся его таблицами: 25.\r\njunk00.cds - не "
                                     "читается как таблица: ")))
        << report.toStdString();
    // At most ten files are named, junk00 to junk09. The other 15 of the 25 are summed up in the
    // closing words.
    EXPECT_TRUE(report.contains(u8("\r\njunk09.cds - "))) << report.toStdString();
    EXPECT_FALSE(report.contains(u8("junk10.cds"))) << report.toStdString();
    EXPECT_TRUE(report.endsWith(u8("\r\n... и еще 15"))) << report.toStdString();
    EXPECT_EQ(count(QStringLiteral("select count(*) from preq_rows where id_preq = 500")), 2);
    // The notice has to carry the total as well as the names, since it remains when the alert has
    // been closed.
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where msg containing 'Пропущено файлов пакета, не "
                                   "являющихся его таблицами: 25.' and msg containing 'junk00.cds'")),
              1);
}

// A package whose predecessor was never taken in leaves a gap: nothing is written.
TEST_F(PacketDialogsTest, APackageAfterAGapIsRefused)
{
    // This package is built and then left aside on purpose. Building it moves the pharmacy's
    // sequence on, so the next one starts at a point the wholesaler has not reached.
    pharmacyPackage(500, 1);
    const QString second = pharmacyPackage(600, 2);
    answerFile(second);
    ImportPacket();
    EXPECT_EQ(lastHint(), u8("В пакете данных пропущен интервал. Пошлите запрос на обновление данных."));
    EXPECT_EQ(lastHeader(), u8("Ошибка при обработке данных"));
    // Not even request 600, which is complete within the package, may be written, and no
    // acknowledgement may go out, or the sender would take the gap for closed.
    EXPECT_EQ(count(QStringLiteral("select count(*) from preq")), 0);
    EXPECT_EQ(outboxCount(), 0);
}

// Script packages run SQL: from a file they are refused before anything runs.
TEST_F(PacketDialogsTest, ScriptAndQueryPackagesAreTakenOnlyByMail)
{
    for (const char *type : {"DS", "PQ"}) {
        SCOPED_TRACE(type);
        const QString file = tmp.file(QStringLiteral("%1.zip").arg(QString::fromLatin1(type)));
        // A package takes its sender from my_id. With 0, the id of the exchange server, the
        // refusal below can be put down to the type of the package and not to an unknown sender.
        exec(*other, QStringLiteral("update db_vars set my_id = 0"));
        {
            TTolmarMailPackage out;
            out.SetPackageType(QString::fromLatin1(type));
            out.SetRecipient(1001);
            auto entry = std::make_unique<TZipStream>(QStringLiteral("SCRIPT.sql"));
            entry->write("update db_vars set main_address = 'чужой@example.ru';\n");
            // Saving reads the entry from its current position, so it is taken back to the start
            // after writing.
            entry->seek(0);
            out.StreamList().push_back(std::move(entry));
            out.SavePackageToFile(file);
        }
        // Has to be restored before the import, or the wholesaler would no longer be the recipient
        // 1001 named in the package.
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        answerFile(file);
        ImportPacket();
        EXPECT_EQ(lastHint(), u8("Пакеты-скрипты и запросы принимаются только по почте"));
        EXPECT_EQ(lastHeader(), u8("Произошла ошибка"));
        // The script in the package would have changed this address, so the old value shows that
        // it did not run.
        EXPECT_EQ(apptest::value(*other, QStringLiteral("select main_address from db_vars")).toString(),
                  QStringLiteral("server@kavit.example"));
        EXPECT_EQ(outboxCount(), 0);
    }
}

// Bad files: no package, a damaged archive, a package for somebody else, an unknown
// sender. Each gives the reader's or the check's text and changes nothing.
TEST_F(PacketDialogsTest, BadFilesGiveTheReadersTextAndChangeNothing)
{
    // A real package serves as the source for the damaged file, so that its first half is genuine
    // data.
    const QString good = pharmacyPackage(500, 2);
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();

    const auto write = [&](const QString &name, const QByteArray &data) {
        QFile f(tmp.file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    const QString text = write(QStringLiteral("notes.zip"), "это не архив");
    // A ZIP archive keeps its directory at the end, so cutting off the second half removes it.
    const QString damaged = write(QStringLiteral("damaged.zip"), bytes.left(bytes.size() / 2));

    // The same package addressed to another wholesaler, and one from an unknown sender.
    const auto addressed = [&](qint64 recipient, qint64 sender) {
        exec(*other, QStringLiteral("update db_vars set my_id = ?"), {sender});
        const QString file = tmp.file(QStringLiteral("to%1from%2.zip").arg(recipient).arg(sender));
        TTolmarMailPackage out;
        out.SetPackageType(QStringLiteral("RW"));
        out.SetRecipient(recipient);
        out.SetLastSID(0);
        out.SetCurrentSID(10);
        out.SetCurrentDateTime(TDateTime::encodeDate(2026, 3, 4));
        out.SavePackageToFile(file);
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        return file;
    };
    // 1009 is not the wholesaler's id, and 4242 appears in no list of subscribers.
    const QString foreign = addressed(1009, 1002);
    const QString stranger = addressed(1001, 4242);

    // An empty textPart marks the two faults of the archive itself. For these the exact wording is
    // left open, and the checks ask for the name of the chosen file instead.
    struct TCase
    {
        const char *what;
        QString file;
        QString textPart;
    };
    const TCase cases[] = {
        {"text file", text, QString()},
        {"damaged archive", damaged, QString()},
        {"another recipient", foreign, u8("не предназначен")},
        {"unknown sender", stranger, u8("не найден в списке")},
    };
    // Each is recorded as a package that failed by mail is: an error notice and a '!'
    // line of the mail journal.
    SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
    // Runs on every way out, a failed ASSERT included. The journal is closed first and its path
    // cleared after that, so later tests do not write into this temporary directory.
    const auto closeJournal = qScopeGuard([] {
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
    });
    // Reads the journal afresh each time and keeps the lines about refused packages. The log is
    // closed first so that what it has written can be read from the file, which is in
    // Windows-1251. Before the first entry there may be no file, and the list is then empty.
    const auto failedLines = [&] {
        MailThreadSafeLogger()->CloseLog();
        QFile journal(tmp.file(QStringLiteral("Mail/account_whs.log")));
        QStringList lines;
        if (journal.open(QIODevice::ReadOnly))
            for (const QString &line : kw::fromWin1251(journal.readAll()).split(u'\n'))
                if (line.startsWith(u'!') && line.contains(u8(" не принят: ")))
                    lines << line.trimmed();
        return lines;
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the alert of the previous case, so that the texts read below belong to this one.
        CloseHints();
        answerFile(c.file);
        // Journal and notices grow from case to case, so each case compares with the state just
        // before its own import and expects exactly one entry more.
        const int journalBefore = failedLines().size();
        const qint64 noticesBefore = count(QStringLiteral("select count(*) from notify_logs where notify_log_type = 1"));
        ImportPacket();
        const QStringList journalNow = failedLines();
        ASSERT_EQ(journalNow.size(), journalBefore + 1) << journalNow.join('\n').toStdString();
        // When the package could be read far enough, the journal line names its type and sender;
        // otherwise it names the file.
        EXPECT_TRUE(journalNow.last().contains(QFileInfo(c.file).fileName()) ||
                    journalNow.last().contains(u8("Пакет RW от ")))
            << journalNow.last().toStdString();
        if (!c.textPart.isEmpty())
            EXPECT_TRUE(journalNow.last().contains(c.textPart)) << journalNow.last().toStdString();
        EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where notify_log_type = 1")), noticesBefore + 1);
        ASSERT_FALSE(hints().empty());
        EXPECT_EQ(lastHeader(), u8("Произошла ошибка"));
        EXPECT_FALSE(lastHint().isEmpty());
        if (!c.textPart.isEmpty()) {
            EXPECT_TRUE(lastHint().contains(c.textPart)) << (lastHint()).toStdString();
        } else {
            // The archive's faults name the file the user chose.
            EXPECT_TRUE(lastHint().contains(c.file)) << (lastHint()).toStdString();
            EXPECT_FALSE(lastHint().contains(u8("поток в памяти"))) << (lastHint()).toStdString();
        }
        // The good package was built but not imported, so the table of requests must still be
        // empty after each case.
        EXPECT_EQ(count(QStringLiteral("select count(*) from preq")), 0);
        EXPECT_EQ(outboxCount(), 0);
    }
}

// The dialog asks again for an empty or a missing name; Cancel ends the command.
TEST_F(PacketDialogsTest, TheFileIsAskedForUntilItExistsOrTheUserCancels)
{
    // Five answers are queued in the order in which the windows appear: a blank name, its warning,
    // a name without a file, its warning, and then Cancel. Each warning has to lead back to the
    // import dialog, or the answers would reach the wrong windows.
    QStringList warnings;
    const auto warning = [&](QDialog *d) {
        warnings << dialogText(d);
        d->done(mrOk);
    };
    answerFile(QStringLiteral("   "));
    kw::widgets::pushModalAnswer(warning);
    const QString missing = tmp.file(QStringLiteral("нет.zip"));
    answerFile(missing);
    kw::widgets::pushModalAnswer(warning);
    kw::widgets::pushModalResult(QDialog::Rejected);
    ImportPacket();
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].contains(u8("Укажите файл"))) << (warnings[0]).toStdString();
    EXPECT_TRUE(warnings[1].contains(u8("Файл ") + missing + u8(" не найден"))) << (warnings[1]).toStdString();
    // Nothing left in the queue proves that all five windows really appeared.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    EXPECT_TRUE(hints().empty());
}

// Stopping in the wait window ends the application: no acknowledgement, the point
// stays, and the same file can be taken in afterwards.
TEST_F(PacketDialogsTest, AStopInTheWaitWindowCancelsTheImport)
{
    // Forty rows give the import enough work for the stop to arrive while it is running.
    const QString file = pharmacyPackage(500, 40);
    // With an interval of 0 the timer fires whenever events are processed, which includes the
    // event handling during the import. It looks for a wait window that has its wait object, sets
    // the stop flag as the user's click would, and then switches itself off.
    QTimer stopper;
    stopper.setInterval(0);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *f = qobject_cast<TWaitForm *>(w); f && f->Wait()) {
                f->Wait()->SetStopped(true);
                stopper.stop();
            }
    });
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        qobject_cast<TGetPacketForm *>(d)->EditPacketFileName->setText(file);
        // Started just before the click, so that the search begins with the import and not
        // earlier.
        stopper.start();
        kw::widgets::clickButton(d, u8("Принять"));
    });
    ImportPacket();
    EXPECT_EQ(lastHint(), u8("Операция отменена пользователем"));
    EXPECT_EQ(outboxCount(), 0);
    // The point must stay empty: had it moved, the second attempt below would be refused as
    // outdated and the data would be lost.
    EXPECT_TRUE(apptest::value(*other, QStringLiteral("select ack_sync_sid from sync where package_type = 'RW' "
                                                      "and id_org = 1002"))
                    .isNull());

    CloseHints();
    answerFile(file);
    ImportPacket();
    EXPECT_EQ(lastHeader(), u8("Подтверждение"));
    // All 40 rows, once each, so the interrupted attempt has left nothing behind that stands in
    // the way.
    EXPECT_EQ(count(QStringLiteral("select count(*) from preq_rows")), 40);
}

// --- Export ---------------------------------------------------------------------------

// "Передать все данные" to one counterparty into a file writes a package even with
// nothing changed; the reader loads it back.
TEST_F(PacketDialogsTest, AllDataForOneCounterpartyIsWrittenToAFile)
{
    const QString file = tmp.file(QStringLiteral("out/apteka.zip"));
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TCreatePacketForm *>(d);
        // The order of the clicks matters. Choosing a counterparty or the file option can make the
        // form propose a file name, so the test's own name is entered after both.
        f->CheckOneAgent->click();
        f->Subscriber->SetID(QStringLiteral("1002"));
        f->CheckSaveInFile->click();
        f->EditPacketFileName->setText(file);
        f->EditSyncTimeType->setCurrentIndex(3);
        kw::widgets::clickButton(d, QStringLiteral("OK"));
    });
    ExportPacket();
    EXPECT_EQ(lastHint(), u8("Пакеты сформированы и сохранены в файле: ") + file);
    ASSERT_TRUE(QFile::exists(file));
    // Reading the file back with the package class checks the content and not just that a file
    // exists. A LastSID of 0 means that the range begins at the very start, as it should when all
    // data is sent.
    TTolmarMailPackage back;
    back.LoadFromFile(file);
    EXPECT_EQ(back.PackageType(), QStringLiteral("WR"));
    EXPECT_EQ(back.Recipient(), 1002);
    EXPECT_EQ(back.LastSID(), 0);
    // Saving to a file replaces the mail; nothing may be sent as well.
    EXPECT_EQ(outboxCount(), 0);

    // The choices are remembered.
    TMyIniFile *ini = AppIniFile();
    // The settings store the kind of recipient as a number: 2 for one counterparty here, 0 for all
    // of them in the next test. InMail is 0 because a file was chosen.
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("TCreatePacketForm"), QStringLiteral("checktype"), -1), 2);
    EXPECT_EQ(ini->ReadInteger(QStringLiteral("TCreatePacketForm"), QStringLiteral("InMail"), -1), 0);
    EXPECT_EQ(ini->ReadString(QStringLiteral("TCreatePacketForm"), QStringLiteral("packetfilename"), QString()), file);
}

// Every counterparty: the file cannot be chosen, the packages go into the outbox.
TEST_F(PacketDialogsTest, AllCounterpartiesGoIntoTheOutbox)
{
    // A price list gives the packages something to carry.
    exec(*other, QStringLiteral("insert into prices_header (id, code) values (7001, 'ОБЩИЙ')"));
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TCreatePacketForm *>(d);
        f->CheckAllAgents->click();
        // This click must have no effect: with all counterparties chosen the file option is not
        // available, and the choice stays on mail.
        f->CheckSaveInFile->click();
        EXPECT_TRUE(f->CheckSaveInMail->isChecked());
        EXPECT_FALSE(f->EditSubscriber->isEnabled());
        EXPECT_FALSE(f->EditPacketFileName->isEnabled());
        f->EditSyncTimeType->setCurrentIndex(3);
        kw::widgets::clickButton(d, QStringLiteral("OK"));
    });
    ExportPacket();
    EXPECT_EQ(lastHint(), u8("Пакеты сформированы и сохранены в исходящей почте"));
    EXPECT_GE(outboxCount(QStringLiteral("WR")), 1);
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("TCreatePacketForm"), QStringLiteral("checktype"), -1), 0);

    // A remembered "all" opens with one counterparty.
    TCreatePacketForm again;
    EXPECT_TRUE(again.CheckOneAgent->isChecked());
    EXPECT_TRUE(again.CheckSaveInMail->isChecked());
    EXPECT_TRUE(again.EditSubscriber->isEnabled());
    // The date can be edited only with entry 2 of the list, so it is locked at first and opens
    // after the switch.
    EXPECT_FALSE(again.EditDateFrom->isEnabled());
    again.EditSyncTimeType->setCurrentIndex(2);
    EXPECT_TRUE(again.EditDateFrom->isEnabled());
    EXPECT_EQ(again.EditSyncTimeType->itemText(1), u8("С подтвержденного момента "));
}

// OK refuses without a counterparty or without a file name; the form stays open.
TEST_F(PacketDialogsTest, OkRefusesWhileAChoiceIsMissing)
{
    // Each case fills the form just far enough to reach one particular check of the OK button.
    struct TCase
    {
        const char *what;
        std::function<void(TCreatePacketForm *)> fill;
        QString warning;
    };
    const TCase cases[] = {
        {"no counterparty", [](TCreatePacketForm *f) { f->CheckOneAgent->click(); },
         u8("Укажите контрагента или выберите другой тип передачи")},
        {"no file",
         [](TCreatePacketForm *f) {
             // This kind of recipient needs no counterparty, so the check gets as far as the file
             // name. The two blanks show that the name is trimmed before it is judged.
             f->CheckOnlyTolmar->click();
             f->CheckSaveInFile->click();
             f->EditPacketFileName->setText(QStringLiteral("  "));
         },
         u8("Не указан файл, куда нужно сохранять данные")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.what);
        QString warning;
        bool stillOpen = false;
        // The two answers nest. The click on OK inside the first one opens the warning, which
        // takes the second answer from the queue; only when that window has closed does the click
        // return and stillOpen get its value.
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            c.fill(qobject_cast<TCreatePacketForm *>(d));
            kw::widgets::clickButton(d, QStringLiteral("OK"));
            // Still visible and without a result means that OK has not closed the form. The reject
            // that follows ends the dialog, so that ExportPacket can return.
            stillOpen = d->isVisible() && d->result() == 0;
            d->reject();
        });
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            warning = dialogText(d);
            d->done(mrOk);
        });
        ExportPacket();
        EXPECT_TRUE(warning.contains(c.warning)) << (warning).toStdString();
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(outboxCount(), 0);
    }
}

// A counterparty whose id cannot be read is never taken for the exchange server (0).
TEST_F(PacketDialogsTest, AnUnreadableCounterpartyIsNoExchangeServer)
{
    struct TCase
    {
        QString text;
        bool ok;
        qint64 id;
    };
    // Blanks around a number are allowed, so " 7 " gives 7. The whole text must be a number, so
    // "12x" is not read as 12. A plain "0" is refused too, because that id belongs to the exchange
    // server.
    const TCase cases[] = {{QStringLiteral("1002"), true, 1002}, {QStringLiteral(" 7 "), true, 7},
                           {QString(), false, 0},         {QStringLiteral("ab"), false, 0},
                           {QStringLiteral("0"), false, 0}, {QStringLiteral("12x"), false, 0}};
    for (const TCase &c : cases) {
        // Starts at -1 so that a refused text can be seen to set the id to 0 instead of leaving it
        // untouched.
        qint64 id = -1;
        EXPECT_EQ(ReadCounterpartyID(c.text, id), c.ok) << c.text.toStdString();
        EXPECT_EQ(id, c.id) << c.text.toStdString();
    }
}

// The proposed file name: the edit's folder, else the documents folder; the
// subscriber's name always made a valid file name.
TEST_F(PacketDialogsTest, TheProposedFileName)
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    struct TCase
    {
        QString current, subscriber, expected;
    };
    // The folder comes from the current text up to its last slash, and the old file name is
    // dropped. "old.zip" has no folder, so the documents folder is used. Quotes, slashes, colons
    // and the number sign each become an underscore: "Аптека №1" gives "Аптека _1.zip".
    const TCase cases[] = {
        {QStringLiteral("/srv/obmen/old.zip"), u8("Аптека \"Луч\" 2/3: филиал"), u8("/srv/obmen/Аптека _Луч_ 2_3_ филиал.zip")},
        {QStringLiteral("/srv/obmen/"), u8("Аптека №1"), u8("/srv/obmen/Аптека _1.zip")},
        {QString(), u8("Аптека 2/3"), docs + u8("/Аптека 2_3.zip")},
        {QStringLiteral("old.zip"), u8("Склад:1"), docs + u8("/Склад_1.zip")},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(ProposePacketFileName(c.current, c.subscriber), c.expected) << QString(c.current + u' ' + c.subscriber).toStdString();

    // The form proposes once a subscriber is chosen while saving to a file, the
    // inactive one too.
    TCreatePacketForm form;
    form.CheckOneAgent->click();
    form.EditPacketFileName->setText(QStringLiteral("/srv/obmen/old.zip"));
    form.CheckSaveInFile->click();
    // No counterparty is chosen yet, so switching to a file leaves the name as it was typed.
    EXPECT_EQ(form.EditPacketFileName->text(), QStringLiteral("/srv/obmen/old.zip"));
    // Choosing the counterparty triggers the proposal, which keeps the folder of the typed name
    // and replaces the rest. Subscriber 1003 is the disabled one from SetUp.
    form.Subscriber->SetID(QStringLiteral("1003"));
    EXPECT_EQ(form.EditSubscriber->text(), u8("Аптека \"Луч\" 2/3: филиал"));
    EXPECT_EQ(form.Subscriber->ID(), QStringLiteral("1003"));
    EXPECT_EQ(form.EditPacketFileName->text(), u8("/srv/obmen/Аптека _Луч_ 2_3_ филиал.zip"));
}
