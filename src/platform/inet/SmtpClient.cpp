#include "platform/inet/SmtpClient.h"

#include "platform/inet/CurlSession.h"



namespace kw::inet {

namespace {

// "452 text" or "452-text": the code, 0 for a line that is no reply line.
int replyCode(const QString &line, QString *text = nullptr)
{
    if (line.size() < 3)
        return 0;
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    if (!ok || code < 100 || code > 599 || (line.size() > 3 && line[3] != u' ' && line[3] != u'-'))
        return 0;
    if (text)
        *text = line.mid(4).trimmed();
    return code;
}

} // namespace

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

    void takeIn(const char *data, size_t size) { detail::takeReplyLines(pendingIn, data, size, replies, true); }

    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *user)
    {
        // Only the server's lines: the client's carry the credentials.
        if (type == CURLINFO_HEADER_IN)
            static_cast<Impl *>(user)->takeIn(data, size);
        return 0;
    }

    static size_t discard(char *, size_t size, size_t count, void *)
    {
        return size * count;
    }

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

    static int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t now)
    {
        auto *self = static_cast<Impl *>(user);
        if (self->owner->abort_)
            return 1;
        if (self->reportProgress && self->owner->OnWriteProgress)
            self->owner->OnWriteProgress(qint64(now));
        return 0;
    }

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

QString SmtpClient::LastReply() const
{
    for (qsizetype i = d->replies.size() - 1; i >= 0; --i)
        if (replyCode(d->replies[i]))
            return d->replies[i];
    return QString();
}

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
    d->handle = curl_easy_init();
    if (!d->handle)
        throw ESmtpError(ESmtpError::Connect, QStringLiteral("Не удалось создать соединение"));
    CURL *h = d->handle;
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

void SmtpClient::Send(const QString &From, const QStringList &Recipients, const QByteArray &Message)
{
    if (!d->handle || !d->connected)
        throw ESmtpError(ESmtpError::Socket, QStringLiteral("Нет соединения с сервером"));
    CURL *h = d->handle;
    const QByteArray from = '<' + From.trimmed().toUtf8() + '>';
    curl_slist *rcpt = nullptr;
    for (const QString &r : Recipients)
        if (!r.trimmed().isEmpty())
            rcpt = curl_slist_append(rcpt, (QLatin1Char('<') + r.trimmed() + QLatin1Char('>')).toUtf8().constData());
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
            Connect();
            curl_easy_setopt(d->handle, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(d->handle, CURLOPT_MAIL_FROM, from.constData());
            curl_easy_setopt(d->handle, CURLOPT_MAIL_RCPT, rcpt);
            curl_easy_setopt(d->handle, CURLOPT_UPLOAD, 1L);
            d->uploadPos = 0;
            perform(false);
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
    if (OnWriteProgress)
        OnWriteProgress(qint64(Message.size()));
}

void SmtpClient::perform(bool connecting)
{
    CURL *h = d->handle;
    d->error[0] = 0;
    silentFailure_ = false;
    const qsizetype firstNew = d->replies.size();
    const CURLcode rc = curl_easy_perform(h);
    long connects = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    reconnected_ = !connecting && connects > 0;
    if (rc == CURLE_OK)
        return;

    QString text = QString::fromLocal8Bit(d->error).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(curl_easy_strerror(rc));
    // The refusal among this command's replies, if the server sent one.
    QString replyText;
    int code = 0;
    for (qsizetype i = d->replies.size() - 1; i >= firstNew && code == 0; --i) {
        QString t;
        const int c = replyCode(d->replies[i], &t);
        if (c >= 400)
            code = c, replyText = t;
        else if (c > 0)
            break;
    }

    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        d->close();
        ESmtpError e(ESmtpError::Socket, QStringLiteral("Операция прервана"));
        e.setAborted(true);
        throw e;
    }
    if (rc == CURLE_LOGIN_DENIED) {
        d->close();
        throw ESmtpError(ESmtpError::Login, code ? replyText : text, code);
    }
    if (connecting) {
        d->close();
        throw ESmtpError(ESmtpError::Connect, text);
    }
    if (code) {
        // A refused message leaves the session usable when the connection is still there.
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
            d->close();
        throw ESmtpError(ESmtpError::Reply, replyText, code);
    }
    silentFailure_ = d->replies.size() == firstNew && connects == 0;
    d->close();
    throw ESmtpError(ESmtpError::Socket, text);
}

} // namespace kw::inet
