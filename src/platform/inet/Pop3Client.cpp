/*
 * Fetches and deletes mailbox messages over POP3 through one blocking libcurl handle. Connect()
 * looks for STLS on a separate probe, builds the handle and logs in with a NOOP; later commands go
 * through perform(), which sets URL and command, runs the transfer and turns the result into bytes
 * or an EPop3Error. List(), Top() and Retrieve() add a NOOP through wholeAnswer() to prove that
 * the session outlived the answer. The libcurl callbacks fill Impl with answer bytes, reply lines
 * and the count of dropped bytes. Disconnect() ends with QUIT and so commits deletions, while
 * drop() closes without it.
 */
#include "platform/inet/Pop3Client.h"

#include "platform/inet/CurlSession.h"
#include "platform/inet/ServerText.h"

#include <algorithm>
#include <sys/socket.h>

namespace kw::inet {

namespace {

QString serverName(const QString &host) { return host.trimmed(); }

// The command a perform() sent, as the server saw it ("RETR 3", "DELE 3", "LIST").
QString commandOf(const QString &path, const QString &command)
{
    // The path is "/" or "/n", so cutting its first character leaves the message number or
    // nothing. "/3" with "DELE" gives "DELE 3", "/3" alone gives "RETR 3", and "/" with "TOP 3 0"
    // stays "TOP 3 0".
    const QString number = path.mid(1);
    if (command.isEmpty())
        return number.isEmpty() ? QStringLiteral("LIST") : QStringLiteral("RETR ") + number;
    return number.isEmpty() ? command : command + u' ' + number;
}

} // namespace

// libcurl holds a raw pointer to this object for its callbacks, so the handle has to be cleaned up
// before the object goes; the destructor does that through drop().
struct Pop3Client::Impl
{
    CURL *handle = nullptr;
    bool connected = false;
    char error[CURL_ERROR_SIZE] = {};
    QByteArray body;
    QByteArray pendingIn;
    QStringList replies;
    Pop3Client *owner = nullptr;
    bool reportProgress = false;
    qint64 limit = 0;    // the most answer bytes kept (0: all)
    qint64 dropped = 0;  // answer bytes beyond the limit, read and not kept

    void takeIn(const char *data, size_t size)
    {
        detail::takeReplyLines(pendingIn, data, size, replies);
    }

    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *user)
    {
        // Only what the server says is kept: the client's lines carry the password.
        if (type == CURLINFO_HEADER_IN)
            static_cast<Impl *>(user)->takeIn(data, size);
        return 0;
    }

    // The full count is returned even when bytes were dropped: a smaller number would make libcurl
    // fail the transfer, and the session would be lost over a long answer.
    static size_t write(char *data, size_t size, size_t count, void *user)
    {
        auto *self = static_cast<Impl *>(user);
        qint64 n = qint64(size * count);
        // With a limit of 1000, 900 bytes kept and 300 arriving, room is 100: 100 bytes are
        // appended and 200 counted as dropped. The next 50 find no room and raise the count to
        // 250.
        if (self->limit > 0 && self->body.size() + n > self->limit) {
            const qint64 room = std::max<qint64>(0, self->limit - self->body.size());
            self->dropped += n - room;
            n = room;
        }
        self->body.append(data, qsizetype(n));
        return size * count;
    }

    // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // perform() and Connect() turn into an aborted EPop3Error. This is how Abort(), called from
    // another thread, reaches a blocked command.
    static int progress(void *user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
    {
        auto *self = static_cast<Impl *>(user);
        if (self->owner->abort_)
            return 1;
        if (self->reportProgress && self->owner->OnReadProgress)
            self->owner->OnReadProgress(qint64(now));
        return 0;
    }

    // Searches from the end, as the latest lines need not be status lines. Gives an empty string
    // when there is no status line yet.
    QString lastStatus() const
    {
        for (qsizetype i = replies.size() - 1; i >= 0; --i)
            if (replies[i].startsWith(QLatin1String("+OK")) || replies[i].startsWith(QLatin1String("-ERR")))
                return replies[i];
        return QString();
    }

    // Asks libcurl whether it still holds a connection for the handle; nothing is sent to the
    // server to find out.
    bool socketAlive() const
    {
        if (!handle)
            return false;
        curl_socket_t fd = CURL_SOCKET_BAD;
        return curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK && fd != CURL_SOCKET_BAD;
    }

    // Closes the connection so that no QUIT reaches the server.
    void drop()
    {
        if (!handle)
            return;
        // The socket must be shut down before the clean-up: curl_easy_cleanup() sends QUIT on a
        // live session, and QUIT would make the server carry out the DELE marks. After the
        // shutdown that QUIT can no longer leave.
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK && fd != CURL_SOCKET_BAD)
            ::shutdown(fd, SHUT_RDWR);
        curl_easy_cleanup(handle);
        handle = nullptr;
        connected = false;
    }
};

Pop3Client::Pop3Client() : d(std::make_unique<Impl>())
{
    detail::curlGlobalInit();
    d->owner = this;
}

Pop3Client::~Pop3Client()
{
    // Leaving without Disconnect() must not commit deletions.
    d->drop();
}

bool Pop3Client::Connected() const
{
    return d->connected;
}

QStringList Pop3Client::ReplyLines() const
{
    return d->replies;
}

QString Pop3Client::LastReply() const
{
    return d->lastStatus();
}

// Built anew for each use because startTls_ differs between the probe and the session. The error
// buffer and callback data point into Impl, so they stay valid only as long as this client.
detail::CurlSessionOptions Pop3Client::sessionOptions() const
{
    detail::CurlSessionOptions o;
    o.Scheme = "pop3";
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

void Pop3Client::Connect()
{
    if (Host.trimmed().isEmpty())
        throw EPop3Error(EPop3Error::Connect, QStringLiteral("Не указан адрес почтового сервера"));
    // Connecting again ends the earlier session with QUIT, so deletions marked in it take effect.
    if (d->handle)
        Disconnect();
    d->replies.clear();
    d->pendingIn.clear();
    // Cleared before the probe so that an offer seen on an earlier connection does not shape this
    // one; the probe's answer must be in place before sessionOptions() is read again for the real
    // handle.
    startTls_ = false;
    if (!ImplicitTls) {
        // Whether the session has to take STLS is decided before the login is handed over.
        const detail::ServerOffer offer = detail::probeServer(sessionOptions(), Host, Port, QStringLiteral("/"));
        if (offer.Code == CURLE_ABORTED_BY_CALLBACK) {
            EPop3Error e(EPop3Error::Transfer, QStringLiteral("Операция прервана"));
            e.setAborted(true);
            throw e;
        }
        if (offer.Code != CURLE_OK)
            throw EPop3Error(EPop3Error::Connect, offer.Error);
        startTls_ = offer.StartTls;
    }
    d->handle = curl_easy_init();
    if (!d->handle)
        throw EPop3Error(EPop3Error::Connect, QStringLiteral("Не удалось создать соединение"));
    CURL *h = d->handle;
    const QByteArray user = UserName.toUtf8();
    const QByteArray pass = Password.toUtf8();
    // libcurl copies string options, so the local byte arrays may go when Connect() returns.
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, pass.constData());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, d.get());
    detail::applySessionOptions(h, sessionOptions());
    // NOOP is only a carrier: libcurl connects and logs in on the way to it, and no message is
    // touched. On failure perform() has already dropped the handle, so connected is set only after
    // a successful login.
    perform(QStringLiteral("/"), QStringLiteral("NOOP"), false, true);
    d->connected = true;
}

void Pop3Client::Disconnect()
{
    if (!d->handle)
        return;
    // The easy handle's clean-up ends a live session with QUIT.
    curl_easy_cleanup(d->handle);
    d->handle = nullptr;
    d->connected = false;
}

void Pop3Client::DropConnection()
{
    d->drop();
}

