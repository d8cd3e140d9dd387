/*
 * Sends mail over SMTP through one blocking libcurl handle that is kept between messages.
 * Connect() probes for STARTTLS, sets the handle up and logs in with a NOOP; Send() switches the
 * same handle to mail, and read() feeds it the message from Impl. Both run perform(), which picks
 * the server's refusal out of the reply lines gathered by debug() and turns a libcurl failure into
 * an ESmtpError. A failure without any reply on a kept connection is flagged in silentFailure_, on
 * which Send() connects again and repeats the message once.
 */
#include "platform/inet/SmtpClient.h"

#include "platform/inet/CurlSession.h"



namespace kw::inet {

namespace {

// "452 text" or "452-text": the code, 0 for a line that is no reply line.
int replyCode(const QString &line, QString *text = nullptr)
{
    // A bare three-digit line such as "250" still counts as a reply, with empty text. When 0 is
    // returned, *text is left untouched.
    if (line.size() < 3)
        return 0;
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    // The fourth character tells a code from a longer number: "2500 x" is rejected, while "250 x"
    // and "250-x" both give 250.
    if (!ok || code < 100 || code > 599 || (line.size() > 3 && line[3] != u' ' && line[3] != u'-'))
        return 0;
    if (text)
        *text = line.mid(4).trimmed();
    return code;
}

// The last reply among lines[from..] before the answer to the QUIT libcurl sends after
// a failed command ("221"): its code (0 when that is no refusal, 4xx or 5xx), the
// reply as it came (the lines of a multi-line reply joined by blanks) and its text
// without the codes.
struct Refusal
{
    int code = 0;
    QString reply;
    QString text;
};

Refusal lastRefusal(const QStringList &lines, qsizetype from)
{
    Refusal r;
    qsizetype last = lines.size() - 1;
    // Walks back over lines without a code and over 221, which would otherwise hide the refusal
    // that came before the QUIT. With "550 Rejected" and then "221 Bye", the search stops at the
    // 550.
    while (last >= from && (replyCode(lines[last]) == 0 || replyCode(lines[last]) == 221))
        --last;
    if (last < from)
        return r;
    QString text;
    const int code = replyCode(lines[last], &text);
    // When the last remaining reply is a success or an intermediate one (2xx or 3xx), the command
    // did not fail through a refusal, and the empty result says so.
    if (code < 400)
        return r;
    QStringList whole{lines[last]}, texts{text};
    // Collects the earlier lines of the same reply, which carry the same code and a hyphen.
    // "550-User unknown" and "550 Rejected" give the text "User unknown Rejected". A line "550
    // Other" with a blank is a reply of its own and ends the walk; the size test protects line[3],
    // since a bare "550" has only three characters.
    for (qsizetype i = last - 1; i >= from; --i) {
        QString t;
        if (replyCode(lines[i], &t) != code || lines[i].size() < 4 || lines[i][3] != u'-')
            break;
        whole.prepend(lines[i]);
        texts.prepend(t);
    }
    r.code = code;
    r.reply = whole.join(u' ');
    r.text = texts.join(u' ');
    return r;
}

} // namespace

// The callbacks reach this object through a raw pointer, so close() must clean the handle up
// before the object is destroyed, as the destructor does.
struct SmtpClient::Impl
{
    CURL *handle = nullptr;
    bool connected = false;
    char error[CURL_ERROR_SIZE] = {};
    QByteArray pendingIn;
    QStringList replies;
    SmtpClient *owner = nullptr;
    QByteArray upload;
    qsizetype uploadPos = 0;
    bool reportProgress = false;

    void takeIn(const char *data, size_t size)
    {
        detail::takeReplyLines(pendingIn, data, size, replies);
    }

    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *user)
    {
        // Only the server's lines: the client's carry the credentials.
        if (type == CURLINFO_HEADER_IN)
            static_cast<Impl *>(user)->takeIn(data, size);
        return 0;
    }

