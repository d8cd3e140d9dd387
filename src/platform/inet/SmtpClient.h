#pragma once

// An SMTP client on libcurl, used blocking by one thread at a time.
//
// One easy handle is kept while connected, so the messages of a run travel over one
// connection; when the server closed it between two messages, the next one opens a
// new connection by itself (Reconnected() tells). Authentication runs only when a user
// name is set, with the mechanisms the server offers.
//
// Transport security as the POP3 client: "smtps" (implicit TLS) when ImplicitTls is
// set, otherwise STARTTLS whenever the server offers it, read first on a short
// connection of its own (greeting and EHLO): a server that then refuses the STARTTLS
// it offered, or no longer offers it, ends the session before anything else is sent
// (TlsRefused: no login, no message). TLS 1.2 or later, certificate and host name always
// verified, against the system's store or only CAFile.
//
// Every reply line of the server is kept (the client's own lines never are, so no
// password reaches a trace), and a refusal carries the exact reply code, the server's
// reply as it came and a Russian sentence naming the server (message() is the
// sentence with a line "Сообщение сервера: ..."). A server that requires a login it did
// not get (530 to the envelope) is a Login failure.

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

class ESmtpError : public kw::Exception
{
public:
    enum Kind {
        Connect,  // no connection, TLS or certificate failure
        Login,    // authentication refused, or required and not done
        Reply,    // the server refused the message (a 4xx or 5xx reply)
        Socket,   // the connection broke, timed out or was aborted
        TlsRefused,  // the server refused the STARTTLS it offered, or no longer offered it: nothing else was sent
    };
    // The client's own failures: the message is the whole text.
    ESmtpError(Kind kind, const QString &message, int replyCode = 0)
        : kw::Exception(message), kind_(kind), replyCode_(replyCode), sentence_(message)
    {
    }
    // A refusal by the server: the sentence, the reply as it came ("452 text", the lines
    // of a multi-line reply joined by blanks) and its text without the codes.
    static ESmtpError refusal(Kind kind, const QString &sentence, int replyCode, const QString &reply,
                              const QString &replyText)
    {
        return ESmtpError(kind, sentence, replyCode, reply, replyText);
    }
    Kind kind() const { return kind_; }
    int ReplyCode() const { return replyCode_; }
    const QString &sentence() const { return sentence_; }
    // The server's reply as it came, and its text without the code (empty for the
    // client's own failures).
    const QString &serverText() const { return serverText_; }
    const QString &ReplyText() const { return replyText_; }
    bool Aborted() const { return aborted_; }
    void setAborted(bool v) { aborted_ = v; }

private:
    ESmtpError(Kind kind, const QString &sentence, int replyCode, const QString &reply, const QString &replyText)
        : kw::Exception(kw::WithServerText(sentence, reply)), kind_(kind), replyCode_(replyCode), sentence_(sentence),
          serverText_(reply), replyText_(replyText)
    {
    }

    Kind kind_;
    int replyCode_;
    QString sentence_;
    QString serverText_;
    QString replyText_;
    bool aborted_ = false;
};

class SmtpClient
{
public:
    SmtpClient();
    ~SmtpClient();
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    QString Host;
    int Port = 25;
    QString UserName;  // empty: no authentication
    QString Password;
    bool ImplicitTls = false;
    QString CAFile;
    int ConnectTimeoutMs = 60000;
    int ReadTimeoutMs = 60000;

    // Bytes of the current message sent so far.
    std::function<void(qint64 bytes)> OnWriteProgress;

    // Connects (EHLO, STARTTLS, authentication when a user name is set). Raises
    // ESmtpError (Connect, TlsRefused or Login).
    void Connect();
    bool Connected() const;
    // Ends the session with QUIT.
    void Disconnect();

    // Sends one message: the envelope sender and recipients, the bytes as they are
    // (dot-stuffing is done on the wire). Raises ESmtpError.
    void Send(const QString &From, const QStringList &Recipients, const QByteArray &Message);
    // The last Send or Connect had to open a new connection (the old one was gone).
    bool Reconnected() const { return reconnected_; }

    void Abort() { abort_ = true; }
    void ResetAbort() { abort_ = false; }

    QStringList ReplyLines() const;
    // The last reply line ("250 ...", "452 ...").
    QString LastReply() const;

private:
    struct Impl;
    detail::CurlSessionOptions sessionOptions() const;
    void perform(bool connecting);
    void setUrl();

    std::unique_ptr<Impl> d;
    std::atomic<bool> abort_{false};
    bool startTls_ = false;  // the server offered STARTTLS: the session must take it
    bool reconnected_ = false;
    bool silentFailure_ = false;  // the last failure came before any reply on a reused connection
};

} // namespace kw::inet