// Runs one command on the kept handle. `body` says whether a multi-line answer follows the status
// line; `connecting` lets Connect() through before connected is set and selects its error kinds.
QByteArray Pop3Client::perform(const QString &path, const QString &command, bool body, bool connecting)
{
    if (!d->handle || (!connecting && !d->connected))
        throw EPop3Error(EPop3Error::Transfer, QStringLiteral("Нет соединения с сервером"));
    CURL *h = d->handle;
    const QByteArray url = detail::sessionUrl(sessionOptions(), Host, Port, path);
    const QByteArray custom = command.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // A null custom request brings back libcurl's own choice by URL: LIST for "/" and RETR for
    // "/n". Options stay on the handle between transfers, so the command of the previous call has
    // to be replaced each time.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command.isEmpty() ? nullptr : custom.constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, body ? 0L : 1L);
    d->body.clear();
    d->dropped = 0;
    d->limit = body ? MaxAnswerSize : 0;
    // The reservation never exceeds what write() may keep, and it serves one command: clearing it
    // afterwards keeps the following NOOP from taking a message-sized buffer.
    if (body && reserve_ > 0)
        d->body.reserve(qsizetype(MaxAnswerSize > 0 ? std::min(reserve_, MaxAnswerSize) : reserve_));
    reserve_ = 0;
    d->error[0] = 0;
    d->reportProgress = body && OnReadProgress != nullptr;
    const CURLcode rc = curl_easy_perform(h);
    const bool reported = d->reportProgress;
    d->reportProgress = false;

    if (rc == CURLE_OK) {
        // A command on the kept connection reports 0 new connections. Only Connect() may see more,
        // hence the check of `connecting`.
        long connects = 0;
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
        if (!connecting && connects > 0) {
            // The old session was gone and libcurl logged in anew: its marks are lost
            // and its numbering no longer holds.
            d->drop();
            throw EPop3Error(EPop3Error::Transfer, QStringLiteral("Соединение с сервером было разорвано"));
        }
        // Swapping hands the buffer over without a copy, so a large message is not held twice, and
        // leaves the body empty for the next command.
        QByteArray out;
        out.swap(d->body);
        // The last progress event may come before the last bytes.
        if (reported)
            OnReadProgress(qint64(out.size()));
        return out;
    }

    const QString status = d->lastStatus();
    const bool serverRefused = status.startsWith(QLatin1String("-ERR"));
    const QString text = detail::curlFailureText(rc, d->error);
    const QString server = serverName(Host);

    // Checked before the other causes because an abort can come during login as well as during a
    // command; both give the same aborted Transfer error.
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        d->drop();
        EPop3Error e(EPop3Error::Transfer, QStringLiteral("Операция прервана"));
        e.setAborted(true);
        throw e;
    }
    if (connecting) {
        d->drop();
        if (rc == CURLE_USE_SSL_FAILED) {
            // libcurl stops here, before the login: nothing of it went out.
            if (serverRefused)
                throw EPop3Error::refusal(
                    EPop3Error::TlsRefused,
                    QStringLiteral("Почтовый сервер %1 предложил защищенное соединение (STLS), но отказал в нем. "
                                   "Соединение прервано, имя пользователя и пароль не отправлены.")
                        .arg(server),
                    status);
            throw EPop3Error(EPop3Error::TlsRefused,
                             QStringLiteral("Почтовый сервер %1 перестал предлагать защищенное соединение (STLS), "
                                            "которое предлагал перед этим. Соединение прервано, имя пользователя и "
                                            "пароль не отправлены.")
                                 .arg(server));
        }
        // With an -ERR line the server's own words go into the error; without one, libcurl's text
        // is all there is to add to the sentence.
        if (rc == CURLE_LOGIN_DENIED) {
            const QString sentence = QStringLiteral("Почтовый сервер %1 не принял имя пользователя или пароль.").arg(server);
            if (serverRefused)
                throw EPop3Error::refusal(EPop3Error::Login, sentence, status);
            throw EPop3Error(EPop3Error::Login, sentence + u' ' + text);
        }
        throw EPop3Error(EPop3Error::Connect, text);
    }
    // A command the server refused leaves the session as it was; anything else ends it.
    const bool refusedNow = serverRefused && !d->replies.isEmpty() && d->replies.last() == status;
    // DELE marks made so far survive a refusal as long as the socket is open. If libcurl has
    // already closed it, dropping the handle makes Connected() tell the truth before the error is
    // raised.
    if (refusedNow) {
        if (!d->socketAlive())
            d->drop();
        throw EPop3Error::refusal(EPop3Error::Reply,
                                  QStringLiteral("Почтовый сервер %1 отказался выполнить команду %2.")
                                      .arg(server, commandOf(path, command)),
                                  status);
    }
    // Closing without QUIT leaves all messages marked in this session on the server.
    d->drop();
    throw EPop3Error(EPop3Error::Transfer, text);
}

