// GMime first: its GLib headers must not meet Qt's macros.
#include <gmime/gmime.h>

#include "platform/inet/MimeParse.h"

#include "platform/inet/MimeCodec.h"
#include "platform/rtl/CodePages.h"

#include <QDateTime>

#include <memory>
#include <mutex>

namespace kw::inet::parse {

namespace {

// Threads may parse their own messages at the same time; call_once lets one of them initialise
// GMime while the others wait.
void ensureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Drops one reference, so GRef may hold only pointers this code owns. What GMime merely lends,
// such as list entries or a part's content, stays a plain pointer.
struct GObjectUnref
{
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree
{
    void operator()(gpointer p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

// Options of every parse: raw 8-bit header text is tried as UTF-8, then as
// windows-1251; addresses without a domain are kept.
class Options
{
public:
    Options()
    {
        // Done here so that a function creating Options needs no initialisation of its own; date()
        // has none and calls ensureGMime itself.
        ensureGMime();
        opts_ = g_mime_parser_options_new();
        // The order matters: windows-1251 accepts nearly any bytes, so trying it first would turn
        // UTF-8 text into wrong characters. The null pointer ends the list.
        static const char *fallback[] = {"utf-8", "windows-1251", nullptr};
        g_mime_parser_options_set_fallback_charsets(opts_, fallback);
        g_mime_parser_options_set_allow_addresses_without_domain(opts_, TRUE);
        g_mime_parser_options_set_address_compliance_mode(opts_, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(opts_, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_rfc2047_compliance_mode(opts_, GMIME_RFC_COMPLIANCE_LOOSE);
    }
    ~Options() { g_mime_parser_options_free(opts_); }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    GMimeParserOptions *get() const { return opts_; }

private:
    GMimeParserOptions *opts_ = nullptr;
};

// A header value as bytes GMime can read: the held characters back to their bytes,
// folding removed, runs of encoded words joined.
QByteArray prepared(const QString &rawValue)
{
    // Unfolding comes first, so that words split over two lines have only blanks between them and
    // can be joined.
    return codec::mergeEncodedWords(kw::toWin1251(codec::unfold(rawValue)));
}

QString utf8(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

void addAddresses(InternetAddressList *list, QList<TkwMailAddress> &out, int depth)
{
    // A null list, as a failed parse gives, counts as empty. MaxParts also bounds the number of
    // addresses.
    const int n = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < n && out.size() < TMimeLimits::MaxParts; ++i) {
        InternetAddress *a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            // Members of a group are added to the same flat list and the group's name is dropped.
            // The outer list has depth 0; lists down to depth 4 are read, and a group found in one
            // at depth 4 is skipped.
            if (depth < 4)
                addAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(a))
            continue;
        TkwMailAddress item;
        item.Name = utf8(internet_address_get_name(a)).trimmed();
        item.Address = utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))).trimmed();
        // Splits at the last "@", since a quoted user part may hold one too: a@b@c gives User a@b
        // and Domain c. Without any "@" the whole text is the user.
        const qsizetype at = item.Address.lastIndexOf(QLatin1Char('@'));
        item.User = at < 0 ? item.Address : item.Address.left(at);
        item.Domain = at < 0 ? QString() : item.Address.mid(at + 1);
        // An entry with a name but no address is kept; one with neither is dropped.
        if (!item.Address.isEmpty() || !item.Name.isEmpty())
            out.append(item);
    }
}

// Raw value of a part's header (empty when absent).
QString partHeader(GMimeObject *obj, const char *name)
{
    GMimeHeaderList *list = g_mime_object_get_header_list(obj);
    GMimeHeader *h = list ? g_mime_header_list_get_header(list, name) : nullptr;
    const char *raw = h ? g_mime_header_get_raw_value(h) : nullptr;
    // Gives the same form as TMimeHeader::Value, bytes held as windows-1251 characters, which
    // prepared() expects.
    return raw ? kw::fromWin1251(QByteArrayView(raw)) : QString();
}

// The file name of a part: the disposition's "filename", else the type's "name".
QString partFileName(GMimeObject *obj)
{
    Options opts;
    // Parsed again from the raw header instead of asking GMime for its own result, so that split
    // encoded words are joined before decoding.
    const QByteArray disp = prepared(partHeader(obj, "Content-Disposition"));
    if (!disp.trimmed().isEmpty()) {
        GRef<GMimeContentDisposition> d(g_mime_content_disposition_parse(opts.get(), disp.constData()));
        if (d) {
            // A disposition without a file name does not end the search; the type's "name" is
            // tried next.
            const QString fn = utf8(g_mime_content_disposition_get_parameter(d.get(), "filename"));
            if (!fn.isEmpty())
                return fn;
        }
    }
    const QByteArray type = prepared(partHeader(obj, "Content-Type"));
    if (!type.trimmed().isEmpty()) {
        GRef<GMimeContentType> t(g_mime_content_type_parse(opts.get(), type.constData()));
        if (t)
            return utf8(g_mime_content_type_get_parameter(t.get(), "name"));
    }
    return {};
}

QByteArray streamBytes(GMimeStream *stream)
{
    GByteArray *ba = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    // Copies the bytes, because the array belongs to the stream and goes away with it.
    return ba ? QByteArray(reinterpret_cast<const char *>(ba->data), qsizetype(ba->len)) : QByteArray();
}

// The decoded bytes of a leaf part.
QByteArray partBytes(GMimePart *part)
{
    GMimeDataWrapper *w = g_mime_part_get_content(part);
    if (!w)
        return {};
    GRef<GMimeStream> out(g_mime_stream_mem_new());
    // Undoes the transfer encoding while writing, so base64 content arrives as the original bytes.
    g_mime_data_wrapper_write_to_stream(w, out.get());
    return streamBytes(out.get());
}

// The embedded message of a message/rfc822 part as text.
QByteArray embeddedBytes(GMimeMessagePart *part)
{
    GMimeMessage *m = g_mime_message_part_get_message(part);
    if (!m)
        return {};
    GRef<GMimeStream> out(g_mime_stream_mem_new());
    GMimeFormatOptions *fmt = g_mime_format_options_new();
    // Gives the embedded message CR LF line ends, whatever the line ends of the input.
    g_mime_format_options_set_newline_format(fmt, GMIME_NEWLINE_FORMAT_DOS);
    g_mime_object_write_to_stream(GMIME_OBJECT(m), fmt, out.get());
    g_mime_format_options_free(fmt);
    return streamBytes(out.get());
}

QString mediaType(GMimeObject *obj)
{
    GMimeContentType *t = g_mime_object_get_content_type(obj);
    if (!t)
        return QStringLiteral("text/plain");
    GChars mime(g_mime_content_type_get_mime_type(t));
    // Lower case lets leaf() compare with "text/" directly.
    return utf8(mime.get()).toLower();
}

QString contentIdOf(GMimeObject *obj)
{
    const QString id = utf8(g_mime_object_get_content_id(obj));
    // GMime gives the id without its angle brackets. They are put back because the writer puts
    // ContentID into the header as it stands.
    return id.isEmpty() ? QString() : QLatin1Char('<') + id + QLatin1Char('>');
}

bool isAttachmentDisposition(GMimeObject *obj)
{
    const char *d = g_mime_object_get_disposition(obj);
    return d && g_ascii_strcasecmp(d, "attachment") == 0;
}

// Sorts one leaf into the body, a text part or an attachment. `top` is true when the message has
// no multipart around it; only then can the text become the body lines.
void leaf(GMimeObject *obj, bool top, QStringList &body, QList<TMimePart> &parts)
{
    if (parts.size() >= TMimeLimits::MaxParts)
        return;
    // Has to come before the next test: an embedded message is not a GMimePart and would be
    // dropped there.
    if (GMIME_IS_MESSAGE_PART(obj)) {
        TMimePart p;
        p.Kind = TMimePartKind::Attachment;
        p.ContentType = mediaType(obj);
        p.FileName = partFileName(obj);
        p.ContentID = contentIdOf(obj);
        p.Data = embeddedBytes(GMIME_MESSAGE_PART(obj));
        parts.append(p);
        return;
    }
    if (!GMIME_IS_PART(obj))
        return;
    GMimePart *part = GMIME_PART(obj);
    const QString type = mediaType(obj);
    const QString fileName = partFileName(obj);
    const bool text = type.startsWith(QLatin1String("text/"));
    const QByteArray bytes = partBytes(part);
    // A text with a file name or marked "attachment" keeps its bytes, without charset decoding or
    // line splitting.
    if (text && fileName.isEmpty() && !isAttachmentDisposition(obj)) {
        const QString charset = utf8(g_mime_object_get_content_type_parameter(obj, "charset"));
        const QStringList lines = codec::splitLines(codec::decodeText(bytes, charset));
        if (top) {
            body = lines;
        } else {
            // Keeps the charset name as declared, even one that decodeText reads as windows-1251.
            TMimePart p = TMimePart::Text(lines, type, charset);
            p.ContentID = contentIdOf(obj);
            parts.append(p);
        }
        return;
    }
    TMimePart p;
    p.Kind = TMimePartKind::Attachment;
    p.ContentType = type;
    p.FileName = fileName;
    p.ContentID = contentIdOf(obj);
    p.Data = bytes;
    parts.append(p);
}

void walk(GMimeObject *obj, int depth, QStringList &body, QList<TMimePart> &parts)
{
    if (!GMIME_IS_MULTIPART(obj)) {
        leaf(obj, depth == 0, body, parts);
        return;
    }
    // The outermost multipart has depth 0, so those at depths 0 to 31 are opened and one at depth
    // 32 is dropped with all it holds.
    if (depth >= TMimeLimits::MaxDepth)
        return;
    GMimeMultipart *mp = GMIME_MULTIPART(obj);
    const int n = g_mime_multipart_get_count(mp);
    // Children are walked in order, nested multiparts in place, so parts keeps the reading order
    // of the message. The size is checked again before each child, as one child may add many
    // parts.
    for (int i = 0; i < n && parts.size() < TMimeLimits::MaxParts; ++i)
        walk(g_mime_multipart_get_part(mp, i), depth + 1, body, parts);
}

} // namespace

QList<TkwMailAddress> addressList(const QString &rawValue)
{
    QList<TkwMailAddress> out;
    const QByteArray value = prepared(rawValue);
    if (value.trimmed().isEmpty())
        return out;
    Options opts;
    // The list may come back null for text GMime cannot read; addAddresses then adds nothing.
    GRef<InternetAddressList> list(internet_address_list_parse(opts.get(), value.constData()));
    addAddresses(list.get(), out, 0);
    return out;
}

QString headerText(const QString &rawValue)
{
    const QByteArray value = prepared(rawValue);
    if (value.isEmpty())
        return {};
    Options opts;
    GChars text(g_mime_utils_header_decode_text(opts.get(), value.constData()));
    return utf8(text.get()).trimmed();
}

TDateTime date(const QString &rawValue)
{
    // No joining of encoded words here, as a date has none.
    const QByteArray value = kw::toWin1251(codec::unfold(rawValue)).trimmed();
    if (value.isEmpty())
        return TDateTime();
    ensureGMime();
    GDateTime *dt = g_mime_utils_header_decode_date(value.constData());
    if (!dt)
        return TDateTime();
    const qint64 msecs = qint64(g_date_time_to_unix(dt)) * 1000 + g_date_time_get_microsecond(dt) / 1000;
    // A GDateTime is no GObject, so it cannot go into a GRef and is released by hand.
    g_date_time_unref(dt);
    // GMime gives the epoch for text it could not read at all.
    if (msecs == 0)
        return TDateTime();
    // The moment is kept and the sender's offset is lost: 14:03 +0300 becomes 11:03 on a machine
    // set to UTC.
    return TDateTime::fromQDateTime(QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime());
}

void contentType(const QString &rawValue, QString &mediaTypeOut, QString &charset)
{
    // Cleared first, so the early returns leave both empty; ProcessHeaders then puts in
    // "text/plain".
    mediaTypeOut.clear();
    charset.clear();
    const QByteArray value = prepared(rawValue);
    if (value.trimmed().isEmpty())
        return;
    Options opts;
    GRef<GMimeContentType> t(g_mime_content_type_parse(opts.get(), value.constData()));
    if (!t)
        return;
    GChars mime(g_mime_content_type_get_mime_type(t.get()));
    mediaTypeOut = utf8(mime.get()).toLower();
    charset = utf8(g_mime_content_type_get_parameter(t.get(), "charset"));
}

void content(const TMimeHeaders &headers, QByteArrayView body, QStringList &bodyLines, QList<TMimePart> &parts)
{
    // GMime gets the content headers of the block as this layer split it, so both
    // agree on where the content starts.
    QByteArray entity;
    for (const TMimeHeader &h : headers.Items())
        if (h.Name.startsWith(QLatin1String("Content-"), Qt::CaseInsensitive))
            entity += kw::toWin1251(h.Name) + ": " + kw::toWin1251(h.Value) + "\r\n";
    // Ends the header lines even when there were none; otherwise the first lines of the body could
    // be taken for headers.
    entity += "\r\n";
    entity += body;
    Options opts;
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(entity.constData(), size_t(entity.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GRef<GMimeObject> top(g_mime_parser_construct_part(parser.get(), opts.get()));
    // Without a parsed object the body lines and parts stay as the caller passed them.
    if (top)
        walk(top.get(), 0, bodyLines, parts);
}

} // namespace kw::inet::parse
