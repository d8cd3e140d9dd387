#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "platform/rtl/Exception.h"

namespace Firebird {
class IStatus;
}

namespace kw::fb {

// What an error means for the caller; several engine codes map to one kind.
enum class FbErrorKind {
    General,
    LostConnection,   // network failure, server shut down, attachment killed
    ForeignKey,       // violation of a FOREIGN KEY constraint
    Unique,           // violation of a PRIMARY or UNIQUE KEY constraint
    Check,            // violation of a CHECK constraint
    LockConflict,     // update conflict, deadlock or lock conflict (nowait / lock time-out)
    Usage,            // wrong use of the layer (wrong parameter, no connection, ...)
    Truncation,       // a text longer than its column or parameter, a number out of range
    NotNull,          // a required column left empty (or a domain's validation)
    ReadOnly,         // a write in a read-only transaction, database or column
    UnknownObject,    // a table, view, column, procedure or function the database lacks
    Syntax,           // the statement's text is not valid SQL
    Conversion,       // a value of the wrong type (text that is no number or date, ...)
    Transliteration,  // text the database's character set cannot hold
    UserException,    // an exception raised by the database's own code (its text is the sentence)
    Login,            // wrong user name or password
    NoAnswer,         // a server that did not take a new connection up in time (silent, not refusing)
};

// The one exception the Firebird layer raises, and the one place where the
// engine's errors become texts for people.
//
// An engine error carries the engine's own (English) text as serverText(),
// the SQLCODE, the GDSCODEs of the status vector and the names it gave
// (table, column, constraint). sentence() is the Russian sentence for the
// error (naming the table or column where the engine gave them), and
// message() - what windows, logs, scripts and automation clients show - is
// the sentence followed by the server's text as detail:
//
//   Такая запись уже есть в базе данных (ограничение PK_T, таблица T): ...
//   Сообщение сервера: violation of PRIMARY or UNIQUE KEY constraint ...
//
// Errors of the layer itself (usage(), refused values) are Russian already:
// their message is the sentence alone.
class FbError : public kw::Exception
{
public:
    // An error with a text of its own (sentence and message); the kind follows
    // the codes. A text that is an engine message is mapped as fromServerText does.
    explicit FbError(QString message, int sqlCode = 0, long gdsCode = 0,
                     QVector<long> codes = {});
    // Builds the error from an engine status (message formatted by the client library).
    static FbError fromStatus(Firebird::IStatus *status);
    // An error of the layer itself (no engine code).
    static FbError usage(const QString &message);
    // A value refused before it reached the engine: a text longer than its column
    // or parameter (kind Truncation). Nothing was sent.
    static FbError valueTooLong(const QString &what, int limit, int actual, bool bytes = false);
    // An engine error known only by its text (a log line, a tool's output): kind,
    // names and sentence as far as the text tells them.
    static FbError fromServerText(const QString &serverText, int sqlCode = 0, long gdsCode = 0);
    // A connection to `server` that was not made because the server did not
    // answer for `seconds`: the client gave the attach up (its text, such as
    // "connection rejected by remote interface", is the detail), or, with no
    // client text, the program stopped waiting.
    static FbError noAnswer(const QString &server, int seconds, const FbError &clientError);
    static FbError noAnswer(const QString &server, int seconds);
    // The same error with a Russian context in front of its sentence
    // ("Справочник X: ..."); kind, codes, names and server text are kept.
    FbError withPrefix(const QString &prefix) const;

    int sqlCode() const { return info_.sqlCode; }
    long gdsCode() const { return info_.gdsCode; }
    // Every engine code of the status vector, in order.
    const QVector<long> &codes() const { return info_.codes; }
    bool hasCode(long code) const { return info_.codes.contains(code); }
    FbErrorKind kind() const { return info_.kind; }

    // The Russian sentence alone (never empty).
    const QString &sentence() const { return info_.sentence; }
    // The engine's own text (empty for errors of the layer).
    const QString &serverText() const { return info_.serverText; }
    // Names the engine gave (empty when it gave none).
    const QString &tableName() const { return info_.table; }
    const QString &columnName() const { return info_.column; }
    const QString &constraintName() const { return info_.constraint; }

    bool isLostConnection() const { return kind() == FbErrorKind::LostConnection; }
    bool isNoAnswer() const { return kind() == FbErrorKind::NoAnswer; }
    bool isForeignKeyViolation() const { return kind() == FbErrorKind::ForeignKey; }
    bool isUniqueViolation() const { return kind() == FbErrorKind::Unique; }
    bool isCheckViolation() const { return kind() == FbErrorKind::Check; }

    // The heading of the server's text in message().
    static QString detailHeading();
    // The sentence of an engine error whose kind a caller chose not to explain
    // (the server's text follows it).
    static QString generalSentence();

    struct Info {
        int sqlCode = 0;
        long gdsCode = 0;
        QVector<long> codes;
        FbErrorKind kind = FbErrorKind::General;
        QString sentence, serverText;
        QString table, column, constraint;
    };

private:
    explicit FbError(Info info);
    static QString compose(const Info &info);

    Info info_;
};

}  // namespace kw::fb
