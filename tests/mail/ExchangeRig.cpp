/*
 * Sets up a wholesaler and one to three pharmacies, each with its own Firebird database and
 * mailbox, and lets the programs exchange mail between them through local POP3 and SMTP servers.
 * start() has to succeed first: it brings up the servers, whose ports prepare() then writes into
 * each database, and lays out the settings folders the programs run from. Tests then add price
 * lists, requests and invoices by SQL or through the trade client, run the programs with run() or
 * settle(), and read the results back on fresh connections. A run can be given a stop point, at
 * which finish() has it killed. ExpectSameEndState compares the wholesaler with the first pharmacy
 * once no exchange mail is left waiting.
 */
#include "ExchangeRig.h"

#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwCryptUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/CodePages.h"
#include "support/DBusSession.h"
#include "support/FbSql.h"
#include "support/QStringPrint.h"
#include "support/StopPointRun.h"
#include "support/TestPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

namespace exchange {

namespace {

// Read committed lets a statement see what the programs have committed so far, and nowait makes a
// lock conflict fail at once instead of hanging the test. The read helpers use the same settings.
const QStringList kWrite{QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                         QStringLiteral("rec_version")};

// prepare() stores this user in the wholesaler's database, and each program start and the trade
// client log in with it, so the name has to stay the same in all of them.
const QString kAdministrator = QStringLiteral("Администратор");

} // namespace

// The clamp keeps pharmacies_ + 1 between 2 and 4, which fits the four entries that sides() and
// the id ranges in start() have. Asking for 0 gives one pharmacy, asking for 9 gives three.
ExchangeRig::ExchangeRig(int pharmacies) : pharmacies_(std::clamp(pharmacies, 1, 3)) {}
ExchangeRig::~ExchangeRig() = default;

// The one string serves as database file name, POP3 user, local part of the mail address and
// settings folder. Changing it here changes all of these together.
QString ExchangeRig::name(Side s)
{
    switch (s) {
    case Side::Whs:
        return QStringLiteral("whs");
    case Side::Apt:
        return QStringLiteral("apt");
    case Side::Apt2:
        return QStringLiteral("apt2");
    case Side::Apt3:
        return QStringLiteral("apt3");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new side lacks a case.
    return QString();
}

qint64 ExchangeRig::id(Side s)
{
    switch (s) {
    case Side::Whs:
        return kWhsId;
    case Side::Apt:
        return kAptId;
    case Side::Apt2:
        return kApt2Id;
    case Side::Apt3:
        return kApt3Id;
    }
    return 0;
}

// The wholesaler comes first, then as many pharmacies as were asked for: with pharmacies_ = 1,
// mid(0, 2) gives Whs and Apt. settle() runs the programs in this order.
QList<Side> ExchangeRig::sides() const
{
    const QList<Side> all{Side::Whs, Side::Apt, Side::Apt2, Side::Apt3};
    return all.mid(0, pharmacies_ + 1);
}

QString ExchangeRig::path(Side s) const
{
    return fb_.root() + u'/' + name(s) + QStringLiteral(".fdb");
}

// Stops at the first failure and leaves the reason in error_, with a prefix naming the part that
// failed. The mail servers come up before the databases are filled, because prepare() stores their
// port numbers.
bool ExchangeRig::start()
{
    if (!fb_.start()) {
        error_ = QStringLiteral("firebird: ") + fb_.errorString();
        return false;
    }
    for (Side s : sides())
        pop3_.addUser(name(s));
    if (!pop3_.start()) {
        error_ = QStringLiteral("pop3: ") + pop3_.errorString();
        return false;
    }
    if (!smtp_.start()) {
        error_ = QStringLiteral("smtp: ") + smtp_.errorString();
        return false;
    }
    // Ids travel as 32-bit values: every range stays below 2^31.
    const QList<qint64> ranges{1000000, 500000000, 600000000, 700000000};
    // int(s) picks the range, so the enum has to number the sides from 0 in the order of sides().
    // Rows keep their ids when they travel to another database, so ids drawn on two sides must not
    // meet: the wholesaler counts from 1000000, the first pharmacy from 500000000.
    for (Side s : sides()) {
        fb_.createDatabase(name(s) + QStringLiteral(".fdb"));
        if (!prepare(s, ranges[int(s)]))
            return false;
    }

    // The wholesaler: the program in a folder of its own, which is its settings folder.
    const QString build = home_.file(QStringLiteral("whs"));
    // QFile::copy and QFile::link do not create folders, so bin has to exist before them.
    QDir().mkpath(build + QStringLiteral("/bin"));
    whsBin_ = build + QStringLiteral("/bin/kavit-whs");
    // The program is copied, not linked, so that it really lies in the rig's folder; kwdbtool is
    // only linked. Both calls refuse to replace an existing file, so a second start() in the same
    // home folder would fail here.
    if (!QFile::copy(kw::test::binaryDir() + QStringLiteral("/bin/kavit-whs"), whsBin_) ||
        !QFile::link(kw::test::binaryDir() + QStringLiteral("/bin/kwdbtool"), build + QStringLiteral("/bin/kwdbtool"))) {
        error_ = QStringLiteral("cannot copy the program");
        return false;
    }
    // The same block goes into the wholesaler's settings and into each pharmacy's workstation.ini.
    const QByteArray security = ("[security]\nMailCAFile=" + pop3_.caFile() + "\nTechnicalUser=" +
                                 kw::test::FirebirdServer::user() + "\nTechnicalPassword=" +
                                 kw::test::FirebirdServer::password() + "\n")
                                    .toUtf8();
    // The folder is created here and named in the settings below; exportFolder() gives both the
    // same path.
    QDir().mkpath(exportFolder());
    // The database a run without -DATABASE (started for the trade program) logs in to.
    const QByteArray login = ("[TFBGetUserLocForm]\nDATABASENAME=" + path(Side::Whs) +
                              "\nSERVERNAME=127.0.0.1\nPORT=" + QString::number(fb_.port()) + "\n")
                                 .toUtf8();
    // Only the wholesaler's file carries a login section. A pharmacy run gets its connection
    // string as a program argument, see launch().
    home_.write(QStringLiteral("whs/bin/kavit-whs.ini"),
                security + login + "[integration]\nstdexportdir=" + exportFolder().toUtf8() + "\n");
    for (Side s : sides())
        if (s != Side::Whs)
            home_.write(name(s) + QStringLiteral("/workstation.ini"), security);
    return true;
}

QString ExchangeRig::exportFolder() const
{
    return home_.file(QStringLiteral("export"));
}

// Must name the same files that start() writes, since tests use it to find the settings a program
// reads.
QString ExchangeRig::settingsFile(Side s) const
{
    return s == Side::Whs ? home_.file(QStringLiteral("whs/bin/kavit-whs.ini"))
                          : home_.file(name(s) + QStringLiteral("/workstation.ini"));
}

// Fills one new database with its own identity, the exchange partners, the mail account and, for
// the wholesaler, the login user. An exception from opening the database or from a statement ends
// in error_ with the side's name, and start() gives up.
bool ExchangeRig::prepare(Side s, qint64 genStart)
{
    try {
        auto db = open(s);
        const auto run = [&db](const QString &sql, const QList<kw::Variant> &params = {}) {
            kw::test::execSql(*db, kWrite, sql, params);
        };
        // Tells the database which subscriber it is. The id is the one that side has in the
        // subscriber table, filled next with the same rows in each database.
        run(QStringLiteral("update db_vars set my_id = ?"), {kw::Variant(id(s))});
        const QString subscriber =
            QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values (?, ?, ?, ?)");
        // The subscriber type is 2 for the wholesaler and 1 for the pharmacies. The address has to
        // be built as name(s) builds it, because quiet() looks into the POP3 mailbox of that name.
        run(subscriber, {kw::Variant(kWhsId), kw::Variant(QStringLiteral("Склад «Север»")),
                         kw::Variant(QStringLiteral("whs@example.org")), kw::Variant(2)});
        // Numbers the pharmacies by their order in sides(), so they are called 7, 8 and 9, and
        // each has the same name in all databases.
        int number = 7;
        for (Side pharmacy : sides())
            if (pharmacy != Side::Whs)
                run(subscriber,
                    {kw::Variant(id(pharmacy)),
                     kw::Variant(QStringLiteral("Аптека №%1").arg(number++)),
                     kw::Variant(name(pharmacy) + QStringLiteral("@example.org")), kw::Variant(1)});
        // "update or insert ... matching" overwrites a row that the database already has for this
        // key, where a plain insert would add a second one or fail.
        run(QStringLiteral("update or insert into INI (FSECTION, IDENT, PART, FVALUE) values ('COMMON', "
                           "'SUPPORTADDRESS', 1, 'support@example.org') matching (FSECTION, IDENT, PART)"));
        // The start value is put into the text because a DDL statement takes no parameters. From
        // here on, ids taken from gen_super lie in this side's own range.
        run(QStringLiteral("alter sequence gen_super restart with %1").arg(genStart));
        const QString box = name(s);
        // The POP3 user differs per side, since it decides whose mailbox is read, while all sides
        // log in to SMTP as the same user. Passwords are stored encrypted with MailPasswordKey(),
        // and the ports are those the servers got in start().
        const QList<QPair<QString, QString>> values = {
            {QStringLiteral("POP3SERVER"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("POP3PORT"), QString::number(pop3_.port())},
            {QStringLiteral("POP3USERNAME"), box},
            {QStringLiteral("POP3PASSWORD1"), EncryptString(QStringLiteral("secret"), MailPasswordKey())},
            {QStringLiteral("SMTPSERVER"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("SMTPPORT"), QString::number(smtp_.port())},
            {QStringLiteral("SMTPUSERNAME"), QStringLiteral("whs")},
            {QStringLiteral("SMTPPASSWORD1"), EncryptString(QStringLiteral("secret"), MailPasswordKey())},
            {QStringLiteral("TIMEOUT"), QStringLiteral("30000")},
        };
        for (const auto &v : values)
            run(QStringLiteral("update or insert into INI (FSECTION, IDENT, PART, FVALUE) "
                               "values ('TOLMARMAIL', ?, 1, ?) matching (FSECTION, IDENT, PART)"),
                {kw::Variant(v.first), kw::Variant(v.second)});
        // Only the wholesaler's program is started with a user login. The database gets the hash,
        // while password_ keeps the plain text for the command lines, so launching the wholesaler
        // makes sense only after this has run.
        if (s == Side::Whs) {
            password_ = QStringLiteral("Пароль-7x");
            run(QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 0, 1)"),
                {kw::Variant(kAdministrator), kw::Variant(HashUserPassword(password_))});
        }
    } catch (const std::exception &e) {
        error_ = QStringLiteral("database %1: %2").arg(name(s), QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

// Each call makes a new connection, which the caller owns and which closes with the pointer.
// configure() has to come before open(), as it supplies the connection settings.
std::unique_ptr<kw::fb::Database> ExchangeRig::open(Side s) const
{
    auto db = std::make_unique<kw::fb::Database>();
    fb_.configure(*db, fb_.connectionString(path(s)));
    db->open();
    return db;
}

// Opens a connection for this one statement and closes it on return, so the rig holds no
// connection while the programs run. Errors are not caught here and reach the test.
void ExchangeRig::exec(Side s, const QString &sql, const QList<kw::Variant> &params) const
{
    auto db = open(s);
    kw::test::execSql(*db, kWrite, sql, params);
}

kw::Variant ExchangeRig::value(Side s, const QString &sql, const QList<kw::Variant> &params) const
{
    auto db = open(s);
    return kw::test::firstValue(*db, kWrite, sql, params);
}

// Returns one string per row with the columns joined by a bar, for example "17|<null>|3". NULL
// gets a text of its own, so it stays distinct from an empty string when two sides are compared.
// Callers that split a row again should select only columns that cannot contain a bar.
QStringList ExchangeRig::rows(Side s, const QString &sql, const QList<kw::Variant> &params) const
{
    auto db = open(s);
    // The declaration order matters: on an exception the query is destroyed first, then the
    // transaction, then the connection they both use.
    kw::fb::Transaction t(db.get(), kWrite);
    kw::fb::Query q(db.get(), &t);
    q.setStartTransaction(true);
    q.setSQL(sql);
    q.setParams(params);
    q.execQuery();
    QStringList out;
    const int n = q.fieldCount();
    while (!q.eof()) {
        QStringList cols;
        for (int i = 0; i < n; ++i)
            cols << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
        out << cols.join(QLatin1Char('|'));
        q.next();
    }
    // The cursor is closed before the commit that ends its transaction.
    q.close();
    t.commit();
    return out;
}

// Keeps the programs away from the tester's own files: HOME points into the rig, and the XDG
// variables are removed because they would take precedence over it. Stop points inherited from the
// calling shell are dropped too, so a run halts only where launch() asks for it.
QProcessEnvironment ExchangeRig::environment(Side s) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("KW_STOP_AT"));
    env.remove(QStringLiteral("KW_MAIL_STOP_AT"));
    if (s == Side::Whs)
        env.insert(QStringLiteral("KW_BUILD_DIR"), home_.file(QStringLiteral("whs")));
    return env;
}

// Starts one exchange run and returns without waiting. The caller owns the process and normally
// hands it to finish(), which deletes it. The wholesaler runs the copied program with its command
// line switches, a pharmacy runs exchange_workstation with a connection string and a settings
// folder.
QProcess *ExchangeRig::launch(Side s, const QString &stopAt) const
{
    auto *p = new QProcess;
    QProcessEnvironment env = environment(s);
    // Set only on request; environment() has removed the variable, so an empty stopAt means a run
    // to the end.
    if (!stopAt.isEmpty())
        env.insert(QStringLiteral("KW_STOP_AT"), stopAt);
    if (s == Side::Whs) {
        p->setProcessEnvironment(env);
        p->start(whsBin_,
                 {QStringLiteral("-DATABASE"), path(Side::Whs), QStringLiteral("-SERVER"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("-PORT"), QString::number(fb_.port()),
                  QStringLiteral("-USER"), kAdministrator, QStringLiteral("-PASSWORD"), password_,
                  QStringLiteral("-dispatchmail"), QStringLiteral("-EXIT")});
    } else {
        p->setProcessEnvironment(env);
        p->start(kw::test::binaryDir() + QStringLiteral("/bin/exchange_workstation"),
                 {fb_.connectionString(path(s)), home_.file(name(s)), QStringLiteral("R"),
                  QStringLiteral("dispatch")});
    }
    return p;
}

// Workstation 1 is the one start() set up, in whs/bin. Further ones get a number: 2 gives
// whs2/bin.
QString ExchangeRig::wholesalerFolder(int n) const
{
    return home_.file(n <= 1 ? QStringLiteral("whs/bin") : QStringLiteral("whs%1/bin").arg(n));
}

// Adds another copy of the wholesaler's program that works on the same database. Its settings are
// those of the first workstation as they are at this moment, followed by the given lines, so
// start() must have run. The result is the number to pass to launchWholesaler().
int ExchangeRig::addWholesalerWorkstation(const QByteArray &settings)
{
    const int n = ++wholesalers_;
    const QString folder = wholesalerFolder(n);
    QDir().mkpath(folder);
    QFile ini(wholesalerFolder(1) + QStringLiteral("/kavit-whs.ini"));
    EXPECT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray first = ini.readAll();
    EXPECT_TRUE(QFile::copy(whsBin_, folder + QStringLiteral("/kavit-whs")));
    QFile own(folder + QStringLiteral("/kavit-whs.ini"));
    EXPECT_TRUE(own.open(QIODevice::WriteOnly));
    // The file is closed, and so written out, when own goes out of scope, before the caller can
    // start the new workstation.
    own.write(first + "\n" + settings);
    return n;
}

// Each workstation logs in to the one wholesaler database. What the run does is left to the
// arguments: unlike launch(), this adds neither -dispatchmail nor -EXIT. The caller owns the
// process.
QProcess *ExchangeRig::launchWholesaler(int n, const QStringList &arguments) const
{
    auto *p = new QProcess;
    p->setProcessEnvironment(environment(Side::Whs));
    const QString program = n <= 1 ? whsBin_ : wholesalerFolder(n) + QStringLiteral("/kavit-whs");
    p->start(program, QStringList{QStringLiteral("-DATABASE"), path(Side::Whs), QStringLiteral("-SERVER"),
                                  QStringLiteral("127.0.0.1"), QStringLiteral("-PORT"), QString::number(fb_.port()),
                                  QStringLiteral("-USER"), kAdministrator, QStringLiteral("-PASSWORD"), password_} +
                         arguments);
    return p;
}

void killNow(QProcess *p)
{
    kw::test::KillNow(*p);
}

// Takes ownership of the process and waits for its end. stopAt must be the one the process was
// launched with, otherwise there is no such point to wait for. Code -1 stands for a process that
// did not exit normally, such as a killed one, and cannot be confused with a real exit code.
RunResult ExchangeRig::finish(QProcess *p, const QString &stopAt) const
{
    std::unique_ptr<QProcess> owned(p);
    RunResult r;
    QByteArray err;
    if (!stopAt.isEmpty())
        r.stopped = kw::test::KillAtStopPoint(*p, stopAt, err);
    // waitForFinished also returns false for a process that has already ended, so the state is
    // checked first. A run that is still going after four minutes is killed, and the note in err
    // tells this apart from a crash.
    if (p->state() != QProcess::NotRunning && !p->waitForFinished(240000)) {
        killNow(p);
        p->waitForFinished(30000);
        err += "\n(the run did not end and was killed)";
    }
    err += p->readAllStandardError();
    r.err = QString::fromLocal8Bit(err);
    r.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    return r;
}

// The stop point goes to both calls: launch() tells the program where to halt, finish() waits for
// it there.
RunResult ExchangeRig::run(Side s, const QString &stopAt) const
{
    return finish(launch(s, stopAt), stopAt);
}

// Tells whether exchange mail is still on its way, looking at the outbox, the inbox and the server
// mailbox of each side. It checks them all instead of stopping at the first, so why can read "whs
// outbox 1, apt mailbox 2"; when all is quiet, why becomes empty. A message whose type is unknown
// counts as ordinary mail (U) and does not hold up the inbox check.
bool ExchangeRig::quiet(QString *why) const
{
    QStringList left;
    for (Side s : sides()) {
        if (const qint64 n = count(s, QStringLiteral("select count(*) from mail_messages where folder_type = 3")))
            left << QStringLiteral("%1 outbox %2").arg(name(s)).arg(n);
        // Ordinary mail stays in the inbox for its reader; exchange mail must be worked through.
        if (const qint64 n = count(s, QStringLiteral("select count(*) from mail_messages m left join mail_message_types "
                                                     "t on t.id = m.msg_type where m.folder_type = 1 and "
                                                     "coalesce(trim(t.char_code), 'U') <> 'U'")))
            left << QStringLiteral("%1 inbox %2").arg(name(s)).arg(n);
        // Mail still lying on the POP3 server, which no database knows of yet.
        if (const qsizetype n = pop3_.messages(name(s)).size())
            left << QStringLiteral("%1 mailbox %2").arg(name(s)).arg(n);
    }
    if (why)
        *why = left.join(QStringLiteral(", "));
    return left.isEmpty();
}

// Runs all sides in turn, for up to five rounds, until no exchange mail is left. Several rounds
// are needed because the wholesaler runs first: what a pharmacy sends in one round is fetched by
// the wholesaler only in the next, and its answer by the pharmacy after that. The result depends
// on quiet() alone; a failed run adds its code and error output to why if the rounds are used up.
bool ExchangeRig::settle(QString *why) const
{
    QStringList failures;
    for (int round = 0; round < 5; ++round) {
        // Not asked before the first round: quiet() sees only mail, so new rows that no run has
        // packed yet would look like a finished exchange.
        if (round > 0 && quiet(why))
            return true;
        for (Side s : sides()) {
            const RunResult r = run(s);
            if (r.code != 0)
                failures << QStringLiteral("%1: %2 %3").arg(name(s)).arg(r.code).arg(r.err);
        }
    }
    // The check in the loop comes before a round, so the fifth round's result is still unchecked
    // here.
    const bool done = quiet(why);
    if (why && !failures.isEmpty())
        *why += QStringLiteral("; ") + failures.join(QStringLiteral("; "));
    return done;
}

// Creates one price list header and, for each row, a new article with its price. Row 4, for
// instance, costs 4 * 1.25 + 10 = 15 and has the code suffix 4. Without a client the header's
// id_client is null, otherwise it is that side's id. The arguments go by marker number, not by
// place in the text, so rows fills %1 although %2 comes earlier.
void ExchangeRig::addPriceList(int rows, std::optional<Side> client) const
{
    exec(Side::Whs, QStringLiteral(
                        "execute block as "
                        "declare i integer = 1; declare h bigint; declare g bigint; "
                        "begin "
                        "  h = next value for gen_super; "
                        "  insert into prices_header (id, id_client, can_use, code) values (:h, %2, 1, 'Основной'); "
                        "  while (i <= %1) do begin "
                        "    g = next value for gen_super; "
                        "    insert into goods (id, name, form) values (:g, 'Препарат «Здоровье» №' || :i, "
                        "'таблетки, покрытые оболочкой'); "
                        "    insert into prices (id, id_prices_header, id_goods, price, code) "
                        "      values (next value for gen_super, :h, :g, :i * 1.25 + 10, 'Ц-' || :i); "
                        "    i = i + 1; "
                        "  end "
                        "end")
                        .arg(rows)
                        .arg(client ? QString::number(id(*client)) : QStringLiteral("null")));
}

// Builds the request from prices the pharmacy already holds, so a price list must have arrived
// first. With fewer prices than rows the request is just shorter, and with none only its header is
// created. Each row asks for a quantity of 3 at the listed price.
void ExchangeRig::addRequest(int rows, Side pharmacy) const
{
    exec(pharmacy,
         QStringLiteral("execute block as "
                        "declare h bigint; declare p bigint; declare pr numeric(18,4); "
                        "begin "
                        "  h = next value for gen_super; "
                        "  insert into preq (id, code, id_org, info, date_doc) "
                        "    values (:h, 'З-17', 1, 'Заявка аптеки на неделю', current_date); "
                        "  for select first %1 id, price from prices order by id into :p, :pr do "
                        "    insert into preq_rows (id, id_preq, id_prices, quantity, price) "
                        "      values (next value for gen_super, :h, :p, 3, :pr); "
                        "end")
             .arg(rows));
}

// Makes one changed and one deleted row, so the next exchange has to carry both kinds of change.
// The list needs at least two prices, or both statements hit the same row.
void ExchangeRig::changePrices() const
{
    exec(Side::Whs, QStringLiteral("update prices set price = price + 1 where id = (select min(id) from prices)"));
    exec(Side::Whs, QStringLiteral("delete from prices where id = (select max(id) from prices)"));
}

// Answers the first pharmacy's latest request the way a trade program does: the workstation runs
// with -automation, and a Python client hands it the documents over D-Bus. The first rows of the
// request go into one invoice and the next ones are refused; with rows = 2 and refused = 1,
// request rows 1 and 2 are invoiced and row 3 is refused. Any failure is also reported to the test
// framework.
bool ExchangeRig::handOverTradeDocuments(int rows, int refused) const
{
    // What the trade program read from the request (through its own objects).
    const QStringList request = this->rows(
        Side::Whs, QStringLiteral("select r.id, p.id_goods, r.quantity, r.price from preq_rows r join prices p on p.id = "
                                  "r.id_prices where r.id_preq = (select max(id) from preq where id_org = ?) order by "
                                  "r.id"),
        {kw::Variant(kAptId)});
    // The loop below reads request[i] up to rows + refused - 1, so a shorter request has to be
    // turned away here.
    if (request.size() < rows + refused) {
        ADD_FAILURE() << "the request has " << request.size() << " rows";
        return false;
    }
    QJsonArray invoiceRows, refusals;
    for (int i = 0; i < rows + refused; ++i) {
        // The columns are request row id, article id, quantity and price. An invoice line names
        // the article, a refusal names the request row.
        const QStringList r = request[i].split(QLatin1Char('|'));
        if (i < rows)
            invoiceRows.append(QJsonArray{r[1].toLongLong(), r[2].toDouble(), r[3].toDouble(), 10,
                                          QStringLiteral("С-%1").arg(i + 1)});
        else
            refusals.append(QJsonArray{r[0].toLongLong(), r[2].toDouble(), QStringLiteral("нет на складе")});
    }
    const QJsonObject documents{
        {QStringLiteral("invoices"),
         QJsonArray{QJsonObject{{QStringLiteral("id_org"), kAptId},
                                {QStringLiteral("number"), QStringLiteral("ТН-17/1")},
                                {QStringLiteral("date"), 45400.0},
                                {QStringLiteral("can_use"), 1},
                                {QStringLiteral("rows"), invoiceRows}}}},
        {QStringLiteral("refusals"), refusals}};

    // A bus of its own lets the program and the client find each other without touching the
    // tester's desktop session. It is declared before the process, so it outlives it.
    kw::test::DBusSession bus;
    if (!bus.start()) {
        ADD_FAILURE() << "session bus: " << bus.errorString().toStdString();
        return false;
    }
    QProcess program;
    program.setProcessEnvironment(bus.clientEnvironment(environment(Side::Whs)));
    // No database or user is given here, so the login section that start() wrote into the settings
    // is what the program has to go by.
    program.start(whsBin_, {QStringLiteral("-automation")});
    const auto client = bus.runClient(
        kw::test::DBusSession::python(),
        {kw::test::sourceDir() + QStringLiteral("/tests/automation/clients/trade_invoices.py"), kAdministrator,
         password_},
        300000, QJsonDocument(documents).toJson(), environment(Side::Whs));
    // The program ends once its client has left.
    const bool ended = program.waitForFinished(120000);
    // A process that is still running would leave the code below with incomplete output; ended
    // stays false, so the result is a failure anyway.
    if (!ended)
        killNow(&program);
    const QByteArray err = program.readAllStandardError();
    const QJsonObject answers = QJsonDocument::fromJson(client.out).object();
    // Both processes must have ended by themselves with code 0. The answer holds one row count per
    // invoice, so a single entry equal to rows is expected, and one entry per refusal. Output that
    // is not JSON gives an empty object and fails the size check.
    const bool ok = client.finished && client.exitCode == 0 && ended && program.exitCode() == 0 &&
                    answers.value(QStringLiteral("rows")).toArray().size() == 1 &&
                    answers.value(QStringLiteral("rows")).toArray().first().toInt() == rows &&
                    answers.value(QStringLiteral("refusals")).toArray().size() == refused;
    if (!ok)
        ADD_FAILURE() << "trade program: " << client.text().toStdString() << "\nworkstation (" << program.exitCode()
                      << "): " << err.toStdString();
    return ok;
}

// Writes an invoice and refusals straight into the tables, without the trade program. Invoice
// lines come from the first prices with quantities 1, 2, 3 and so on, not from a request. Refusals
// take the pharmacy's request rows that have none yet, so with refused = 2 a first call refuses
// rows 1 and 2 and a second call rows 3 and 4. The pharmacy's id replaces %3 in both places.
void ExchangeRig::addTradeDocuments(int rows, int refused, Side pharmacy) const
{
    exec(Side::Whs,
         QStringLiteral(
             "execute block as "
             "declare h bigint; declare g bigint; declare r bigint; declare q double precision; "
             "declare pr numeric(18,4); declare n integer = 0; "
             "begin "
             "  h = next value for gen_super; "
             "  insert into invoice (id, id_org, number_doc, date_doc, can_use) "
             "    values (:h, %3, 'ТН-' || :h, current_date, 1); "
             "  for select first %1 id_goods, price from prices order by id into :g, :pr do begin "
             "    n = n + 1; "
             "    insert into invoice_rows (id, id_invoice, id_goods, price, quantity, nds, seria) "
             "      values (next value for gen_super, :h, :g, :pr, :n, 10, 'С-' || :n); "
             "  end "
             "  for select first %2 r.id, r.quantity from preq_rows r join preq p on p.id = "
             "r.id_preq "
             "    where p.id_org = %3 and not exists (select 1 from reject j where j.id_preq_rows "
             "= r.id) "
             "    order by r.id into :r, :q do "
             "    insert into reject (id, id_preq_rows, quantity, info) "
             "      values (next value for gen_super, :r, :q, 'нет на складе'); "
             "end")
             .arg(rows)
             .arg(refused)
             .arg(id(pharmacy)));
}

// Runs exchange_workstation on the wholesaler's database in the W role, with the command "request"
// for the first pharmacy. It only starts that step; a later run or settle() has to carry the mail
// on.
void ExchangeRig::requestAgain() const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("KW_STOP_AT"));
    env.remove(QStringLiteral("KW_MAIL_STOP_AT"));
    p.setProcessEnvironment(env);
    // With the channels merged, readAll() below shows error output as well when the exit code is
    // wrong.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Run with the wholesaler's settings: a folder beside the program's.
    const QString folder = home_.file(QStringLiteral("whs-request"));
    QDir().mkpath(folder);
    // QFile::copy does not overwrite, so a second call would keep old settings without this. The
    // copied file is the pharmacy's, whose security block is the same as the wholesaler's.
    QFile::remove(folder + QStringLiteral("/workstation.ini"));
    QFile::copy(settingsFile(Side::Apt), folder + QStringLiteral("/workstation.ini"));
    p.start(kw::test::binaryDir() + QStringLiteral("/bin/exchange_workstation"),
            {fb_.connectionString(path(Side::Whs)), folder, QStringLiteral("W"),
             QStringLiteral("request"), QString::number(kAptId)});
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

// Files a message of type U, ordinary mail, in the side's own database through the stored
// procedure. Nothing is sent here; that is left to the next run of the side.
void ExchangeRig::postOrdinary(Side s, const QString &subject) const
{
    const QString own = name(s) + QStringLiteral("@example.org");
    const QString to = name(other(s)) + QStringLiteral("@example.org");
    TTolmarMessage m;
    m.MessageType = QStringLiteral("U");
    TkwMailAddress from, rcpt;
    from.Address = own;
    rcpt.Address = to;
    m.From = {from};
    m.Recipients = {rcpt};
    m.Subject = subject;
    m.Body = {QStringLiteral("Текст письма: ") + subject};
    const QByteArray bytes = m.SaveToBytes();
    auto db = open(s);
    kw::fb::Transaction t(db.get(), kWrite);
    kw::fb::Query q(db.get(), &t);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("execute procedure PRC_MAIL_NEW_MESSAGE(:headers, :subject, :senders, :recipients, "
                            ":msg_type, :msg_size, :body)"));
    q.setParam(QStringLiteral("headers"), m.Headers.Text());
    q.setParam(QStringLiteral("subject"), subject);
    q.setParam(QStringLiteral("senders"), own);
    q.setParam(QStringLiteral("recipients"), to);
    q.setParam(QStringLiteral("msg_type"), QStringLiteral("U"));
    q.setParam(QStringLiteral("msg_size"), qint64(bytes.size()));
    // The body is passed as raw bytes, so it reaches the database exactly as SaveToBytes() made
    // it, and msg_size above counts these same bytes.
    q.setParamBytes(q.paramIndex(QStringLiteral("body")), bytes);
    q.execQuery();
    q.close();
    t.commit();
}

// Brings a message in from outside, past both programs: it goes straight to the SMTP server. The
// sender and recipient given here form the envelope only and need not match the headers in bytes.
// The script turns each line end into CR LF without doubling a CR that is already there, because
// smtplib sends bytes without correcting their line ends.
bool ExchangeRig::deliverBySmtp(const QString &from, Side to, const QByteArray &bytes) const
{
    const QString file = home_.write(QStringLiteral("outgoing.eml"), bytes);
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-I"), QStringLiteral("-c"),
             QStringLiteral("import re,smtplib,sys\n"
                            "data=re.sub(rb'\\r?\\n',b'\\r\\n',open(sys.argv[4],'rb').read())\n"
                            "s=smtplib.SMTP('127.0.0.1',int(sys.argv[1]))\n"
                            "s.sendmail(sys.argv[2],[sys.argv[3]],data)\n"
                            "s.quit()\n"),
             QString::number(smtp_.port()), from, name(to) + QStringLiteral("@example.org"), file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "smtp delivery failed: " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Joins the mail journal of a side in time order, decoded from Windows-1251. A file that does not
// exist is skipped, so a side that has not run yet gives an empty text.
QString ExchangeRig::journal(Side s) const
{
    const QString base = s == Side::Whs ? home_.file(QStringLiteral("whs/bin/Mail/account_whs"))
                                        : home_.file(name(s) + QStringLiteral("/Mail/account_rtl"));
    // The rotated part first, then the current file.
    const QStringList names{base + QStringLiteral(".old"), base + QStringLiteral(".log")};
    QString text;
    for (const QString &name : names) {
        QFile f(name);
        if (f.open(QIODevice::ReadOnly))
            text += kw::fromWin1251(f.readAll());
    }
    return text;
}

// Counts the lines that begin with the mark; the end state check uses it with > and <.
int ExchangeRig::journalLines(Side s, QChar mark) const
{
    int n = 0;
    for (const QString &line : journal(s).split(QLatin1Char('\n')))
        if (line.startsWith(mark))
            ++n;
    return n;
}

// --- The end state ---------------------------------------------------------------------

void ExpectSameEndState(const ExchangeRig &rig)
{
    // An ASSERT leaves the function at once: while mail is still on its way, the comparisons below
    // would only report differences that the next run removes. The checks cover the wholesaler and
    // the first pharmacy, so requests or invoices of further pharmacies would make them fail.
    QString why;
    ASSERT_TRUE(rig.quiet(&why)) << why.toStdString();

    // The wholesaler's price tables reached the pharmacy as they are.
    for (const char *sql : {"select id, id_prices_header, id_goods, price, code from prices order by id",
                            "select id, can_use, code from prices_header order by id",
                            "select id, name, form from goods order by id"}) {
        // Two empty tables would compare as equal, hence the separate check that there is
        // something to compare.
        const QStringList whs = rig.rows(Side::Whs, QString::fromLatin1(sql));
        EXPECT_FALSE(whs.isEmpty()) << sql;
        EXPECT_EQ(rig.rows(Side::Apt, QString::fromLatin1(sql)), whs) << sql;
    }
    // The pharmacy's requests reached the wholesaler, filed under the pharmacy.
    const QString preq = QStringLiteral("select id, code, info, date_doc from preq order by id");
    EXPECT_FALSE(rig.rows(Side::Apt, preq).isEmpty());
    EXPECT_EQ(rig.rows(Side::Whs, preq), rig.rows(Side::Apt, preq));
    // "is distinct from" also counts rows where id_org is null, which a plain <> would pass over.
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from preq where id_org is distinct from %1").arg(kAptId)),
              0);
    const QString preqRows = QStringLiteral("select id, id_preq, id_prices, quantity, price from preq_rows order by id");
    EXPECT_EQ(rig.rows(Side::Whs, preqRows), rig.rows(Side::Apt, preqRows));

    // The wholesaler's invoices and refusals reached the pharmacy as they are, the
    // invoices filed under the wholesaler.
    for (const char *sql :
         {"select id, number_doc, date_doc, can_use from invoice order by id",
          "select id, id_invoice, id_goods, price, quantity, nds, seria from invoice_rows order by id",
          "select id_invoice, count(*), sum(price * quantity) from invoice_rows group by id_invoice order by 1",
          "select id, id_preq_rows, quantity, info, regdt from reject order by id"})
        EXPECT_EQ(rig.rows(Side::Apt, QString::fromLatin1(sql)), rig.rows(Side::Whs, QString::fromLatin1(sql))) << sql;
    // id_org names the other party, so it differs between the two copies: the pharmacy at the
    // wholesaler, the wholesaler at the pharmacy. That is why the row comparison above leaves it
    // out. Invoices may be missing altogether, as no check asks for at least one.
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from invoice where id_org is distinct from %1").arg(kAptId)),
              0);
    EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from invoice where id_org is distinct from %1").arg(kWhsId)),
              0);
    // Nothing is held back on either side.
    for (Side s : {Side::Whs, Side::Apt})
        EXPECT_EQ(rig.count(s, QStringLiteral("select count(*) from sync where held_sid is not null")), 0)
            << ExchangeRig::name(s).toStdString();

    // The data of each direction: the receiver has applied up to where the sender's point is
    // confirmed, and the sender's sent point is not beyond it. (The sent point stays behind
    // when the last package was an empty answer to a request: an empty package never moves it.)
    for (Side s : {Side::Whs, Side::Apt}) {
        // WR is the data going from the wholesaler to the pharmacy, RW the data going back.
        const QString data = s == Side::Whs ? QStringLiteral("WR") : QStringLiteral("RW");
        const Side o = ExchangeRig::other(s);
        const qint64 own = s == Side::Whs ? kWhsId : kAptId;
        // Joining a NULL with || would make the whole text NULL, so a missing point is turned into
        // -1.
        const QString point = QStringLiteral("select coalesce(sync_sid, -1) || '|' || coalesce(ack_sync_sid, -1) from "
                                             "sync where package_type = ? and id_org = ?");
        // Each side files the point under its partner's id, so the sender is asked for the
        // receiver's id and the receiver for the sender's.
        const QStringList sender = rig.rows(s, point, {kw::Variant(data), kw::Variant(s == Side::Whs ? kAptId : kWhsId)});
        const QStringList receiver = rig.rows(o, point, {kw::Variant(data), kw::Variant(own)});
        // Exactly one row per direction and partner is expected, and the code below reads element
        // 0.
        ASSERT_EQ(sender.size(), 1) << data.toStdString();
        ASSERT_EQ(receiver.size(), 1) << data.toStdString();
        // For example, "120|125" at the sender and 125 as the receiver's second number pass: 120
        // is not beyond 125, and confirmed equals applied. A sent point of -1 fails, so both
        // directions must have carried data at least once.
        const qint64 sent = sender[0].section(QLatin1Char('|'), 0, 0).toLongLong();
        const qint64 confirmed = sender[0].section(QLatin1Char('|'), 1, 1).toLongLong();
        const qint64 applied = receiver[0].section(QLatin1Char('|'), 1, 1).toLongLong();
        EXPECT_GT(sent, 0) << data.toStdString();
        EXPECT_LE(sent, confirmed) << data.toStdString();
        EXPECT_EQ(confirmed, applied) << data.toStdString();
    }

    // Every message sent reached the other side once; nothing came twice.
    for (Side s : {Side::Whs, Side::Apt}) {
        const Side o = ExchangeRig::other(s);
        const QStringList sent =
            rig.rows(s, QStringLiteral("select messageid from mail_messages where folder_type = 4 and received is null "
                                       "and recipients containing ? order by 1"),
                     {kw::Variant(ExchangeRig::name(o) + QStringLiteral("@example.org"))});
        const QStringList received =
            rig.rows(o, QStringLiteral("select messageid from mail_messages where received is not null order by 1"));
        EXPECT_EQ(received, sent) << ExchangeRig::name(s).toStdString() << " to " << ExchangeRig::name(o).toStdString();
        // A message id that stood twice in both lists would pass the comparison above; the set
        // exposes it.
        EXPECT_EQ(QSet<QString>(received.begin(), received.end()).size(), received.size());
        // One answer for each data package taken.
        const QString data = s == Side::Whs ? QStringLiteral("RW") : QStringLiteral("WR");
        // Here data is the type this side receives, the reverse of the loop above. Its answer has
        // the same code with an A added, so the number of RW packages the wholesaler received must
        // equal the number of RWA messages it wrote.
        const QString received1 =
            QStringLiteral("select count(*) from mail_messages m join mail_message_types t on t.id = m.msg_type "
                           "where m.received is not null and t.char_code = '%1'");
        const QString answered =
            QStringLiteral("select count(*) from mail_messages m join mail_message_types t on t.id = m.msg_type "
                           "where m.received is null and t.char_code = '%1'");
        EXPECT_EQ(rig.count(s, answered.arg(data + QLatin1Char('A'))), rig.count(s, received1.arg(data)))
            << ExchangeRig::name(s).toStdString();
        // Both marks in the journal (rotated above 100 KB, so only the latest runs are there;
        // the happy path counts them exactly).
        EXPECT_GE(rig.journalLines(s, QLatin1Char('>')), 1) << rig.journal(s).toStdString();
        EXPECT_GE(rig.journalLines(s, QLatin1Char('<')), 1) << rig.journal(s).toStdString();
    }
    // The requests' notification at most once per message that brought them.
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from (select id_mail_messages from notify_logs "
                                                  "where msg starting with ? group by 1 having count(*) > 1)"),
                        {kw::Variant(QString::fromUtf8(kRequestsArrived))}),
              0);
}

} // namespace exchange
