// The script module of QR codes: GenerateQRCodeToStream, GenerateQRCodeToFile and
// GenerateQRCodeToBMP, and the small TBitmap class the last one draws on.

#include "reports/kwQRCodeUnit.h"

#include "core/LogFileUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <mutex>

using kw::Variant;

namespace {

// Offers QR code generation and a small bitmap class to scripts. InstallQRCodeScripts hands the
// script engine a factory, and the module it makes declares the names a script lacks and binds
// them to two dispatch functions. These pick the work by the upper-cased method name, check object
// arguments by class and read the optional arguments by position. The picture goes to a stream, to
// a file or into the QImage of a ScriptBitmap, which a script can then save as BMP. Failures of
// the generators come back as script errors.
const QString QrCategory = QStringLiteral("Barcodes(Dovral)");

// A picture for scripts (the BMP file format on disk and in streams).
class ScriptBitmap : public kw::script::ScriptObjectBase
{
public:
    ScriptBitmap() : ScriptObjectBase(QStringLiteral("TBitmap")) {}
    QImage image;
};

// Must not return: qsObjectArg relies on that and goes on to hand out its pointer without a second
// null test.
[[noreturn]] void qsInvalidCast()
{
    kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
}

// The object argument i as T; nil or another class raises "Invalid class typecast".
template <class T>
T *qsObjectArg(TfsMethodHelper &h, int i)
{
    // The raw pointer takes no share in the ownership, so the object has to be kept alive by its
    // holder for as long as the caller uses the result.
    T *t = fsCast<T>(kw::script::toObject(h.Params(i)).get());
    if (!t)
        qsInvalidCast();
    return t;
}

// Scale, encoding and the two colours from position 2 on (absent: the defaults).
struct QrArgs
{
    int scale = 1;
    int encoding = 0;
    TColor back = clWhite;
    TColor fore = clBlack;
};

// The code and the target take positions 0 and 1 in all three routines, so one reader serves them
// all. The defaults in QrArgs repeat those written in the script declarations below; a change to
// one side needs the same change on the other.
QrArgs qsArgs(TfsMethodHelper &h)
{
    QrArgs a;
    // The index is tested before the parameter is read. An empty or null argument in the middle
    // keeps its default while later ones still count: a null at 3 and a colour at 4 give encoding
    // 0 and that colour.
    auto given = [&](int i) { return i < h.ParamCount() && !h.Params(i).isEmptyOrNull(); };
    if (given(2))
        a.scale = int(h.asInt(2));
    if (given(3))
        a.encoding = int(h.asInt(3));
    if (given(4))
        a.back = TColor(h.asInt(4));
    if (given(5))
        a.fore = TColor(h.asInt(5));
    return a;
}

// kw::Exception texts reach the script as its exception message.
template <class F>
Variant qsGuard(F &&f)
{
    // Runs f and returns the empty Variant of a procedure; what f itself returns is dropped.
    // Exceptions of other kinds than the two named here pass through untouched.
    try {
        f();
    } catch (const kw::script::ScriptError &) {
        // An error already raised for the script goes on as it is. It is caught ahead of the
        // general handler, which would pass on just the message text.
        throw;
    } catch (const kw::Exception &e) {
        kw::script::raiseError(e.message());
    }
    return Variant();
}

// Serves all three routines; the instance is unused because they belong to no object. Upper-casing
// the name makes the match independent of how the script spells it, and a name that matches none
// of the three yields an empty Variant.
Variant qsCallQRCode(kw::VariantObject *, TfsClassVariable *, const QString &MethodName, TfsMethodHelper &h)
{
    const QString name = MethodName.toUpper();
    const QString code = h.asString(0);
    if (name == QLatin1String("GENERATEQRCODETOSTREAM")) {
        // The class check comes before the work, so a wrong object raises its typecast error
        // without a code being generated.
        auto *stream = qsObjectArg<kw::script::ScriptStream>(h, 1);
        const QrArgs a = qsArgs(h);
        // The bytes are complete before write is called, so a generator that throws leaves the
        // stream as it was.
        return qsGuard([&] { stream->write(GenerateQRCodeToBytes(code, a.scale, a.encoding, a.back, a.fore)); });
    }
    if (name == QLatin1String("GENERATEQRCODETOFILE")) {
        const QString file = h.asString(1);
        const QrArgs a = qsArgs(h);
        return qsGuard([&] { GenerateQRCodeToFile(code, file, a.scale, a.encoding, a.back, a.fore); });
    }
    if (name == QLatin1String("GENERATEQRCODETOBMP")) {
        auto *bitmap = qsObjectArg<ScriptBitmap>(h, 1);
        const QrArgs a = qsArgs(h);
        return qsGuard([&] { GenerateQRCodeToBMP(code, bitmap->image, a.scale, a.encoding, a.back, a.fore); });
    }
    return Variant();
}

QByteArray qsBitmapBytes(const ScriptBitmap *b)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // QImage refuses to save a null image, so a bitmap that holds no picture is written as one
    // pixel.
    const QImage image = b->image.isNull() ? QImage(1, 1, QImage::Format_RGB32) : b->image;
    if (!image.save(&buffer, "BMP"))
        kw::script::raiseError(QStringLiteral("Рисунок не записан"));
    return bytes;
}