    // Without a write callback libcurl would print received data to standard output. Returning the
    // full count reports it as consumed; the replies themselves arrive through debug().
    static size_t discard(char *, size_t size, size_t count, void *)
    {
        return size * count;
    }

    // Hands out the next piece of the message and returns 0 at its end, which libcurl takes as the
    // end of the upload. With a 65536-byte buffer, a message of 100000 bytes goes as 65536, then
    // 34464, then 0.
    static size_t read(char *buffer, size_t size, size_t count, void *user)
    {
        auto *self = static_cast<Impl *>(user);
        const qsizetype n = qMin<qsizetype>(qsizetype(size * count), self->upload.size() - self->uploadPos);
        if (n > 0) {
            memcpy(buffer, self->upload.constData() + self->uploadPos, size_t(n));
            self->uploadPos += n;
        }
        return size_t(n);
    }

    // The last argument is the count of uploaded bytes. A non-zero return ends the transfer with
    // CURLE_ABORTED_BY_CALLBACK, so a set abort_ also stops a command that is waiting for the
    // server.
    static int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t now)
    {
        auto *self = static_cast<Impl *>(user);
        if (self->owner->abort_)
            return 1;
        if (self->reportProgress && self->owner->OnWriteProgress)
            self->owner->OnWriteProgress(qint64(now));
        return 0;
    }

    // May be called repeatedly and without a handle. Error paths use it too, as a QUIT in SMTP
    // commits nothing.
    void close()
    {
        if (handle)
            curl_easy_cleanup(handle);
        handle = nullptr;
        connected = false;
    }
};

SmtpClient::SmtpClient() : d(std::make_unique<Impl>())
{
    detail::curlGlobalInit();
    d->owner = this;
}

SmtpClient::~SmtpClient()
{
    d->close();
}

bool SmtpClient::Connected() const
{
    return d->connected;
}

QStringList SmtpClient::ReplyLines() const
{
    return d->replies;
}

// Skips lines that carry no reply code; empty when no reply has come since the last Connect().
QString SmtpClient::LastReply() const
{
    for (qsizetype i = d->replies.size() - 1; i >= 0; --i)
        if (replyCode(d->replies[i]))
            return d->replies[i];
    return QString();
}

// For SMTP, libcurl takes the URL path as the name to give in EHLO, so the server is greeted as
// "localhost". The handle must exist before this call.
void SmtpClient::setUrl()
{
    const QByteArray url = detail::sessionUrl(sessionOptions(), Host, Port, QStringLiteral("/localhost"));
    curl_easy_setopt(d->handle, CURLOPT_URL, url.constData());
}

detail::CurlSessionOptions SmtpClient::sessionOptions() const
{
    detail::CurlSessionOptions o;
    o.Scheme = "smtp";
    o.ImplicitTls = ImplicitTls;
    o.StartTls = startTls_;
    o.ConnectTimeoutMs = ConnectTimeoutMs;
    o.ReadTimeoutMs = ReadTimeoutMs;
    o.CAFile = CAFile;
    o.ErrorBuffer = d->error;
    o.Debug = &Impl::debug;
    o.DebugData = d.get();
    o.Progress = &Impl::progress;
    o.ProgressData = d.get();
    return o;
}

