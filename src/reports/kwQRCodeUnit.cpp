// QR codes on libqrencode.

#include "reports/kwQRCodeUnit.h"

#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QImage>

#include <qrencode.h>

#include <cerrno>
#include <memory>

namespace {

// The largest bitmap side drawn (pixels).
constexpr int QrMaxSide = 20000;

// Marked noreturn so that the compiler knows the code after a failed check is not reached.
[[noreturn]] void qrFail(const QString &reason)
{
    throw kw::Exception(QStringLiteral("QR-код не построен: ") + reason);
}

// Words the errno values libqrencode reports; any other code gets the system's own text.
QString qrErrnoText(int code)
{
    switch (code) {
    case ERANGE:
        return QStringLiteral("данные не помещаются в QR-код");
    case EINVAL:
        return QStringLiteral("данные не подходят для выбранной кодировки");
    case ENOMEM:
        return QStringLiteral("не хватает памяти");
    default:
        return QString::fromLocal8Bit(strerror(code));
    }
}

// Compares with ASCII digits, as QChar::isDigit would also accept digits of other scripts, which
// the numeric mode cannot hold. An empty string would pass, but EncodeQRCode refuses it earlier.
bool qrNumeric(const QString &s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool qrAlphanumeric(const QString &s)
{
    // The mode has no lower-case letters, so "AB-12" fits while "ab-12" has to go as bytes.
    static const QString set = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:");
    for (QChar c : s)
        if (!set.contains(c))
            return false;
    return true;
}

bool qrLatin1(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

// The library's objects must be released by its own functions, so these deleters let unique_ptr
// free them on every way out, including a throw from qrFail.
struct QrInputDeleter
{
    void operator()(QRinput *p) const { QRinput_free(p); }
};
struct QrCodeDeleter
{
    void operator()(QRcode *p) const { QRcode_free(p); }
};

}  // namespace

TQRCodeMatrix EncodeQRCode(const QString &Code, int Encoding)
{
    if (Code.isEmpty())
        qrFail(QStringLiteral("пустые данные"));
    // An unknown encoding is treated as 0, the automatic choice, and is not an error.
    if (Encoding < 0 || Encoding > 5)
        Encoding = 0;
    // Tries the encodings from the densest to the most general: "12345" gives 1, "AB-12" gives 2,
    // "Abc" gives 3 and Cyrillic text gives 4. An encoding the caller chose is not replaced if the
    // text does not fit it; the checks below then fail.
    if (Encoding == 0) {
        if (qrNumeric(Code))
            Encoding = 1;
        else if (qrAlphanumeric(Code))
            Encoding = 2;
        else
            Encoding = qrLatin1(Code) ? 3 : 4;
    }
    // Encodings 3, 4 and 5 keep this byte mode and differ only in how the text becomes bytes; 5 is
    // UTF-8 with a byte order mark in front.
    QRencodeMode mode = QR_MODE_8;
    QByteArray data;
    switch (Encoding) {
    case 1:
        if (!qrNumeric(Code))
            qrFail(QStringLiteral("в цифровом режиме допускаются только цифры"));
        mode = QR_MODE_NUM;
        data = Code.toLatin1();
        break;
    case 2:
        if (!qrAlphanumeric(Code))
            qrFail(QStringLiteral("в буквенно-цифровом режиме допускаются только цифры, заглавные латинские буквы и "
                                  "символы пробел $ % * + - . / :"));
        mode = QR_MODE_AN;
        data = Code.toLatin1();
        break;
    case 3:
        if (!qrLatin1(Code))
            qrFail(QStringLiteral("текст содержит символы вне ISO-8859-1"));
        data = Code.toLatin1();
        break;
    case 5:
        data = QByteArray("\xEF\xBB\xBF") + Code.toUtf8();
        break;
    default:
        data = Code.toUtf8();
        break;
    }
    // Version 0 lets the library pick the smallest symbol that holds the data; level L has the
    // least error correction and so the most room.
    std::unique_ptr<QRinput, QrInputDeleter> input(QRinput_new2(0, QR_ECLEVEL_L));
    if (!input)
        qrFail(qrErrnoText(errno));
    if (QRinput_append(input.get(), mode, int(data.size()), reinterpret_cast<const unsigned char *>(data.constData())) != 0)
        qrFail(qrErrnoText(errno));
    // Cleared so that an older error is not reported as this one; if encoding fails and errno is
    // still 0, the data is taken to be too long.
    errno = 0;
    std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeInput(input.get()));
    if (!code)
        qrFail(qrErrnoText(errno ? errno : ERANGE));
    TQRCodeMatrix m;
    m.Width = code->width;
    m.Modules.resize(qsizetype(m.Width) * m.Width);
    // The lowest bit of each library byte tells dark from light; the higher bits describe the
    // module's role and are dropped. Modules are stored row by row.
    for (int i = 0; i < m.Width * m.Width; ++i)
        m.Modules[i] = char(code->data[i] & 1);
    return m;
}

void GenerateQRCodeToBMP(const QString &Code, QImage &BMP, int Scale, int Encoding, TColor BColor, TColor FColor)
{
    const TQRCodeMatrix m = EncodeQRCode(Code, Encoding);
    // The product is taken in 64 bits so that a huge Scale cannot overflow before the test. With a
    // 21-module symbol, 952 gives 19992 pixels and passes, while 953 gives 20013 and is refused.
    if (Scale < 1 || qint64(Scale) * m.Width > QrMaxSide)
        throw kw::Exception(QStringLiteral("Недопустимый масштаб QR-кода: %1").arg(Scale));
    const int side = Scale * m.Width;
    const bool mono = BColor == clWhite && FColor == clBlack;
    QImage image(side, side, mono ? QImage::Format_Mono : QImage::Format_RGB32);
    if (image.isNull())
        qrFail(QStringLiteral("не хватает памяти"));
    // In the one-bit image these are positions in the colour table, in the other they are colours;
    // fill and setPixel take either, so the drawing below is shared.
    uint background, foreground;
    if (mono) {
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        background = 0;
        foreground = 1;
    } else {
        background = TColorToQColor(BColor).rgb();
        foreground = TColorToQColor(FColor).rgb();
    }
    image.fill(background);
    // Only dark modules are drawn over the filled background. At scale 4 the module (2, 1) covers
    // x 8 to 11 and y 4 to 7. No quiet margin is added around the symbol.
    for (int y = 0; y < m.Width; ++y)
        for (int x = 0; x < m.Width; ++x)
            if (m.Dark(x, y))
                for (int dy = 0; dy < Scale; ++dy)
                    for (int dx = 0; dx < Scale; ++dx)
                        image.setPixel(x * Scale + dx, y * Scale + dy, foreground);
    // Assigned last, so a failure leaves the caller's image as it was.
    BMP = image;
}

QByteArray GenerateQRCodeToBytes(const QString &Code, int Scale, int Encoding, TColor BColor, TColor FColor)
{
    QImage image;
    GenerateQRCodeToBMP(Code, image, Scale, Encoding, BColor, FColor);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "BMP"))
        qrFail(QStringLiteral("рисунок не записан"));
    return bytes;
}

void GenerateQRCodeToStream(const QString &Code, QIODevice &Stream, int Scale, int Encoding, TColor BColor,
                            TColor FColor)
{
    // The whole picture is built before the first write, so a text that cannot be encoded leaves
    // the stream untouched. A short write counts as an error, though part of the data may be in
    // the stream by then.
    const QByteArray bytes = GenerateQRCodeToBytes(Code, Scale, Encoding, BColor, FColor);
    if (Stream.write(bytes) != bytes.size())
        throw kw::Exception(QStringLiteral("Ошибка записи в поток: %1").arg(Stream.errorString()));
}

void GenerateQRCodeToFile(const QString &Code, const QString &Filename, int Scale, int Encoding, TColor BColor,
                          TColor FColor)
{
    // The bytes are complete before the write starts, so an encoding failure does not touch the
    // file.
    kw::writeFileAtomically(Filename, GenerateQRCodeToBytes(Code, Scale, Encoding, BColor, FColor));
}