Variant qsCallBitmap(kw::VariantObject *Instance, TfsClassVariable *, const QString &MethodName, TfsMethodHelper &h)
{
    auto *b = fsSelf<ScriptBitmap>(Instance);
    const QString name = MethodName.toUpper();
    if (name == QLatin1String("SAVETOFILE")) {
        // Encoded before the file is touched: if encoding raises, nothing is written to disk.
        const QByteArray bytes = qsBitmapBytes(b);
        qsGuard([&] { kw::writeFileAtomically(h.asString(0), bytes); });
    } else if (name == QLatin1String("SAVETOSTREAM")) {
        qsObjectArg<kw::script::ScriptStream>(h, 0)->write(qsBitmapBytes(b));
    } else if (name == QLatin1String("LOADFROMFILE")) {
        // Loaded into a local first, so a missing or unreadable file leaves the bitmap with its
        // former picture.
        QImage image;
        // QImage::load reports no more than failure, so the missing file is tested apart to give
        // it an error class of its own.
        if (!QFile::exists(h.asString(0)))
            kw::script::raiseError(QStringLiteral("Не удается открыть файл \"%1\"").arg(h.asString(0)),
                                   QStringLiteral("EFOpenError"));
        // Naming the format keeps Qt from guessing it by content; a PNG renamed to .bmp ends in
        // this error.
        if (!image.load(h.asString(0), "BMP"))
            kw::script::raiseError(QStringLiteral("Файл \"%1\" не является рисунком BMP").arg(h.asString(0)),
                                   QStringLiteral("EInvalidGraphic"));
        b->image = image;
    }
    return Variant();
}