void SmtpClient::Connect()
{
    if (Host.trimmed().isEmpty())
        throw ESmtpError(ESmtpError::Connect, QStringLiteral("Не указан адрес почтового сервера"));
    if (d->handle)
        Disconnect();
    d->replies.clear();
    d->pendingIn.clear();
    // The probe has to run without a demand for STARTTLS; its answer is stored before
    // sessionOptions() is read again for the real handle.
    startTls_ = false;
    if (!ImplicitTls) {
        // Whether the session has to take STARTTLS is decided before anything is handed over.
        const detail::ServerOffer offer =
            detail::probeServer(sessionOptions(), Host, Port, QStringLiteral("/localhost"));
        if (offer.Code == CURLE_ABORTED_BY_CALLBACK) {
            ESmtpError e(ESmtpError::Socket, QStringLiteral("Операция прервана"));
            e.setAborted(true);
            throw e;
        }
        if (offer.Code != CURLE_OK)
            throw ESmtpError(ESmtpError::Connect, offer.Error);
        startTls_ = offer.StartTls;
    }
    d->handle = curl_easy_init();
    if (!d->handle)
        throw ESmtpError(ESmtpError::Connect, QStringLiteral("Не удалось создать соединение"));
    CURL *h = d->handle;
    // An empty user name means a session without login: no credentials are set, and a server that
    // insists on a login answers 530 to the mail, which perform() reports.
    if (!UserName.isEmpty()) {
        const QByteArray user = UserName.toUtf8();
        const QByteArray pass = Password.toUtf8();
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, pass.constData());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::discard);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Impl::read);
    curl_easy_setopt(h, CURLOPT_READDATA, d.get());
    detail::applySessionOptions(h, sessionOptions());
    setUrl();
    // With no upload and NOOP as the command, the transfer only connects and logs in. These two
    // settings stay on the handle, so Send() has to replace them before it can mail anything.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
    perform(true);
    d->connected = true;
}

void SmtpClient::Disconnect()
{
    // The clean-up of the easy handle ends a live session with QUIT.
    d->close();
}

// Needs a connected client. Blank recipients are skipped, and the remaining addresses are trimmed
// and put in angle brackets as the SMTP envelope wants them.
void SmtpClient::Send(const QString &From, const QStringList &Recipients, const QByteArray &Message)
{
    if (!d->handle || !d->connected)
        throw ESmtpError(ESmtpError::Socket, QStringLiteral("Нет соединения с сервером"));
    CURL *h = d->handle;
    const QByteArray from = '<' + From.trimmed().toUtf8() + '>';
    // libcurl copies plain string options but not lists, so this list must stay alive until the
    // last transfer that uses it has ended.
    curl_slist *rcpt = nullptr;
    for (const QString &r : Recipients)
        if (!r.trimmed().isEmpty())
            rcpt = curl_slist_append(rcpt, (QLatin1Char('<') + r.trimmed() + QLatin1Char('>')).toUtf8().constData());
    // Takes back the NOOP left by Connect(); while a custom command is set, libcurl would not go
    // through its normal mail commands.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    d->upload = Message;
    d->uploadPos = 0;
    d->reportProgress = OnWriteProgress != nullptr;
    try {
        try {
            perform(false);
        } catch (const ESmtpError &e) {
            // A connection the server closed while it was idle fails before any reply:
            // nothing was taken, so the message goes once more over a new connection.
            if (e.kind() != ESmtpError::Socket || e.Aborted() || !silentFailure_)
                throw;
            // perform() closed the failed handle, so this builds a new one, again set up for NOOP
            // and with the reply lines cleared. The mail options are therefore set once more, and
            // the read position returns to 0 because the first attempt may have taken part of the
            // message.
            Connect();
            curl_easy_setopt(d->handle, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(d->handle, CURLOPT_MAIL_FROM, from.constData());
            curl_easy_setopt(d->handle, CURLOPT_MAIL_RCPT, rcpt);
            curl_easy_setopt(d->handle, CURLOPT_UPLOAD, 1L);
            d->uploadPos = 0;
            perform(false);
            // Has to follow perform(), which itself stores false here: the new connection was
            // opened by Connect(), not by the mail transfer.
            reconnected_ = true;
        }
    } catch (...) {
        d->reportProgress = false;
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, nullptr);
        curl_slist_free_all(rcpt);
        throw;
    }
    d->reportProgress = false;
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(rcpt);
    // The last progress event may come before the final bytes, so the full size is reported once
    // the message was accepted.
    if (OnWriteProgress)
        OnWriteProgress(qint64(Message.size()));
}

