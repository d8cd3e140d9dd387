/*
 * Holds an INI text in a QIODevice while the key and section handling stays with TMemIniFile. On
 * construction the bytes are decoded, split into lines and passed to SetStrings; on the way back
 * TextBytes joins GetStrings into one Windows-1251 text, which UpdateFile puts into the stream and
 * SaveToFile into a file. Loading leaves the stream at 0, so an UpdateFile straight after it
 * overwrites from the start. Reading and writing of floats share one set of format settings.
 */
#include "mail/StreamMemIniFile.h"

#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"

#include <QBuffer>
#include <QStringDecoder>

namespace {

// Shared by ParseFloat and WriteFloat, so what one writes the other reads. There is no thousand
// separator, hence the comma can mean nothing but the decimal point.
const kw::FormatSettings &commaSettings()
{
    static const kw::FormatSettings fs = [] {
        kw::FormatSettings s = kw::FormatSettings::russian();
        s.decimalSeparator = u',';
        s.thousandSeparator = QChar(0);
        return s;
    }();
    return fs;
}

// "a", CR LF, CR LF, "b", CR gives "a", "" and "b": blank lines are kept, but a final break adds
// no empty line.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, i - start);
        // CR LF is one break; without this skip each such line would be followed by an empty one.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

} // namespace

TStreamMemIniFile::TStreamMemIniFile(QIODevice *Stream)
{
    if (Stream) {
        FStream = Stream;
    } else {
        auto *own = new QBuffer;
        own->open(QIODevice::ReadWrite);
        FStream = own;
        FOwnsStream = true;
    }
    LoadValues();
}

TStreamMemIniFile::~TStreamMemIniFile()
{
    // A stream passed in by the caller stays the caller's to free.
    if (FOwnsStream)
        delete FStream;
}

QString TStreamMemIniFile::DecodeText(const QByteArray &Bytes)
{
    if (Bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(Bytes.mid(3));
    if (Bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return d.decode(Bytes.mid(2));
    }
    if (Bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringDecoder::Utf16BE);
        return d.decode(Bytes.mid(2));
    }
    return kw::fromWin1251(Bytes);
}

void TStreamMemIniFile::LoadValues()
{
    if (!FStream->isOpen())
        FStream->open(QIODevice::ReadWrite);
    QByteArray bytes;
    // A memory buffer hands over its whole content directly, whatever its position or open mode.
    if (auto *buffer = qobject_cast<QBuffer *>(FStream)) {
        bytes = buffer->data();
    } else if (FStream->isReadable()) {
        FStream->seek(0);
        bytes = FStream->readAll();
    }
    FStream->seek(0);
    SetStrings(splitLines(DecodeText(bytes)));
}

double TStreamMemIniFile::ParseFloat(const QString &Text, double Default)
{
    QString t = Text;
    // Works on a copy: "12 5" becomes "12,5" and reads as 12.5.
    for (QChar &c : t)
        if (c < u'0' || c > u'9')
            c = u',';
    double v = 0;
    return kw::tryStrToFloat(t, v, commaSettings()) ? v : Default;
}

double TStreamMemIniFile::ReadFloat(const QString &Section, const QString &Ident, double Default)
{
    return ParseFloat(ReadString(Section, Ident, QString()), Default);
}

void TStreamMemIniFile::WriteFloat(const QString &Section, const QString &Ident, double Value)
{
    WriteString(Section, Ident, kw::floatToStr(Value, commaSettings()));
}

QByteArray TStreamMemIniFile::TextBytes() const
{
    QString text;
    for (const QString &line : GetStrings())
        text += line + QStringLiteral("\r\n");
    return kw::toWin1251(text);
}

void TStreamMemIniFile::UpdateFile()
{
    const QByteArray bytes = TextBytes();
    if (!FStream->isOpen())
        FStream->open(QIODevice::ReadWrite);
    // A short write raises before the named file is touched.
    if (FStream->write(bytes) != bytes.size())
        throw kw::Exception(QStringLiteral("Не удалось записать заголовок пакета: %1").arg(FStream->errorString()));
    if (!FileName().isEmpty())
        kw::writeFileAtomically(FileName(), bytes);
}

void TStreamMemIniFile::SaveToFile(const QString &FileName)
{
    kw::writeFileAtomically(FileName, TextBytes());
}

void TStreamMemIniFile::Rename(const QString &FileName)
{
    SetFileName(FileName);
}