// The constructor does all the work. Each constant, class and routine is looked up first and
// declared only when the script does not know the name yet, so earlier declarations stay in force.
class TCallMethodQRCode : public TfsRTTIModule
{
public:
    explicit TCallMethodQRCode(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // The colour defaults of the declarations.
        if (AScript->Find(QStringLiteral("clBlack")).kind == TfsItem::None)
            AScript->AddConst(QStringLiteral("clBlack"), QStringLiteral("Integer"), kw::script::vInt(clBlack));
        if (AScript->Find(QStringLiteral("clWhite")).kind == TfsItem::None)
            AScript->AddConst(QStringLiteral("clWhite"), QStringLiteral("Integer"), kw::script::vInt(clWhite));
        if (!AScript->FindClass(QStringLiteral("TBitmap"))) {
            TfsClassVariable *cls = AScript->AddClass(QStringLiteral("TBitmap"), QStringLiteral("TPersistent"),
                                                      [] { return std::make_shared<ScriptBitmap>(); });
            for (const char *d : {"procedure SaveToFile(const FileName: string)", "procedure SaveToStream(Stream: TStream)",
                                  "procedure LoadFromFile(const FileName: string)"})
                cls->AddMethod(QString::fromLatin1(d), TfsCallMethodNewEvent(&qsCallBitmap));
            auto size = [](bool width) {
                // The flag is captured by value because the accessor is called long after the
                // outer lambda has returned.
                return [width](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                    const QImage &im = fsSelf<ScriptBitmap>(i)->image;
                    return kw::script::vInt(width ? im.width() : im.height());
                };
            };
            auto resize = [](bool width) {
                return [width](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                    QImage &im = fsSelf<ScriptBitmap>(i)->image;
                    // Taken as 64 bits so that the range test sees the full number; cut to int
                    // first, 4294967297 would pass as 1.
                    const qint64 n = kw::script::toInt(v);
                    if (n < 0 || n > 32767)
                        kw::script::raiseError(QStringLiteral("Недопустимый размер рисунка: %1").arg(n));
                    const int w = width ? int(n) : im.width(), hgt = width ? im.height() : int(n);
                    QImage next(w, hgt, QImage::Format_RGB32);
                    next.fill(Qt::white);
                    if (!im.isNull() && w > 0 && hgt > 0) {
                        // The part common to both sizes is copied pixel by pixel, the rest stays
                        // white: a 40 by 30 picture set to width 60 gets white columns 40 to 59.
                        // The conversion gives both images the same pixel format.
                        const QImage old = im.convertToFormat(QImage::Format_RGB32);
                        for (int y = 0; y < std::min(hgt, old.height()); ++y)
                            for (int x = 0; x < std::min(w, old.width()); ++x)
                                next.setPixel(x, y, old.pixel(x, y));
                    }
                    im = next;
                };
            };
            cls->AddProperty(QStringLiteral("Width"), QStringLiteral("Integer"), size(true), resize(true));
            cls->AddProperty(QStringLiteral("Height"), QStringLiteral("Integer"), size(false), resize(false));
        }
        // The order of the parameters in these texts is the order in which qsCallQRCode and qsArgs
        // read them.
        const struct
        {
            const char *declaration;
            const char *description;
        } routines[] = {
            {"procedure GenerateQRCodeToStream(const Code :string; Stream :TStream; Scale :integer = 1; "
             "Encoding:integer=0; BColor :TColor = clWhite; FColor :TColor = clBlack)",
             "Генерирует QR-код в Stream"},
            {"procedure GenerateQRCodeToFile(const Code :string; const Filename :string; Scale :integer = 1; "
             "Encoding:integer=0; BColor :TColor = clWhite; FColor :TColor = clBlack)",
             "Генерирует QR-код в файл"},
            {"procedure GenerateQRCodeToBMP(const Code :string; BMP :tBitmap; Scale :integer =1; Encoding :integer =0; "
             "BColor :TColor = clWhite; FColor :TColor = clBlack)",
             "Генерирует QR-код в объект класса TBitmap"},
        };
        for (const auto &r : routines) {
            const QString declaration = QString::fromUtf8(r.declaration);
            // The name is cut out of the declaration: the text before "(" is "procedure
            // GenerateQRCodeToStream", and from its second word on that leaves
            // "GenerateQRCodeToStream".
            if (AScript->Find(declaration.section(u'(', 0, 0).section(u' ', 1).trimmed()).kind == TfsItem::None)
                AScript->AddMethod(declaration, TfsCallMethodNewEvent(&qsCallQRCode), QrCategory,
                                   QString::fromUtf8(r.description));
        }
    }
};

}  // namespace

void InstallQRCodeScripts()
{
    static std::once_flag once;
    // However often the installer is called, and from whatever thread, the module is registered
    // one time; a second registration would add a second factory.
    std::call_once(once, [] {
        AddScriptModuleRegistration("TCallMethodQRCode", nullptr);
        fsAddRTTIModule([](TfsScript *s) -> std::unique_ptr<TfsRTTIModule> { return std::make_unique<TCallMethodQRCode>(s); });
    });
}