// Runs the transfer the caller has set up and returns only on success. The causes are tested from
// the specific to the general: abort, TLS and login come before the plain connection failure, so
// Connect() can tell them apart.
void SmtpClient::perform(bool connecting)
{
    CURL *h = d->handle;
    d->error[0] = 0;
    silentFailure_ = false;
    // Reply lines pile up over the whole session. Remembering where this command starts keeps a
    // refusal of an earlier message from being blamed on this one.
    const qsizetype firstNew = d->replies.size();
    const CURLcode rc = curl_easy_perform(h);
    long connects = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    // Any new connection counts here unless Connect() asked for it: libcurl replaces a lost
    // connection by itself, and for SMTP, which has no message numbers to lose, that is accepted.
    reconnected_ = !connecting && connects > 0;
    if (rc == CURLE_OK)
        return;

    const QString text = detail::curlFailureText(rc, d->error);
    // The refusal among this command's replies, if the server sent one.
    const Refusal refusal = lastRefusal(d->replies, firstNew);
    const QString server = Host.trimmed();

    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        d->close();
        ESmtpError e(ESmtpError::Socket, QStringLiteral("Операция прервана"));
        e.setAborted(true);
        throw e;
    }
    if (rc == CURLE_USE_SSL_FAILED) {
        // libcurl stops at the refused upgrade: no login and no message went out.
        d->close();
        if (refusal.code)
            throw ESmtpError::refusal(
                ESmtpError::TlsRefused,
                QStringLiteral("Почтовый сервер %1 предложил защищенное соединение (STARTTLS), но отказал в нем. "
                               "Соединение прервано, имя пользователя, пароль и письма не отправлены.")
                    .arg(server),
                refusal.code, refusal.reply, refusal.text);
        throw ESmtpError(ESmtpError::TlsRefused,
                         QStringLiteral("Почтовый сервер %1 перестал предлагать защищенное соединение (STARTTLS), "
                                        "которое предлагал перед этим. Соединение прервано, имя пользователя, пароль "
                                        "и письма не отправлены.")
                             .arg(server));
    }
    // Not limited to `connecting`, because libcurl also logs in again when it replaces a lost
    // connection during Send().
    if (rc == CURLE_LOGIN_DENIED) {
        d->close();
        const QString sentence = QStringLiteral("Почтовый сервер %1 не принял имя пользователя или пароль.").arg(server);
        if (refusal.code)
            throw ESmtpError::refusal(ESmtpError::Login, sentence, refusal.code, refusal.reply, refusal.text);
        throw ESmtpError(ESmtpError::Login, sentence + u' ' + text);
    }
    if (connecting) {
        d->close();
        throw ESmtpError(ESmtpError::Connect, text);
    }
    if (refusal.code) {
        // A refused message leaves the session usable when the connection is still there.
        curl_socket_t fd = CURL_SOCKET_BAD;
        // No active socket means libcurl has closed the connection after the refusal, so
        // Connected() must turn false. Otherwise the handle stays and the next message can use it.
        if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
            d->close();
        if (refusal.code == 530) {
            // The server takes mail only after a login.
            const QString sentence =
                UserName.isEmpty()
                    ? QStringLiteral("Почтовый сервер %1 принимает письма только после входа по имени пользователя и "
                                     "паролю, а в настройках отправки почты они не заданы.")
                          .arg(server)
                    : QStringLiteral("Почтовый сервер %1 принимает письма только после входа по имени пользователя и "
                                     "паролю и не принял письмо.")
                          .arg(server);
            throw ESmtpError::refusal(ESmtpError::Login, sentence, refusal.code, refusal.reply, refusal.text);
        }
        throw ESmtpError::refusal(ESmtpError::Reply,
                                  QStringLiteral("Почтовый сервер %1 не принял письмо.").arg(server), refusal.code,
                                  refusal.reply, refusal.text);
    }
    // True only when no reply line arrived and the transfer opened no new connection. Any reply at
    // all rules out the automatic repeat in Send(), since the server may then have acted on the
    // message.
    silentFailure_ = d->replies.size() == firstNew && connects == 0;
    d->close();
    throw ESmtpError(ESmtpError::Socket, text);
}

} // namespace kw::inet
