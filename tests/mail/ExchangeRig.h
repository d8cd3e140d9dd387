#pragma once

// Workstations exchanging through real servers: a Firebird server holding their
// databases, dovecot serving the mailboxes "whs", "apt" (and "apt2", "apt3" for a rig
// with more pharmacies), and aiosmtpd delivering into them. The wholesaler is the
// program itself, copied into a folder of its own (its settings folder) and run with
// -dispatchmail -EXIT; each pharmacy is the test program exchange_workstation with the
// retail role. Each database has every subscriber of the rig, its own MY_ID and
// gen_super started in its own range, so rows keep their ids on every side.

#include "platform/fb/Database.h"
#include "platform/rtl/Variant.h"
#include "support/FbTestDatabase.h"
#include "support/Pop3Server.h"
#include "support/SmtpServer.h"
#include "support/TempDir.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace exchange {

// The wholesaler and up to three pharmacies.
enum class Side { Whs, Apt, Apt2, Apt3 };

// Subscriber ids: the wholesaler and the pharmacies, in every database.
inline constexpr qint64 kWhsId = 1;
inline constexpr qint64 kAptId = 2;
inline constexpr qint64 kApt2Id = 3;
inline constexpr qint64 kApt3Id = 4;

inline const char *const kRequestsArrived = "Поступили ЗАЯВКИ от покупателей!";

struct RunResult
{
    int code = -1;       // exit status; -1 when killed or crashed
    QString err;         // standard error
    bool stopped = false;  // it wrote "stopped <step>" and was killed there
};

// SIGKILL to a process still running (nothing once its end was taken).
void killNow(QProcess *p);

class ExchangeRig
{
public:
    // A wholesaler and `pharmacies` pharmacies (1 to 3): Apt, Apt2, Apt3 in this order.
    explicit ExchangeRig(int pharmacies = 1);
    ~ExchangeRig();
    ExchangeRig(const ExchangeRig &) = delete;
    ExchangeRig &operator=(const ExchangeRig &) = delete;

    // Servers, databases and folders; false with the reason in error().
    bool start();
    QString error() const { return error_; }

    // The mailbox, database and folder name of a side.
    static QString name(Side s);
    static qint64 id(Side s);
    // The partner of a side in a rig with one pharmacy.
    static Side other(Side s) { return s == Side::Whs ? Side::Apt : Side::Whs; }
    // The wholesaler, then the pharmacies of this rig.
    QList<Side> sides() const;

    // A connection to a side's database (opened, SYSDBA through the server).
    std::unique_ptr<kw::fb::Database> open(Side s) const;
    void exec(Side s, const QString &sql, const QList<kw::Variant> &params = {}) const;
    kw::Variant value(Side s, const QString &sql, const QList<kw::Variant> &params = {}) const;
    qint64 count(Side s, const QString &sql, const QList<kw::Variant> &params = {}) const
    {
        return value(s, sql, params).toInt64();
    }
    // Every row as its columns' texts joined with "|".
    QStringList rows(Side s, const QString &sql, const QList<kw::Variant> &params = {}) const;

    // The side's workstation as its own process. With stopAt it is held at that step
    // (KW_STOP_AT) and killed with SIGKILL there.
    QProcess *launch(Side s, const QString &stopAt = QString()) const;

    // Further workstations of the wholesaler on its database, as an office runs them:
    // each a copy of the program in a folder of its own with its own settings (those of
    // the first, plus `settings`, INI text). Returns its number (2, 3, ...); the first
    // workstation, the one launch(Side::Whs) runs, is number 1.
    int addWholesalerWorkstation(const QByteArray &settings = QByteArray());
    // The wholesaler's workstation `n` logged in through the server as the
    // administrator (-DATABASE, -SERVER, -PORT, -USER, -PASSWORD) with the further
    // arguments; its standard output and error are kept apart.
    QProcess *launchWholesaler(int n, const QStringList &arguments) const;
    // Its settings folder (where its settings file, mainscript.log and logs/ are).
    QString wholesalerFolder(int n) const;
    // The server, to stop and start it under the workstations.
    kw::test::FirebirdServer &firebird() { return fb_; }
    // The environment the side's workstation runs in (its own home, offscreen, no stop).
    QProcessEnvironment environment(Side s) const;
    RunResult finish(QProcess *p, const QString &stopAt = QString()) const;
    RunResult run(Side s, const QString &stopAt = QString()) const;

    // Runs every workstation in turn until nothing is left to send, fetch or work
    // through; false when it is not reached in a few rounds.
    bool settle(QString *why = nullptr) const;
    bool quiet(QString *why = nullptr) const;

    // The wholesaler's price list: one header and `rows` price rows for goods with
    // Cyrillic names, ids from its own gen_super range; for everybody, or with `client`
    // for that pharmacy alone.
    void addPriceList(int rows, std::optional<Side> client = std::nullopt) const;
    // A pharmacy's request on the first `rows` price rows it received.
    void addRequest(int rows, Side pharmacy = Side::Apt) const;
    // A changed price and a deleted price row on the wholesaler's side.
    void changePrices() const;
    // The trade program's answer to the pharmacy's newest request, handed over through
    // the automation objects of the wholesaler's program (run with -automation on a
    // private session bus, as the trade program starts it): one invoice for the
    // pharmacy with a row for each of the first `rows` request rows (their goods,
    // quantities and prices) and a refusal for each of the next `refused` ones.
    // Adds a failure and returns false when a step did not answer.
    bool handOverTradeDocuments(int rows, int refused) const;
    // The same written straight into the wholesaler's database: an invoice for the
    // pharmacy on its first `rows` price rows and refusals of the next `refused` of that
    // pharmacy's request rows not refused yet.
    void addTradeDocuments(int rows, int refused, Side pharmacy = Side::Apt) const;
    // The wholesaler asks the pharmacy for its data again from the confirmed point
    // ("RWR" in its outbox), as its user does from the exchange windows.
    void requestAgain() const;

    // An ordinary message to the other side in a side's outbox, as its user writes one.
    void postOrdinary(Side s, const QString &subject) const;

    // A message in a side's mailbox on the POP3 server, delivered by the SMTP server
    // as any sender would.
    bool deliverBySmtp(const QString &from, Side to, const QByteArray &bytes) const;

    QString journal(Side s) const;
    // The journal's lines that start with the mark ('<' received, '>' sent).
    int journalLines(Side s, QChar mark) const;
    QString exportFolder() const;
    kw::test::Pop3Server &pop3() { return pop3_; }
    kw::test::SmtpServer &smtp() { return smtp_; }
    QString home() const { return home_.path(); }
    // The settings file of a side's workstation (the program's own INI).
    QString settingsFile(Side s) const;

private:
    bool prepare(Side s, qint64 genStart);
    QString path(Side s) const;

    int pharmacies_ = 1;
    kw::test::TempDir home_;
    kw::test::FirebirdServer fb_;
    kw::test::Pop3Server pop3_;
    kw::test::SmtpServer smtp_{pop3_};
    QString whsBin_;
    int wholesalers_ = 1;
    QString password_;
    QString error_;
};

// What every exchange must end with, whatever happened on the way. Adds gtest
// failures naming what differs.
void ExpectSameEndState(const ExchangeRig &rig);

} // namespace exchange