// libcurl ends a multi-line answer at the closing dot or when the server closes the
// connection, and reports both as success. The session must therefore still be there
// after the answer: then the dot was read and the answer is whole.
QByteArray Pop3Client::wholeAnswer(const QString &path, const QString &command)
{
    QByteArray out = perform(path, command, true, false);
    // Both counts must be taken before Noop(), whose own perform() sets the dropped count back to
    // 0. If the NOOP finds the session gone it raises, and the answer in `out` is discarded.
    answerDropped_ = d->dropped;
    answerSize_ = out.size() + d->dropped;
    Noop();
    return out;
}

// Splits at line feeds and trims, which removes the carriage returns: "1 1200\r\n2 340\r\n" gives
// "1 1200" and "2 340". The empty piece after the last line end is skipped, and an empty mailbox
// gives an empty list.
QStringList Pop3Client::List()
{
    const QByteArray out = wholeAnswer(QStringLiteral("/"), QString());
    QStringList lines;
    for (const QByteArray &line : out.split('\n')) {
        const QByteArray l = line.trimmed();
        if (!l.isEmpty())
            lines << serverText(l);
    }
    return lines;
}

QByteArray Pop3Client::Top(int number, int lines)
{
    // The number travels inside the command while the path stays "/": libcurl appends a number
    // found in the path to the command, which would give TOP one argument too many.
    return wholeAnswer(QStringLiteral("/"), QStringLiteral("TOP %1 %2").arg(number).arg(lines));
}

// An expected size of 64000 reserves 64000 + 1000 + 4096 = 69096 bytes. Zero or a negative size
// reserves nothing and the buffer grows as data arrives.
QByteArray Pop3Client::Retrieve(int number, qint64 expectedSize)
{
    // A little more than the LIST size: servers count line ends as they store them.
    reserve_ = expectedSize > 0 ? expectedSize + expectedSize / 64 + 4096 : 0;
    QByteArray out = wholeAnswer(QLatin1Char('/') + QString::number(number), QString());
    // By now the answer was read to its end and the NOOP succeeded, so the session remains usable
    // after this error. With a limit of 1000 and a message of 1250 bytes, 1000 kept and 250
    // dropped give the total reported.
    if (answerDropped_ > 0) {
        const qint64 total = out.size() + answerDropped_;
        out = QByteArray();
        throw EPop3Error(EPop3Error::TooLarge, QStringLiteral("Письмо %1 больше допустимого размера: %2 байт (не более %3)")
                                                   .arg(number)
                                                   .arg(total)
                                                   .arg(MaxAnswerSize));
    }
    return out;
}

void Pop3Client::Delete(int number)
{
    // libcurl joins command and path number into "DELE 3". This only marks the message;
    // Disconnect() has to follow for it to be removed.
    perform(QLatin1Char('/') + QString::number(number), QStringLiteral("DELE"), false, false);
}

void Pop3Client::Noop()
{
    perform(QStringLiteral("/"), QStringLiteral("NOOP"), false, false);
}

} // namespace kw::inet
