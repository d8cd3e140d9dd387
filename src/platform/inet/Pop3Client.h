#pragma once

// A POP3 client on libcurl, used blocking by one thread at a time.
//
// One easy handle is kept while connected, so every command after Connect() runs on
// the same connection and the same POP3 session: DELE marks take effect only when
// Disconnect() ends the session with QUIT. A connection lost on the way (dropped,
// timed out, aborted) is closed without QUIT, so the server keeps every message of
// that session. libcurl would silently open a new connection for the next command;
// the client refuses that and raises instead, since the message numbers of the old
// session mean nothing in a new one. For the same reason a multi-line answer (LIST,
// TOP, RETR) counts only when the session is still there after it: libcurl takes a
// connection closed by the server for the end of the answer.
//
// Transport security: "pop3s" (implicit TLS) when ImplicitTls is set, otherwise STLS
// whenever the server offers it. Whether it does is read first on a short connection
// of its own (greeting and CAPA, nothing of the login): the session then has to become
// TLS before the login, and a server that refuses the STLS it offered (or no longer
// offers it) ends the session with nothing of the login sent (TlsRefused). TLS 1.2 or
// later, the certificate and the host name always verified, against the system's
// trusted certificates or only those of CAFile when it is named. A plain port whose
// server offers no STLS gets the login in clear, as the server then allows nothing else.
//
// Every reply line of the server is kept (ReplyLines(), LastReply()); the client's own
// lines are never kept, so no password reaches a trace. A refusal by the server is told
// in Russian, naming the server, with its reply as the server's text (message() is the
// sentence with a line "Сообщение сервера: ..."); failures of the connection carry
// libcurl's detail.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/rtl/Exception.h"

namespace kw::inet {

namespace detail {
struct CurlSessionOptions;
}

// A failure of the POP3 client. Kind tells what failed; a server refusal carries the
// reply's status ("-ERR") in ReplyCode, the whole reply line in serverText() and a
// Russian sentence naming the server in sentence().
class EPop3Error : public kw::Exception
{
public:
    enum Kind {
        Connect,   // no connection, TLS or certificate failure before the greeting was read
        Login,     // the server refused the user name or password
        Reply,     // the server answered a command with -ERR
        Transfer,  // the connection broke, timed out or was aborted
        TooLarge,  // an answer longer than MaxAnswerSize (read to its end, not kept; the session goes on)
        TlsRefused,  // the server refused the STLS it offered, or no longer offered it: nothing of the login was sent
    };
    // The client's own failures: the message is the whole text.
    EPop3Error(Kind kind, const QString &message, const QString &replyCode = QString())
        : kw::Exception(message), kind_(kind), replyCode_(replyCode), sentence_(message)
    {
    }
    // A refusal by the server: the sentence and the server's reply line.
    static EPop3Error refusal(Kind kind, const QString &sentence, const QString &replyLine)
    {
        return EPop3Error(kind, sentence, replyLine, 0);
    }
    Kind kind() const { return kind_; }
    const QString &ReplyCode() const { return replyCode_; }
    // The Russian sentence alone, and the server's reply as it came (empty for the
    // client's own failures).
    const QString &sentence() const { return sentence_; }
    const QString &serverText() const { return serverText_; }
    bool Aborted() const { return aborted_; }
    void setAborted(bool v) { aborted_ = v; }

private:
    EPop3Error(Kind kind, const QString &sentence, const QString &replyLine, int)
        : kw::Exception(kw::WithServerText(sentence, replyLine)), kind_(kind),
          replyCode_(replyLine.section(u' ', 0, 0)), sentence_(sentence), serverText_(replyLine)
    {
    }

    Kind kind_;
    QString replyCode_;
    QString sentence_;
    QString serverText_;
    bool aborted_ = false;
};

class Pop3Client
{
public:
    Pop3Client();
    ~Pop3Client();
    Pop3Client(const Pop3Client &) = delete;
    Pop3Client &operator=(const Pop3Client &) = delete;

    QString Host;
    int Port = 110;
    QString UserName;
    QString Password;
    bool ImplicitTls = false;
    QString CAFile;           // trusted certificates (PEM); empty = the system's
    int ConnectTimeoutMs = 60000;
    int ReadTimeoutMs = 60000;

    // Byte progress of RETR and TOP: bytes of the message read so far.
    std::function<void(qint64 bytes)> OnReadProgress;
    // The most bytes of one TOP or RETR answer kept in memory (0: no limit). A longer
    // answer is still read to its end, so the session stays usable, but the bytes beyond
    // are dropped: TOP returns the first MaxAnswerSize bytes, RETR raises TooLarge.
    qint64 MaxAnswerSize = 0;
    // Bytes of the last TOP or RETR answer as the server sent it (kept or not).
    qint64 LastAnswerSize() const { return answerSize_; }

    // Opens the connection and logs in. Raises EPop3Error (Connect, TlsRefused or Login).
    void Connect();
    bool Connected() const;
    // Ends the session with QUIT (the server then deletes the marked messages) and
    // closes the connection. Harmless when not connected.
    void Disconnect();
    // Closes the connection without QUIT: nothing marked is deleted.
    void DropConnection();

    // The LIST reply: one line per message, "number size".
    QStringList List();
    // The message's header block (TOP n 0).
    QByteArray Top(int number, int lines = 0);
    // The whole message (RETR n), bytes as the server keeps them. `expectedSize` (the
    // LIST size) lets the buffer be taken once instead of growing.
    QByteArray Retrieve(int number, qint64 expectedSize = 0);
    void Delete(int number);
    void Noop();

    // Asks a running command to stop; callable from any thread. The command raises
    // EPop3Error (Transfer, Aborted()) and the connection is dropped without QUIT.
    // Stays set until ResetAbort().
    void Abort() { abort_ = true; }
    void ResetAbort() { abort_ = false; }
    bool AbortRequested() const { return abort_; }

    // Every reply line since Connect(), in order (without line ends).
    QStringList ReplyLines() const;
    // The last status line ("+OK ..." or "-ERR ...").
    QString LastReply() const;

private:
    struct Impl;
    detail::CurlSessionOptions sessionOptions() const;
    QByteArray perform(const QString &path, const QString &command, bool body, bool connecting);
    QByteArray wholeAnswer(const QString &path, const QString &command);

    std::unique_ptr<Impl> d;
    std::atomic<bool> abort_{false};
    bool startTls_ = false;     // the server offered STLS: the session must take it
    qint64 reserve_ = 0;        // bytes to take for the next answer at once
    qint64 answerDropped_ = 0;  // bytes of the last multi-line answer beyond MaxAnswerSize
    qint64 answerSize_ = 0;
};

} // namespace kw::inet
