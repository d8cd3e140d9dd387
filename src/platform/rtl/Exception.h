#pragma once

// The base of the system's exceptions: a message text (Russian for everything a user
// may see) carried as QString; what() gives it in UTF-8.

#include <QByteArray>
#include <QString>
#include <exception>

namespace kw {

class Exception : public std::exception
{
public:
    explicit Exception(const QString &message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A text could not be read as a number, date or time, or a value is out of range.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// A number does not fit the range of the type it is stored in (an id written into a
// 32-bit field of an exchange file, an index past the end).
class ERangeError : public Exception
{
public:
    using Exception::Exception;
};

// A variant cannot be converted to the type asked for (Null to a number, an array to
// a string and the like), or a variant array was used wrongly.
class EVariantError : public Exception
{
public:
    using Exception::Exception;
};

// What a refusal of a server (the database's, a mail server's) says to people: the
// Russian sentence, then a line "Сообщение сервера: " with the server's own text; the
// sentence alone when the server said nothing more.
QString ServerErrorDetailHeading();
QString WithServerText(const QString &sentence, const QString &serverText);

// A system error number as a Russian reason ("на диске нет свободного места");
// errors without a text of ours give the system's own.
QString SystemErrorText(int error);

} // namespace kw
