/*
 * Draws prepared report pages into pictures and puts each finished file in place under its target
 * name. ImageFilter renders one page at a time to a QImage and encodes it through QImageWriter, or
 * through giflib for GIF, into the temporary file of a TQRExportTarget. The targets are held until
 * the last page has been encoded and are then committed, so an exception before that leaves
 * nothing behind: their destructors remove the temporary files. TQRExportTarget also has its own
 * write() for callers that hold the whole content in memory. Failures to write go through
 * cannotWrite, which names the path.
 */
#include "platform/printing/QRExportImages.h"

#include "platform/os/WriteFiles.h"
#include "platform/printing/QRExport.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPagePainter.h"
#include "platform/printing/QRPrinter.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>

#include <cmath>
#include <vector>

namespace {
namespace qrimages {

constexpr int kDotsPerInch = 150;
// An A4 page comes to 1240 by 1754 pixels, about 2.2 million; the limit of 100 million is 400
// million bytes of 32-bit pixels.
constexpr qint64 kMaxPixels = 100LL * 1000 * 1000;

[[noreturn]] void cannotWrite(const QString &fileName, const QString &reason)
{
    throw kw::Exception(QStringLiteral("Не могу записать файл ") + fileName + QStringLiteral(": ") + reason);
}

QImage renderPage(const TQRPrinter &pages, int index)
{
    const TQRPreparedPage &page = pages.Page(index);
    // Paper sizes are in 0.01 mm and an inch is 2540 of these: a width of 21000 gives 21000 / 2540
    // * 150 = 1240 dots.
    const qint64 w = std::llround(page.PaperWidth / 2540.0 * kDotsPerInch);
    const qint64 h = std::llround(page.PaperHeight / 2540.0 * kDotsPerInch);
    // The size is checked as 64-bit numbers, before the narrowing to int below.
    if (w <= 0 || h <= 0 || w * h > kMaxPixels)
        throw kw::Exception(QStringLiteral("Страница слишком велика для рисунка"));
    QImage image(int(w), int(h), QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image, not by an exception.
    if (image.isNull())
        throw kw::Exception(QStringLiteral("Страница слишком велика для рисунка"));
    // A new QImage holds undefined pixels, so the paper must be painted before the page.
    image.fill(Qt::white);
    // QImage keeps its resolution per metre: 150 / 0.0254 rounds to 5906. Formats that store it
    // can then show the page at its paper size.
    const int dotsPerMeter = int(std::lround(kDotsPerInch / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    PaintQRPage(painter, pages, index, QRectF(0, 0, double(w), double(h)));
    // The painter has to let go of the image before the image is returned.
    painter.end();
    return image;
}

// The callback giflib sends its output through; UserData is the QFile given to EGifOpen. A failed
// write returns -1, which differs from the length and so makes giflib report an error.
int writeToFile(GifFileType *gif, const GifByteType *data, int length)
{
    auto *file = static_cast<QFile *>(gif->UserData);
    return int(file->write(reinterpret_cast<const char *>(data), length));
}

// The picture in 256 colours through giflib.
void writeGif(const QImage &page, QFile &file, const QString &fileName)
{
    // Dithering is turned down so that flat areas and text edges keep even colours.
    const QImage indexed = page.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    int error = 0;
    GifFileType *gif = EGifOpen(&file, &writeToFile, &error);
    if (!gif)
        cannotWrite(fileName, QString::fromLatin1(GifErrorString(error)));
    // GifMakeMapObject takes only a power of two as the number of colours, so the table is always
    // 256 long; entries the picture does not use stay zero.
    std::vector<GifColorType> colors(256);
    const QList<QRgb> table = indexed.colorTable();
    for (qsizetype i = 0; i < table.size() && i < 256; ++i)
        colors[size_t(i)] = GifColorType{GifByteType(qRed(table[i])), GifByteType(qGreen(table[i])),
                                         GifByteType(qBlue(table[i]))};
    ColorMapObject *map = GifMakeMapObject(256, colors.data());
    bool ok = map && EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK
              && EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    // Once ok is false no further line is sent, and the error of the first failure is the one
    // kept.
    for (int y = 0; ok && y < indexed.height(); ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType *>(indexed.constScanLine(y)), indexed.width()) == GIF_OK;
    // EGifCloseFile frees gif, so the error is read before it.
    const int lastError = gif->Error;
    if (map)
        GifFreeMapObject(map);
    int closeError = 0;
    // Closing writes the end of the file and can fail by itself; its error counts only if all went
    // well until then.
    if (EGifCloseFile(gif, &closeError) != GIF_OK && ok) {
        ok = false;
        error = closeError;
    } else if (!ok) {
        error = lastError;
    }
    if (!ok)
        cannotWrite(fileName, file.error() != QFileDevice::NoError ? file.errorString()
                                                                   : QString::fromLatin1(GifErrorString(error)));
}

class ImageFilter : public TQRExportFilter
{
public:
    ImageFilter(QString ext, QByteArray format, QString description)
        : ext_(std::move(ext)), format_(std::move(format)), description_(std::move(description))
    {
    }
    QString Extension() const override { return ext_; }
    QString Description() const override { return description_; }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        // GIF is written by giflib and needs no Qt image plugin; the other formats are checked
        // before a page is rendered.
        if (format_ != "gif" && !QImageWriter::supportedImageFormats().contains(format_))
            cannotWrite(fileName, QStringLiteral("формат %1 не поддерживается (нет модуля изображений)").arg(ext_));
        // Every page's file is put in place only once all pages were written.
        std::vector<std::unique_ptr<TQRExportTarget>> files;
        for (int p = 0; p < pages.PageCount(); ++p) {
            const QString name = QRPageFileName(fileName, p + 1);
            const QImage image = renderPage(pages, p);
            auto target = std::make_unique<TQRExportTarget>(name);
            TWriteFile file(target->tempPath());
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                cannotWrite(name, file.errorString());
            if (format_ == "gif") {
                writeGif(image, file, name);
            } else {
                QImageWriter writer(&file, format_);
                if (format_ == "jpeg")
                    writer.setQuality(90);
                if (!writer.write(image))
                    cannotWrite(name, file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString());
            }
            // Buffered bytes may fail only when flushed, so a full disk can show up here after the
            // encoder has reported success.
            if (!file.flush() || file.error() != QFileDevice::NoError)
                cannotWrite(name, file.errorString());
            file.close();
            files.push_back(std::move(target));
        }
        for (const auto &target : files)
            target->commit();
    }

private:
    QString ext_;
    QByteArray format_;
    QString description_;
};

}  // namespace qrimages
}  // namespace

TQRExportTarget::TQRExportTarget(const QString &fileName) : fileName_(fileName)
{
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    // The temporary file stands in the target's folder because rename works only within one file
    // system. It keeps the suffix too: "a.gif" is written as ".~kw-", six random characters and
    // ".gif".
    temp_ = std::make_unique<QTemporaryFile>(info.absoluteDir().filePath(
        QStringLiteral(".~kw-XXXXXX") + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix)));
    if (info.fileName().isEmpty() || !temp_->open())
        qrimages::cannotWrite(fileName, temp_->errorString());
    // Only the name is needed from here on: writers open tempPath() themselves, and the file stays
    // until temp_ is destroyed.
    temp_->close();
    // As a new file would be: readable by all, writable by the owner.
    temp_->setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

TQRExportTarget::~TQRExportTarget() = default;

QString TQRExportTarget::tempPath() const
{
    return temp_->fileName();
}

void TQRExportTarget::write(const QByteArray &bytes)
{
    TWriteFile file(tempPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qrimages::cannotWrite(fileName_, file.errorString());
    // Cleared so that a value left by an earlier call is not taken for the reason of this failure.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        const QString reason = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
        qrimages::cannotWrite(fileName_, reason);
    }
    file.close();
}

// Call this after the writer has closed the temporary file. When the rename fails, auto-removal is
// still on, so the temporary file goes away with this object and the target is unchanged.
void TQRExportTarget::commit()
{
    if (::rename(QFile::encodeName(tempPath()).constData(), QFile::encodeName(fileName_).constData()) != 0)
        qrimages::cannotWrite(fileName_, QString::fromLocal8Bit(std::strerror(errno)));
    // The file now belongs to the target name; the destructor must no longer delete the temporary
    // one.
    temp_->setAutoRemove(false);
}

// Letters are taken without regard to case. Both spellings of JPEG and TIFF share one encoder
// format but keep the extension asked for; any other extension gives null.
std::unique_ptr<TQRExportFilter> MakeQRImageExportFilter(const QString &extension)
{
    using qrimages::ImageFilter;
    const QString ext = extension.toUpper();
    if (ext == QLatin1String("BMP"))
        return std::make_unique<ImageFilter>(ext, "bmp", QStringLiteral("Рисунок BMP"));
    if (ext == QLatin1String("JPG") || ext == QLatin1String("JPEG"))
        return std::make_unique<ImageFilter>(ext, "jpeg", QStringLiteral("Рисунок JPEG"));
    if (ext == QLatin1String("TIFF") || ext == QLatin1String("TIF"))
        return std::make_unique<ImageFilter>(ext, "tiff", QStringLiteral("Рисунок TIFF"));
    if (ext == QLatin1String("GIF"))
        return std::make_unique<ImageFilter>(ext, "gif", QStringLiteral("Рисунок GIF"));
    return nullptr;
}
