#pragma once

// The one-call HTTP and FTP functions of scripts. Each makes its own client,
// shows no window and returns false (0 for the numeric ones) when the
// connection, the login or the transfer fails; the HTTP ones return true for
// every exchange that got a response, whatever its status, and follow no
// redirects. For FTP the user name and password are used only when the user
// name is given; otherwise the client logs in anonymously. An empty port is 21.

#include "platform/inet/FtpList.h"
#include "platform/rtl/DateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kw::inet {

// A multipart form post of one file part (field FieldName, file name FileName,
// the bytes Data) and one part per "name=value" line of FormFields; the texts
// go in Windows-1251. A double quote in a name is sent as %22; a name holding
// CR or LF gives false with nothing sent. ResultData (when given) gets the
// response body's lines, also after a failure (then none).
bool SynHttpPostFileForm(const QString &URL, const QString &FieldName, const QString &FileName, const QByteArray &Data,
                         const QStringList &FormFields, QStringList *ResultData);
// The same with no form fields.
bool SynHttpPostFile(const QString &URL, const QString &FieldName, const QString &FileName, const QByteArray &Data,
                     QStringList *ResultData);
// GET; on success Response gets the body's lines.
bool SynHttpGetText(const QString &URL, QStringList *Response);
// GET; on success Response gets the body.
bool SynHttpGetBinary(const QString &URL, QByteArray *Response);
// POST of Data as "Application/octet-stream"; Data is emptied, also on failure,
// and gets the response body on success.
bool SynHttpPostBinary(const QString &URL, QByteArray &Data);
// POST of URLData (Windows-1251) as "application/x-www-form-urlencoded"; on
// success Response gets the body.
bool SynHttpPostURL(const QString &URL, const QString &URLData, QByteArray *Response);

// Retrieves FileName into the local file LocalFile (written under a temporary
// name and put in place when complete: a failed transfer leaves the old file).
// TimeoutMs > 0 replaces the client's time-outs (connection, reply and data).
bool SynFtpGetFile(const QString &IP, const QString &Port, const QString &FileName, const QString &LocalFile,
                   const QString &User, const QString &Pass, int TimeoutMs = 0);
// Stores the local file LocalFile as FileName.
bool SynFtpPutFile(const QString &IP, const QString &Port, const QString &FileName, const QString &LocalFile,
                   const QString &User, const QString &Pass);
// Copies FromFile of one server to ToFile of another without the data passing
// through here: the source listens (PASV), the target connects to it (PORT).
// A source answering that FromFile is missing leaves the target untouched; what
// the target received of a copy that failed later is deleted there.
bool SynFtpInterServerTransfer(const QString &FromIP, const QString &FromPort, const QString &FromFile,
                               const QString &FromUser, const QString &FromPass, const QString &ToIP,
                               const QString &ToPort, const QString &ToFile, const QString &ToUser,
                               const QString &ToPass);
// The parsed listing of Directory, in the server's order (ResultList cleared first).
bool SynFtpGetFileList(const QString &IP, const QString &Port, const QString &User, const QString &Pass,
                       const QString &Directory, QList<TFTPListRec> *ResultList);
bool SynFtpDeleteFile(const QString &IP, const QString &Port, const QString &FileName, const QString &User,
                      const QString &Pass);
// The listed time of FileName: its folder ("a/b/" of "a/b/c.txt", the current
// one for a bare name) is listed and the entry of that exact name taken; 0 when
// the login fails or no entry matches.
kw::TDateTime SynFtpGetFileDateTime(const QString &IP, const QString &Port, const QString &FileName,
                                    const QString &User, const QString &Pass);
// The SIZE answer (-1 when the server gives none); 0 when the login fails.
qint64 SynFtpFileSize(const QString &IP, const QString &Port, const QString &FileName, const QString &User,
                      const QString &Pass);

// Where the random numbers of multipart boundaries come from (below 2147483647);
// tests put a fixed sequence here, an empty function restores the system's generator.
void SetBoundaryRandomSource(const std::function<quint32()> &source);

// The lines of a text body (UTF-8, else Windows-1251; CR LF, LF or CR between).
QStringList bodyLines(const QByteArray &body);

}  // namespace kw::inet
