/*
 * Runs one HTTP exchange or one FTP job per call, on client objects that live on the stack and end
 * with the call. An HTTP call that sends a body puts it in Document, runs HTTPMethod and finds the
 * response in the same Document. The FTP calls go through ftpSession, which logs in, runs a lambda
 * and logs out; only the server-to-server copy drives two clients command by command. The one
 * state kept between calls is the boundary source, from which a multipart post draws until the
 * boundary does not occur in its content.
 */
#include "platform/inet/SynapseFunctions.h"

#include "platform/inet/FtpClient.h"
#include "platform/inet/HttpSend.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"

#include <QFile>
#include <QRandomGenerator>

namespace kw::inet {

namespace {

const QByteArray kCrLf = "\r\n";

// Part headers are line based: a CR or LF inside a name would end its header line and start
// another, so such names are refused before anything is built.
bool hasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

// A name inside double quotes of a part header.
QByteArray quotedName(QString name)
{
    // The replacement comes before the outer quotes are added, so those two stay the only quotes
    // in the result: a"b becomes "a%22b".
    name.replace(QLatin1Char('"'), QLatin1String("%22"));
    return '"' + kw::toWin1251(name) + '"';
}

// One function static, built on first use, is what the setter and newBoundary share. An empty
// function means the system generator.
std::function<quint32()> &boundaryRandomSource()
{
    static std::function<quint32()> source;
    return source;
}

// The number is written as eight upper-case hex digits, padded with zeros on the left: 255 gives
// 000000FF_Synapse_boundary.
QByteArray newBoundary()
{
    const auto &source = boundaryRandomSource();
    const quint32 n = source ? source() : QRandomGenerator::global()->bounded(2147483647U);
    return QByteArray::number(n, 16).toUpper().rightJustified(8, '0') + "_Synapse_boundary";
}

// Without a user name the client's own UserName and Password stay as they are, and a given
// password is ignored. A port of blanks counts as empty.
bool ftpLogin(TFTPSend &ftp, const QString &ip, const QString &port, const QString &user, const QString &pass)
{
    ftp.TargetHost = ip;
    ftp.TargetPort = port.trimmed().isEmpty() ? QStringLiteral("21") : port.trimmed();
    if (!user.isEmpty()) {
        ftp.UserName = user;
        ftp.Password = pass;
    }
    return ftp.Login();
}

// Logs in, runs work and logs out; loginFailed when the login fails.
template <class Result, class Work>
Result ftpSession(const QString &ip, const QString &port, const QString &user, const QString &pass,
                  Result loginFailed, Work work, int timeoutMs = 0)
{
    // Result is deduced from loginFailed alone, so that argument also fixes the type the work's
    // answer is converted to. A login failure returns without Logout; once logged in, Logout
    // follows whether the work succeeded or not, and its own outcome does not change the result.
    TFTPSend ftp;
    if (timeoutMs > 0) {
        ftp.Timeout = timeoutMs;
        ftp.ConnectionTimeout = timeoutMs;
    }
    if (!ftpLogin(ftp, ip, port, user, pass))
        return loginFailed;
    const Result result = work(ftp);
    ftp.Logout();
    return result;
}

}  // namespace

void SetBoundaryRandomSource(const std::function<quint32()> &source)
{
    boundaryRandomSource() = source;
}

// A line is closed at each break, and CR LF counts as one. The text after the last break becomes a
// line only when it is not empty: "a\r\n\r\nb\n" gives "a", "" and "b", and an empty body gives no
// lines.
QStringList bodyLines(const QByteArray &body)
{
    const QString text = kw::decodeUtf8Or1251(body);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

bool SynHttpPostFileForm(const QString &URL, const QString &FieldName, const QString &FileName, const QByteArray &Data,
                         const QStringList &FormFields, QStringList *ResultData)
{
    // Cleared before the checks, so a call refused for a bad name does not leave the lines of an
    // earlier one.
    if (ResultData)
        ResultData->clear();
    struct Field
    {
        QString name;
        QString value;
    };
    QList<Field> fields;
    for (const QString &line : FormFields) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the first equals sign separates: "a=b=c" is the field a with the value b=c. A line
        // without one is a field with an empty value.
        fields.append(eq < 0 ? Field{line, QString()} : Field{line.left(eq), line.mid(eq + 1)});
    }
    if (hasLineBreak(FieldName) || hasLineBreak(FileName))
        return false;
    for (const Field &f : std::as_const(fields))
        if (hasLineBreak(f.name))
            return false;

    // The values are encoded once, and the boundary search and the body use the same bytes. Values
    // may hold line breaks, since they follow the blank line that ends the part's header.
    QList<QByteArray> values;
    for (const Field &f : std::as_const(fields))
        values << kw::toWin1251(f.value);
    // A boundary that occurs in the content would end a part early: draw another.
    QByteArray boundary = newBoundary();
    auto occurs = [&](const QByteArray &b) {
        if (Data.contains(b))
            return true;
        for (const QByteArray &v : std::as_const(values))
            if (v.contains(b))
                return true;
        return false;
    };
    // The loop ends only with a boundary found in neither the data nor a value, so a fixed source
    // must go on to another number after a clash.
    while (occurs(boundary))
        boundary = newBoundary();

    QByteArray body;
    body += "--" + boundary + kCrLf;
    body += "content-disposition: form-data; name=" + quotedName(FieldName) + ";" + " filename=" + quotedName(FileName) +
            kCrLf;
    body += "Content-Type: Application/octet-string" + kCrLf + kCrLf;
    body += Data;
    // The line break before each boundary belongs to the delimiter, not to the content, so Data
    // and the values arrive without an added CR LF. The last delimiter carries two more hyphens,
    // which end the whole form.
    for (qsizetype i = 0; i < fields.size(); ++i) {
        body += kCrLf + "--" + boundary + kCrLf;
        body += "Content-Disposition: form-data; name=" + quotedName(fields.at(i).name) + kCrLf + kCrLf;
        body += values.at(i);
    }
    body += kCrLf + "--" + boundary + "--" + kCrLf;

    THTTPSend http;
    http.Document = body;
    http.MimeType = QStringLiteral("multipart/form-data; boundary=") + QString::fromLatin1(boundary);
    const bool ok = http.HTTPMethod(QStringLiteral("POST"), URL);
    if (ResultData)
        *ResultData = bodyLines(http.Document);
    return ok;
}

bool SynHttpPostFile(const QString &URL, const QString &FieldName, const QString &FileName, const QByteArray &Data,
                     QStringList *ResultData)
{
    return SynHttpPostFileForm(URL, FieldName, FileName, Data, {}, ResultData);
}

// Response is written only on success; after a failure it keeps what the caller had in it.
bool SynHttpGetText(const QString &URL, QStringList *Response)
{
    THTTPSend http;
    const bool ok = http.HTTPMethod(QStringLiteral("GET"), URL);
    if (ok && Response)
        *Response = bodyLines(http.Document);
    return ok;
}

bool SynHttpGetBinary(const QString &URL, QByteArray *Response)
{
    THTTPSend http;
    const bool ok = http.HTTPMethod(QStringLiteral("GET"), URL);
    if (ok && Response)
        *Response = http.Document;
    return ok;
}

// Data is request and response in one. The client has its own copy of the request before the
// exchange, so clearing Data afterwards leaves no request bytes that a caller could take for a
// response.
bool SynHttpPostBinary(const QString &URL, QByteArray &Data)
{
    THTTPSend http;
    http.Document = Data;
    http.MimeType = QStringLiteral("Application/octet-stream");
    const bool ok = http.HTTPMethod(QStringLiteral("POST"), URL);
    Data.clear();
    if (ok)
        Data = http.Document;
    return ok;
}

bool SynHttpPostURL(const QString &URL, const QString &URLData, QByteArray *Response)
{
    THTTPSend http;
    // The text is only converted to Windows-1251, not percent-encoded: the caller passes pairs
    // that are already escaped.
    http.Document = kw::toWin1251(URLData);
    http.MimeType = QStringLiteral("application/x-www-form-urlencoded");
    const bool ok = http.HTTPMethod(QStringLiteral("POST"), URL);
    if (ok && Response)
        *Response = http.Document;
    return ok;
}

bool SynFtpGetFile(const QString &IP, const QString &Port, const QString &FileName, const QString &LocalFile,
                   const QString &User, const QString &Pass, int TimeoutMs)
{
    return ftpSession(
        IP, Port, User, Pass, false,
        [&](TFTPSend &ftp) {
            // The file is opened only after the login, so a failed login never touches the local
            // side. A failed open or transfer goes to cancelWriting, and only commit decides
            // success.
            TSaveFile file(LocalFile);
            if (file.open(QIODevice::WriteOnly) && ftp.RetrieveTo(FileName, &file))
                return file.commit();
            file.cancelWriting();
            return false;
        },
        TimeoutMs);
}

bool SynFtpPutFile(const QString &IP, const QString &Port, const QString &FileName, const QString &LocalFile,
                   const QString &User, const QString &Pass)
{
    // Opened before the session starts: an unreadable local file gives false without any
    // connection. The file outlives the session that reads from it.
    QFile file(LocalFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return ftpSession(IP, Port, User, Pass, false, [&](TFTPSend &ftp) { return ftp.StoreFrom(FileName, &file); });
}

bool SynFtpInterServerTransfer(const QString &FromIP, const QString &FromPort, const QString &FromFile,
                               const QString &FromUser, const QString &FromPass, const QString &ToIP,
                               const QString &ToPort, const QString &ToFile, const QString &ToUser,
                               const QString &ToPass)
{
    TFTPSend from;
    TFTPSend to;
    if (!ftpLogin(from, FromIP, FromPort, FromUser, FromPass) || !ftpLogin(to, ToIP, ToPort, ToUser, ToPass))
        return false;
    // Both sides must agree on binary transfer, or one could convert line ends. Dividing a reply
    // code by 100 leaves its class, so 200 and 226 both count as 2.
    bool ok = from.FTPCommand(QStringLiteral("TYPE I")) / 100 == 2 && to.FTPCommand(QStringLiteral("TYPE I")) / 100 == 2;
    // A source that says the file is not there: the target is not touched (STOR
    // would empty a file of that name there). A server without SIZE goes on.
    if (ok && from.FTPCommand(QStringLiteral("SIZE ") + FromFile) == 550)
        ok = false;
    // From here each command depends on ok, so the first failure skips the rest and control still
    // reaches both Logout calls.
    ok = ok && from.FTPCommand(QStringLiteral("PASV")) == 227;
    if (ok) {
        from.ParseRemote(from.ResultString());
        const QStringList ip = from.DataIP().split(QLatin1Char('.'));
        // The size check stands before the ip.at calls, which need four parts. PORT takes the port
        // as two bytes: 5001 is sent as 19,137, since 19 * 256 + 137 = 5001.
        ok = ip.size() == 4 && from.DataPort() > 0 &&
             to.FTPCommand(QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                               .arg(ip.at(0), ip.at(1), ip.at(2), ip.at(3))
                               .arg(from.DataPort() >> 8)
                               .arg(from.DataPort() & 0xFF)) /
                     100 ==
                 2;
    }
    // The target connects to the source, the source sends: both answer 1xx, then 2xx.
    const bool storing = ok && to.FTPCommand(QStringLiteral("STOR ") + ToFile) / 100 == 1;
    const bool sending = storing && from.FTPCommand(QStringLiteral("RETR ") + FromFile) / 100 == 1;
    if (sending) {
        // Both final replies are read before they are combined, so a failed source does not leave
        // the target's reply waiting in front of the next command's.
        const bool sent = from.ReadResult() / 100 == 2;
        const bool received = to.ReadResult() / 100 == 2;
        ok = sent && received;
    } else {
        if (storing) {
            // ABOR ends with a 2xx reply, after a 426 for the transfer it ended.
            int code = to.FTPCommand(QStringLiteral("ABOR"));
            // At most two further replies are read, and a code of 0 ends the wait. With 426 and
            // then 226, one extra read is enough.
            for (int i = 0; i < 2 && code != 0 && code / 100 != 2; ++i)
                code = to.ReadResult();
        }
        ok = false;
    }
    // What the target received of a failed copy is no copy: it goes.
    if (storing && !ok)
        to.DeleteFile(ToFile);
    from.Logout();
    to.Logout();
    return ok;
}

bool SynFtpGetFileList(const QString &IP, const QString &Port, const QString &User, const QString &Pass,
                       const QString &Directory, QList<TFTPListRec> *ResultList)
{
    if (!ResultList)
        return false;
    // The list is emptied before the login, so it is empty after a failed login or listing too.
    ResultList->clear();
    return ftpSession(IP, Port, User, Pass, false, [&](TFTPSend &ftp) {
        const bool ok = ftp.List(Directory, false);
        if (ok)
            *ResultList = ftp.FtpList.Items;
        return ok;
    });
}

bool SynFtpDeleteFile(const QString &IP, const QString &Port, const QString &FileName, const QString &User,
                      const QString &Pass)
{
    return ftpSession(IP, Port, User, Pass, false, [&](TFTPSend &ftp) { return ftp.DeleteFile(FileName); });
}

kw::TDateTime SynFtpGetFileDateTime(const QString &IP, const QString &Port, const QString &FileName,
                                    const QString &User, const QString &Pass)
{
    // For a bare name lastIndexOf gives -1, so slash + 1 is 0: the folder is empty and the name is
    // the whole text. The comparison is case-sensitive and the first match wins.
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    const QString folder = FileName.left(slash + 1);
    const QString name = FileName.mid(slash + 1);
    return ftpSession(IP, Port, User, Pass, kw::TDateTime(), [&](TFTPSend &ftp) {
        if (ftp.List(folder, false))
            for (const TFTPListRec &rec : std::as_const(ftp.FtpList.Items))
                if (rec.FileName == name)
                    return rec.FileTime;
        return kw::TDateTime();
    });
}

qint64 SynFtpFileSize(const QString &IP, const QString &Port, const QString &FileName, const QString &User,
                      const QString &Pass)
{
    // The typed zero matters: a plain 0 would make Result an int and cut the size down to it.
    return ftpSession(IP, Port, User, Pass, qint64(0), [&](TFTPSend &ftp) { return ftp.FileSize(FileName); });
}

}  // namespace kw::inet
