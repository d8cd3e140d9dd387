// The packer functions of scripts: zlib streams, zip archives named by a file or
// held in a script stream, 7-Zip archives through the 7-Zip program, and the
// archive classes (the zip kit with its items, the cabinet reader, the multi-file
// zlib packer). The archive work is the core's: its routines check every archive
// before anything is written (names that leave the target folder, links, size and
// count limits) and write archive files through a temporary file.
#include "scripting/FsPackers.h"

#include "core/kw7ZipUnit.h"
#include "core/kwIniUnit.h"
#include "core/kwWaitUnit1.h"
#include "core/kwZIPUnit.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/SystemLibrary.h"
#include "scripting/FsFuncUnit.h"
#include "scripting/FsZipKitClasses.h"
#include "scripting/ScriptStreamCopy.h"
#include "scripting/ScriptWaitObject.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace kw::script {

// A value that holds no object, or a nil object, gives nullptr, which stands for "no wait window".
// An object of a class that is not a ScriptWaitSource raises EInvalidCast instead, so a wrong
// argument is not silently taken for a missing window. The result is a plain pointer and does not
// keep the object alive, so use it while the argument still holds it.
TMyWait *ScriptWaitOf(const kw::Variant &value)
{
    if (!value.isObject())
        return nullptr;
    auto obj = toObject(value);
    if (!obj)
        return nullptr;
    auto *source = dynamic_cast<ScriptWaitSource *>(obj.get());
    if (!source)
        raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return source->scriptWait();
}

} // namespace kw::script

namespace {

using kw::Variant;
using kw::fsfunc::FsDeclaration;
using kw::script::ScriptComponent;
using kw::script::ScriptList;
using kw::script::ScriptMemoryStream;
using kw::script::ScriptStream;
using kw::script::ScriptStringList;
using kw::script::StreamCopy;
using kw::script::setStreamContent;
using kw::script::streamContent;
using kw::script::vInt;

// The one category text for the whole table below; the module's constructor also passes it on with
// each function it registers.
const char *const kCategory = "Packers(Dovral)";

// Three things hang on this table. The name in each declaration, in upper case, must be a key in
// handlers(). The order of the parameters fixes the argument indexes the handlers use, counted
// from 0, so WaitForm of ZipExtractAll is argument 2. The first two entries must stay first,
// because the module registers them by index ahead of the rest. The texts are read as UTF-8.
const FsDeclaration kPackerDeclarations[] = {
    {R"kw(procedure ZLibCompress(const InpStream,OutStream :TStream; Level :TCompressionLevel=clDefault))kw", kCategory, R"kw(Упаковка потока.)kw"},
    {R"kw(procedure ZLibDecompress(const InpStream :TStream; const OutStream :TStream))kw", kCategory, R"kw(Распаковка потока.)kw"},
    {R"kw(function ZipExtractAll(const Zipname :string; Dirname :string; WaitForm :TMyWait = nil) :string)kw", kCategory, R"kw(Распаковка всех файлов из ZIP-пакета в каталог)kw"},
    {R"kw(function ZipExtractAllL(AZipStream: TStream;  Dirname :string; ArchiveType : TAbArchiveType = atZip; WaitForm :TMyWait = nil) :string)kw", kCategory, R"kw(Распаковка всех файлов из ZIP-потока в каталог.)kw"},
    {R"kw(function ZipExtractAllSL(AZipStream: TStream; AOutStreamList: TObjectList; ArchiveType : TAbArchiveType = atZip; WaitForm :TMyWait = nil) :string)kw", kCategory, R"kw(Распаковка всех файлов из ZIP-потока в список потоков.)kw"},
    {R"kw(function ZipExtract(const ZipName :string; DirName :string; FileMask :string = ''; ExclusionMask :string = '';  WaitForm :TMyWait = nil) :string)kw", kCategory, R"kw(Распаковка файлов по маске из ZIP-файла в каталог.)kw"},
    {R"kw(function ZipExtractS(const ZipStream: TStream; DirName :string; FileName :string = ''; ExclusionMask :string = ''; ArchiveType : TAbArchiveType = atZip; WaitForm :TMyWait = nil) :string)kw", kCategory, R"kw(Распаковка файлов по маске из ZIP-потока в каталог.)kw"},
    {R"kw(function ZipExtractFS(const ZipName :string; AOutStream :TStream; FileName :string = ''; WaitForm :TMyWait = nil) :boolean)kw", kCategory, R"kw(Распаковка одного файла из ZIP-файла в поток.)kw"},
    {R"kw(function ZipExtractSS(ZipStream: TStream; AOutStream: TStream; FileName :string = ''; ArchiveType : TAbArchiveType = atZip; WaitForm :TMyWait = nil) :boolean)kw", kCategory, R"kw(Распаковка одного файла из ZIP-потока в поток.)kw"},
    {R"kw(procedure ZipAdd(const ZipName :string; SourceFileNames :string; const BaseDirectory :string = ''; Recurse :boolean=false; WaitForm :TMyWait = nil  ))kw", kCategory, R"kw(Упаковать файлы в архив.)kw"},
    {R"kw(procedure ZipAddL(const ZipName :string; SourceFilesList :TStrings; const BaseDirectory :string = ''; Recurse :boolean=false; WaitForm :TMyWait = nil  ))kw", kCategory, R"kw(Упаковать файлы  из списка TSTrings в архив.)kw"},
    {R"kw(Procedure ZipAddFS(const ZipName :string; SourceStream: TStream; const FileName :string; const BaseDirectory :string = ''))kw", kCategory, R"kw(Упаковать файл из потока в архив.)kw"},
    {R"kw(Procedure ZipAddSS(ZipStream: TStream; SourceStream: TStream; const FileName :string; InitSourceStream :Boolean= true; ArchiveType : TAbArchiveType = atZip ))kw", kCategory, R"kw(Упаковать файл в архивный поток.)kw"},
    {R"kw(Procedure ZipAddSF(ZipStream: TStream; SourceFileNames :string; const BaseDirectory :string = ''; Recurse :boolean=false; ArchiveType : TAbArchiveType = atZip;  WaitForm :TMyWait = nil  ))kw", kCategory, R"kw(Упаковать файлы в архивный поток.)kw"},
    {R"kw(Procedure ZipAddSFL(ZipStream: TStream; SourceFilesList :tstrings; const BaseDirectory :string = ''; Recurse :boolean=false; ArchiveType : TAbArchiveType = atZip;  WaitForm :TMyWait = nil  ))kw", kCategory, R"kw(Упаковать файлы из списка TStrings в архивный поток.)kw"},
    {R"kw(procedure ZipAddDir(const Zipname :string; SourceDirname :string; const BaseDirectory :string = ''; FileMask :string = ''; ExclusionMask : string = '';WaitForm :TMyWait = nil))kw", kCategory, R"kw(Упаковать каталог в ZIP.)kw"},
    {R"kw(procedure ZipAddDirS(ZipStream: TStream;  Dirname :string; const BaseDirectory :string = ''; FileMask :string = ''; ExclusionMask : string = ''; ArchiveType : TAbArchiveType = atZip; WaitForm :TMyWait = nil))kw", kCategory, R"kw(Упаковать каталог в ZIP-поток.)kw"},
    {R"kw(procedure SevenZipAdd(ArchiveName :string; SourceFileNames :string; const BaseDirectory :string = ''; VolumeSize: Int64 = 0; Password: String = ''; SolidBlockSize : Int64=0; NumberOfThread :cardinal=0; DictionarySize :cardinal=0; WaitForm :TMyWait = nil))kw", kCategory, R"kw(Упаковать файл(файлы) в архив, используя библиотеку 7z.dll. Библиотека должна быть доступна для программы.)kw"},
    {R"kw(procedure SevenZipAddL(ArchiveName :string; List :TSTrings; const BaseDirectory :string = '' ;VolumeSize: Int64 = 0; Password: String = ''; SolidBlockSize : Int64=0; NumberOfThread :cardinal=0; DictionarySize :cardinal=0; WaitForm :TMyWait = nil))kw", kCategory, R"kw(Упаковать файл(файлы) в архив, используя библиотеку 7z.dll. Библиотека должна быть доступна для программы.)kw"},
    {R"kw(procedure SevenZipAddDir(ArchiveName :string; SourceDirectories :string; const BaseDirectory :string = ''; FileMask :string = ''; ExclusionMask : string = '';  VolumeSize: Int64 = 0;  Password: String = ''; SolidBlockSize : Int64=0; NumberOfThread :cardinal=0; DictionarySize :cardinal=0; WaitForm :TMyWait = nil))kw", kCategory, R"kw(Упаковать каталог в архив, используя библиотеку 7z.dll. Библиотека должна быть доступна для программы.)kw"},
    {R"kw(function SevenZipExtract(const ArchiveName :string; Directory :string; FileMask :string = ''; ExclusionMask :string = ''; Password :string = ''; WaitForm :TMyWait = nil) :string)kw", kCategory, R"kw(Распаковать файлы по маске или по имени из архива, используя библиотеку 7z.dll. Библиотека должна быть доступна для программы.)kw"},
};

// An entry unpacked into memory: a memory stream that knows the entry's name.
class ScriptZipStream : public ScriptMemoryStream
{
public:
    // The class name given here must match the one registerZipStream registers, where scripts find
    // the FileName property.
    ScriptZipStream() : ScriptMemoryStream(QStringLiteral("TZipStream")) {}
    QString fileName;
};

// Being noreturn, it can end a branch of a function that returns a value, as in the default case
// of archiveTypeArg.
[[noreturn]] void fail(const QString &text)
{
    throw kw::Exception(text);
}

// ---- script streams -------------------------------------------------------------------

ScriptStream *streamOf(TfsMethodHelper &h, int i)
{
    // A missing stream turns into an error here, so the handlers use the returned pointer without
    // a test of their own.
    auto *s = h.asObject<ScriptStream>(i);
    if (!s)
        fail(QStringLiteral("Не задан поток"));
    return s;
}

// ---- arguments ------------------------------------------------------------------------

// The script enumeration TAbArchiveType in the core's terms.
TAbArchiveType archiveTypeArg(TfsMethodHelper &h, int i)
{
    // An omitted argument means atZip, the same default that the declarations state. A script that
    // passes atUnknown itself still gets atUnknown, through case 0 below.
    const Variant &v = h.Params(i);
    if (v.isEmpty())
        return atZip;
    // The numbers are positions in the TAbArchiveType list that the module registers with AddEnum:
    // atTar is the fifth name there and so arrives as 4, atCab the eighth and so 7. If that list
    // changes, these cases must change with it.
    switch (h.asInt(i)) {
    case 0: return atUnknown;
    case 1: case 2: case 3: return atZip;   // plain, spanned and self-extracting zip read alike
    case 4: return atTar;
    case 5: return atGzip;
    case 6: return atGzippedTar;
    case 7: return atCab;
    case 8: return atBzip2;
    case 9: return atBzippedTar;
    default: fail(QStringLiteral("Неизвестный тип архива: %1").arg(h.asInt(i)));
    }
}

// Unlike streamOf, a nil list is no error here: it counts as an empty one, and the core is then
// called with no file names.
QStringList stringsArg(TfsMethodHelper &h, int i)
{
    auto *list = h.asObject<ScriptStringList>(i);
    return list ? list->items : QStringList();
}

// The wait hook of a WaitForm argument (nullptr without a window).
struct WaitArg
{
    // Reading the argument can raise, since ScriptWaitOf refuses an object of the wrong class. The
    // handlers for files build this before they call the core, so that error comes before the
    // archive is touched.
    WaitArg(TfsMethodHelper &h, int i) : wait(kw::script::ScriptWaitOf(h.Params(i)))
    {
        // Without a window the hook keeps its default state, and get() does not hand it out.
        if (wait)
            hook = ArchiveWaitHook(wait);
    }
    // The pointer leads into this object, so the WaitArg must outlive the core call. The handlers
    // keep it as a local variable for that reason and do not pass a temporary.
    const TArchiveWaitHook *get() const { return wait ? &hook : nullptr; }
    TMyWait *wait;
    TArchiveWaitHook hook;
};

// ---- the zip and 7-Zip functions ------------------------------------------------------

using Handler = std::function<Variant(TfsMethodHelper &)>;

// Runs one extraction into a buffer in memory and copies the result to the script's stream only on
// success. When extract returns false or throws, the script's stream stays as it was. The missing
// stream is reported first, before any unpacking. outIndex is the argument that holds the output
// stream.
Variant extractOneToStream(TfsMethodHelper &h, const std::function<bool(QIODevice *)> &extract, int outIndex)
{
    ScriptStream *out = streamOf(h, outIndex);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!extract(&buffer))
        return Variant(false);
    // The data goes in at the stream's current position, and the stream is not rewound afterwards,
    // unlike in the two zlib handlers.
    out->write(buffer.data());
    return Variant(true);
}

// The table is built on the first call and then shared by all scripts; the language guarantees
// that only one thread builds it. The handlers therefore hold no state of a script and take what
// they need from the helper h. Keys are in upper case because callFunction looks them up that way.
const QHash<QString, Handler> &handlers()
{
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        t.insert(QStringLiteral("ZLIBCOMPRESS"), [](TfsMethodHelper &h) {
            ScriptStream *in = streamOf(h, 0);
            ScriptStream *out = streamOf(h, 1);
            // QBuffer works on the byte array it is given without owning it, so source must be
            // declared before input and live as long. The script's input stream is not read by the
            // packer itself and is left at its start.
            QByteArray source = streamContent(in);
            in->seek(0);
            QBuffer input(&source);
            input.open(QIODevice::ReadOnly);
            QBuffer packed;
            packed.open(QIODevice::ReadWrite);
            // 2 is the position of clDefault in the registered TCompressionLevel list, so an
            // omitted level equals the declared default. A number outside the range is brought to
            // the nearest end: 9 becomes zcMax and -1 becomes zcNone.
            const qint64 level = h.Params(2).isEmpty() ? 2 : h.asInt(2);
            ZLibCompress(&input, &packed, TZCompressionLevel(std::clamp<qint64>(level, zcNone, zcMax)));
            // The packed bytes reach the script's stream only after ZLibCompress has returned, so
            // an exception there leaves the stream unchanged. The rewind lets a script read the
            // result at once.
            out->write(packed.data());
            out->seek(0);
            return Variant();
        });
        // The same path as packing: the input is read whole, unpacked between two buffers, and
        // written out in one piece. Data that makes ZLibDecompress throw therefore leaves no
        // partial output in the script's stream.
        t.insert(QStringLiteral("ZLIBDECOMPRESS"), [](TfsMethodHelper &h) {
            ScriptStream *in = streamOf(h, 0);
            ScriptStream *out = streamOf(h, 1);
            QByteArray source = streamContent(in);
            in->seek(0);
            QBuffer input(&source);
            input.open(QIODevice::ReadOnly);
            QBuffer unpacked;
            unpacked.open(QIODevice::ReadWrite);
            ZLibDecompress(&input, &unpacked);
            out->write(unpacked.data());
            out->seek(0);
            return Variant();
        });
        // ZipExtractEx takes its archive either as a file name or as a device. The handlers for
        // files pass the name and nullptr, those for streams an empty name and a device. This
        // function has no archive type parameter, so it passes atUnknown. The returned text goes
        // back to the script as it is.
        t.insert(QStringLiteral("ZIPEXTRACTALL"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 2);
            return Variant(ZipExtractEx(h.asString(0), nullptr, h.asString(1), atUnknown, QStringLiteral("*.*"),
                                        QString(), wait.get()));
        });
        t.insert(QStringLiteral("ZIPEXTRACTALLL"), [](TfsMethodHelper &h) {
            // The core needs a QIODevice, which a script stream is not, so StreamCopy stands
            // between them. Handlers on archive streams follow one order: make the copy, let the
            // core work on device(), then call writeBack().
            StreamCopy zip(streamOf(h, 0));
            WaitArg wait(h, 3);
            const QString names = ZipExtractEx(QString(), zip.device(), h.asString(1), archiveTypeArg(h, 2),
                                               QStringLiteral("*.*"), QString(), wait.get());
            // This step is explicit and comes after the core call, so it is skipped when the core
            // throws.
            zip.writeBack();
            return Variant(names);
        });
        t.insert(QStringLiteral("ZIPEXTRACTALLSL"), [](TfsMethodHelper &h) {
            StreamCopy zip(streamOf(h, 0));
            // The list is the output of this function, so a nil one is refused before anything is
            // unpacked.
            auto *list = h.asObject<ScriptList>(1);
            if (!list)
                fail(QStringLiteral("Не задан список потоков"));
            WaitArg wait(h, 3);
            // Old items are dropped only after the list and the wait window have been accepted.
            // From here on a failure, be it an unknown archive type or an error in the core,
            // leaves the list empty and not with its former content.
            list->items.clear();
            TZipStreamList streams;
            const QString names = ZipExtractAllSL(zip.device(), streams, archiveTypeArg(h, 2), wait.get());
            zip.writeBack();
            // Each unpacked entry becomes a script object of its own that carries the entry's
            // name. The list is filled only after the whole archive has been unpacked, so a script
            // does not see half of the entries.
            for (const auto &s : streams) {
                auto obj = std::make_shared<ScriptZipStream>();
                obj->data = s->data();
                obj->fileName = s->FileName;
                // The object is registered with ObjectHandles before the list gets it;
                // createComponent does the same with the components it makes.
                kw::script::ObjectHandles::handleOf(obj);
                list->items.emplace_back(std::shared_ptr<kw::VariantObject>(obj));
            }
            return Variant(names);
        });
        t.insert(QStringLiteral("ZIPEXTRACT"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 4);
            return Variant(ZipExtractEx(h.asString(0), nullptr, h.asString(1), atUnknown, h.asString(2),
                                        h.asString(3), wait.get()));
        });
        t.insert(QStringLiteral("ZIPEXTRACTS"), [](TfsMethodHelper &h) {
            StreamCopy zip(streamOf(h, 0));
            WaitArg wait(h, 5);
            const QString names = ZipExtractEx(QString(), zip.device(), h.asString(1), archiveTypeArg(h, 4),
                                               h.asString(2), h.asString(3), wait.get());
            zip.writeBack();
            return Variant(names);
        });
        t.insert(QStringLiteral("ZIPEXTRACTFS"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 3);
            const QString zipName = h.asString(0);
            const QString mask = h.asString(2);
            // Capturing by reference is fine here, because extractOneToStream runs the lambda
            // before it returns and does not keep it. The last argument, 1, is the index of
            // AOutStream.
            return extractOneToStream(h, [&](QIODevice *out) {
                return ZipExtractFS(zipName, out, mask, wait.get());
            }, 1);
        });
        t.insert(QStringLiteral("ZIPEXTRACTSS"), [](TfsMethodHelper &h) {
            StreamCopy zip(streamOf(h, 0));
            WaitArg wait(h, 4);
            // The mask and the type are read before the extraction starts, so an unknown archive
            // type is reported before the core is called.
            const QString mask = h.asString(2);
            const TAbArchiveType type = archiveTypeArg(h, 3);
            const Variant found = extractOneToStream(h, [&](QIODevice *out) {
                return ZipExtractSS(zip.device(), out, mask, type, wait.get());
            }, 1);
            // This runs when no entry was found as well; the answer is kept in found until the
            // copy has been dealt with.
            zip.writeBack();
            return found;
        });
        t.insert(QStringLiteral("ZIPADD"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 4);
            ZipAdd(h.asString(0), h.asString(1), h.asString(2), h.asBool(3), wait.get());
            return Variant();
        });
        // The list form goes straight to ZipAddListEx, which, like ZipExtractEx, takes either a
        // file name or a device. ZIPADDSFL below calls the same routine with the device instead.
        t.insert(QStringLiteral("ZIPADDL"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 4);
            ZipAddListEx(h.asString(0), nullptr, stringsArg(h, 1), h.asString(2), h.asBool(3), atUnknown, wait.get());
            return Variant();
        });
        t.insert(QStringLiteral("ZIPADDFS"), [](TfsMethodHelper &h) {
            ScriptStream *source = streamOf(h, 1);
            // The buffer reads from data without copying it, so data has to stay in scope until
            // ZipAddStreamEx has returned.
            QByteArray data = streamContent(source);
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            // A full name below the base folder is stored relative to it.
            QString entry = h.asString(2);
            // Cleaning makes the two paths comparable, for instance by removing a trailing slash.
            // With base "/data/out/" and name "/data/out/sub/a.txt", base becomes "/data/out", 9
            // characters long, and the entry is what follows from position 10: "sub/a.txt".
            const QString base = QDir::cleanPath(QDir::fromNativeSeparators(h.asString(3)));
            const QString full = QDir::cleanPath(QDir::fromNativeSeparators(entry));
            // The slash added to base keeps a neighbour such as "/data/output/a.txt" from passing
            // as a file below "/data/out". Without the test for an empty base the prefix would be
            // "/" alone, and a name that starts with a slash would lose it. A name that does not
            // match is passed on just as the script wrote it, not in its cleaned form.
            if (!h.asString(3).isEmpty() && full.startsWith(base + QLatin1Char('/'), Qt::CaseInsensitive))
                entry = full.mid(base.size() + 1);
            ZipAddStreamEx(h.asString(0), nullptr, &buffer, entry, atUnknown);
            return Variant();
        });
        t.insert(QStringLiteral("ZIPADDSS"), [](TfsMethodHelper &h) {
            // InitSourceStream is accepted for old scripts: the whole source is always stored.
            StreamCopy zip(streamOf(h, 0));
            // Only the archive goes through StreamCopy, since it is both read and changed. The
            // source is just read, so a plain buffer over its content is enough.
            ScriptStream *source = streamOf(h, 1);
            QByteArray data = streamContent(source);
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            ZipAddStreamEx(QString(), zip.device(), &buffer, h.asString(2), archiveTypeArg(h, 4));
            zip.writeBack();
            return Variant();
        });
        t.insert(QStringLiteral("ZIPADDSF"), [](TfsMethodHelper &h) {
            StreamCopy zip(streamOf(h, 0));
            WaitArg wait(h, 5);
            ZipAddSF(zip.device(), h.asString(1), h.asString(2), h.asBool(3), archiveTypeArg(h, 4), wait.get());
            zip.writeBack();
            return Variant();
        });
        // The archive type is argument 4 and the window argument 5, the reverse of what the lower
        // indexes in ZIPADDL might suggest; the file form has no type and its window is argument
        // 4.
        t.insert(QStringLiteral("ZIPADDSFL"), [](TfsMethodHelper &h) {
            StreamCopy zip(streamOf(h, 0));
            WaitArg wait(h, 5);
            ZipAddListEx(QString(), zip.device(), stringsArg(h, 1), h.asString(2), h.asBool(3),
                         archiveTypeArg(h, 4), wait.get());
            zip.writeBack();
            return Variant();
        });
        t.insert(QStringLiteral("ZIPADDDIR"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 5);
            ZipAddDirEx(h.asString(0), nullptr, h.asString(1), h.asString(2), h.asString(3), h.asString(4), atUnknown,
                        wait.get());
            return Variant();
        });
        // The type parameter sits between the masks and the window, so the window is argument 6
        // here and 5 in ZIPADDDIR.
        t.insert(QStringLiteral("ZIPADDDIRS"), [](TfsMethodHelper &h) {
            StreamCopy zip(streamOf(h, 0));
            WaitArg wait(h, 6);
            ZipAddDirEx(QString(), zip.device(), h.asString(1), h.asString(2), h.asString(3), h.asString(4),
                        archiveTypeArg(h, 5), wait.get());
            zip.writeBack();
            return Variant();
        });
        t.insert(QStringLiteral("SEVENZIPADD"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 8);
            // The volume and block sizes are passed on without a cast. The thread count and the
            // dictionary size are cardinals in the declaration and are cut to 32 bits without a
            // sign, so -1 would reach the core as 4294967295. Omitted numbers have a declared
            // default of 0.
            SevenZipAdd(h.asString(0), h.asString(1), h.asString(2), h.asInt(3), h.asString(4), h.asInt(5),
                        quint32(h.asInt(6)), quint32(h.asInt(7)), wait.get());
            return Variant();
        });
        t.insert(QStringLiteral("SEVENZIPADDL"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 8);
            SevenZipAddL(h.asString(0), stringsArg(h, 1), h.asString(2), h.asInt(3), h.asString(4), h.asInt(5),
                         quint32(h.asInt(6)), quint32(h.asInt(7)), wait.get());
            return Variant();
        });
        t.insert(QStringLiteral("SEVENZIPADDDIR"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 10);
            // The two masks at 3 and 4 move the later arguments up by two compared with
            // SevenZipAdd: the volume size is 5, the password 6, and the window 10. Take care to
            // keep the order, as masks and password are all strings and a mix-up would still
            // compile.
            SevenZipAddDir(h.asString(0), h.asString(1), h.asString(2), h.asString(3), h.asString(4), h.asInt(5),
                           h.asString(6), h.asInt(7), quint32(h.asInt(8)), quint32(h.asInt(9)), wait.get());
            return Variant();
        });
        t.insert(QStringLiteral("SEVENZIPEXTRACT"), [](TfsMethodHelper &h) {
            WaitArg wait(h, 5);
            return Variant(SevenZipExtract(h.asString(0), h.asString(1), h.asString(2), h.asString(3), h.asString(4),
                                           wait.get()));
        });
        return t;
    }();
    return table;
}

// The one callback for every function in the table of declarations; the name tells them apart. It
// is put in upper case so that the spelling in the script does not matter. A name without a
// handler returns an empty value and raises no error, so a new declaration needs its entry in
// handlers() too.
Variant callFunction(kw::VariantObject *, TfsClassVariable *, const QString &name, TfsMethodHelper &h)
{
    const auto &t = handlers();
    auto it = t.constFind(name.toUpper());
    if (it == t.cend())
        return Variant();
    return it.value()(h);
}

// ---- classes --------------------------------------------------------------------------

// A component made by one of the constructors here: the owner's list gets it, as
// for every component of the engine.
Variant createComponent(TfsMethodHelper &h, TfsClassVariable *cls)
{
    // ConstructedClass, when set, is the class the script is really creating, which may be derived
    // from cls. The loop climbs from it through the parents and takes the object of the first
    // factory that yields one. A derived class without a factory of its own thus gets, for
    // example, a ScriptCabFile from TJvCABFile.
    TfsClassVariable *k = h.ConstructedClass ? h.ConstructedClass : cls;
    std::shared_ptr<kw::VariantObject> o;
    for (TfsClassVariable *c = k; c && !o; c = c->Parent)
        if (c->Factory)
            o = c->Factory();
    // A null object gives a null cast, so this test covers both a chain without a factory and an
    // object that is not a component.
    auto *component = dynamic_cast<ScriptComponent *>(o.get());
    if (!component)
        fail(QStringLiteral("Invalid class typecast"));
    // A factory found in a parent makes an object with the parent's class name, so the name of the
    // derived class is set here.
    if (k != cls)
        component->setClassName(k->Name);
    auto owner = kw::script::toObject(h.Params(0));
    component->owner = owner;
    // A nil owner is allowed: the cast then gives null and the component joins no list. An owner
    // that is an object but not a component is still stored above, without a list entry.
    if (auto *oc = dynamic_cast<ScriptComponent *>(owner.get()))
        oc->components.push_back(o);
    kw::script::ObjectHandles::handleOf(o);
    return Variant(o);
}

// Holds nothing but the file's name. The file is opened anew for each call, so a script may change
// FileName between calls.
class ScriptCabFile : public ScriptComponent
{
public:
    ScriptCabFile() : ScriptComponent(QStringLiteral("TJvCABFile")) {}
    QString fileName;

    // True when the file begins as a cabinet does.
    bool isCabinet() const
    {
        // A file that cannot be opened counts as "no cabinet" and raises no error. Just the first
        // 512 bytes are read, and f closes on return, before the caller hands the same name to the
        // extraction.
        QFile f(fileName);
        return f.open(QIODevice::ReadOnly) && ArchiveTypeFromContent(f.read(512)) == atCab;
    }
};

// The two flags are only stored and given back through the properties below. The methods of this
// class raise an error, so there is no running work that the flags could pause.
class ScriptZlibMultiple : public ScriptComponent
{
public:
    ScriptZlibMultiple() : ScriptComponent(QStringLiteral("TJvZlibMultiple")) {}
    bool compressionPaused = false;
    bool decompressionPaused = false;
};

template <class T>
T *selfOf(kw::VariantObject *instance)
{
    return fsSelf<T>(instance);
}

void registerCabFile(TfsScript *script)
{
    // The factory passed here is the one createComponent finds when a script calls the
    // constructor.
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(script, QStringLiteral("TJvCABFile"), QStringLiteral("TComponent"),
                                                    [] { return std::make_shared<ScriptCabFile>(); });
    kw::fsfunc::AddMembers(cls, "packers", [cls] {
        cls->AddConstructor(QStringLiteral("constructor Create(AOwner: TComponent)"),
                            [cls](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                                return createComponent(h, cls);
                            });
        cls->AddMethod(QStringLiteral("function ExtractAll(DestPath: string): Boolean"),
                       TfsCallMethodNewEvent([](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                TfsMethodHelper &h) {
                           auto *cab = selfOf<ScriptCabFile>(i);
                           if (!cab->isCabinet())
                               return Variant(false);
                           // No wait window is passed, as the method has no parameter for one. The
                           // returned names are dropped: True means that the core call came back
                           // without an exception, not that a certain number of files was written.
                           ZipExtractEx(cab->fileName, nullptr, h.asString(0), atCab, QStringLiteral("*.*"));
                           return Variant(true);
                       }));
        cls->AddMethod(QStringLiteral("function ExtractFile(FileName: string; DestPath: string): Boolean"),
                       TfsCallMethodNewEvent([](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                TfsMethodHelper &h) {
                           auto *cab = selfOf<ScriptCabFile>(i);
                           // An empty name is refused here because the name is used as the file
                           // mask of the extraction and must pick out something definite.
                           if (!cab->isCabinet() || h.asString(0).isEmpty())
                               return Variant(false);
                           const QString wanted = QDir::fromNativeSeparators(h.asString(0));
                           // The result depends on the names that ZipExtractEx returns: an empty
                           // text means that nothing matched, and the script gets False.
                           return Variant(!ZipExtractEx(cab->fileName, nullptr, h.asString(1), atCab, wanted).isEmpty());
                       }));
        // Setting the name checks nothing; a wrong file shows up later, as False from ExtractAll
        // or ExtractFile.
        cls->AddProperty(QStringLiteral("FileName"), QStringLiteral("string"),
                         [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                             return Variant(selfOf<ScriptCabFile>(i)->fileName);
                         },
                         [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                             selfOf<ScriptCabFile>(i)->fileName = v.toString();
                         });
    });
}

void registerZlibMultiple(TfsScript *script)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(script, QStringLiteral("TJvZlibMultiple"),
                                                    QStringLiteral("TComponent"),
                                                    [] { return std::make_shared<ScriptZlibMultiple>(); });
    kw::fsfunc::AddMembers(cls, "packers", [cls] {
        cls->AddConstructor(QStringLiteral("constructor Create(AOwner: TComponent)"),
                            [cls](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                                return createComponent(h, cls);
                            });
        // The container format of these methods belongs to another library; scripts get
        // a clear refusal instead of a call that silently does nothing.
        const TfsCallMethodNewEvent refuse = [](kw::VariantObject *i, TfsClassVariable *, const QString &name,
                                                TfsMethodHelper &) -> Variant {
            selfOf<ScriptZlibMultiple>(i);
            static const char *const names[] = {"CompressFiles", "CompressDirectory", "DecompressFile",
                                                "ListStoredFiles", "DecompressStream", "StopCompression",
                                                "StopDecompression"};
            // The engine may pass the name in another case than the declaration. The loop finds
            // the declared spelling for the message, so "STOPCOMPRESSION" is shown as
            // "StopCompression". A name that is not in the list is shown as it came, so a new
            // method should be added to both lists.
            QString shown = name;
            for (const char *n : names)
                if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
                    shown = QLatin1String(n);
            fail(QStringLiteral("Метод TJvZlibMultiple.%1 не поддерживается").arg(shown));
        };
        // The engine keeps one declaration per name: the overloads with a file name are the
        // same methods with that last argument, so both forms of a call reach the refusal.
        for (const char *decl : {
                 "function CompressFiles(Files: TStrings; FileName: string = ''): TStream",
                 "function CompressDirectory(Directory: string; Recursive: Boolean; FileName: string = ''): TStream",
                 "procedure DecompressFile(FileName, Directory: string; Overwrite: Boolean; const RelativePaths: Boolean = True)",
                 "procedure ListStoredFiles(FileName : String; FileList : TStrings)",
                 "procedure DecompressStream(Stream: TStream; Directory: string; Overwrite: Boolean; const RelativePaths: Boolean = True)",
                 "procedure StopCompression",
                 "procedure StopDecompression"})
            cls->AddMethod(QString::fromLatin1(decl), refuse);
        cls->AddProperty(QStringLiteral("CompressionPaused"), QStringLiteral("Boolean"),
                         [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                             return Variant(selfOf<ScriptZlibMultiple>(i)->compressionPaused);
                         },
                         [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                             selfOf<ScriptZlibMultiple>(i)->compressionPaused = kw::script::toBool(v);
                         });
        cls->AddProperty(QStringLiteral("DeCompressionPaused"), QStringLiteral("Boolean"),
                         [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                             return Variant(selfOf<ScriptZlibMultiple>(i)->decompressionPaused);
                         },
                         [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                             selfOf<ScriptZlibMultiple>(i)->decompressionPaused = kw::script::toBool(v);
                         });
    });
}

void registerZipStream(TfsScript *script)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(script, QStringLiteral("TZipStream"), QStringLiteral("TMemoryStream"),
                                                    [] { return std::make_shared<ScriptZipStream>(); });
    kw::fsfunc::AddMembers(cls, "packers", [cls] {
        // A FileName member that the class already has is kept and not declared twice. The
        // property gets no setter, so scripts can read an entry's name but not change it.
        if (kw::fsfunc::MemberMissing(cls, QStringLiteral("FileName")))
            cls->AddProperty(QStringLiteral("FileName"), QStringLiteral("string"),
                             [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                                 return Variant(selfOf<ScriptZipStream>(i)->fileName);
                             });
    });
}

// One module object serves one script, and its constructor does all the work. The order inside
// matters: types are registered ahead of the functions whose declarations use them.
class TCallMethodPackers : public TfsRTTIModule
{
public:
    explicit TCallMethodPackers(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const QString category = QString::fromLatin1(kCategory);
        auto addFunction = [&](int index) {
            const FsDeclaration &d = kPackerDeclarations[index];
            kw::fsfunc::AddMethodGuarded(AScript, QString::fromUtf8(d.declaration), callFunction, category,
                                         QString::fromUtf8(d.description));
        };
        // The order of the names gives the numbers that ZLIBCOMPRESS receives, clNone being 0 and
        // clMax 3. It comes before the two zlib functions because ZLibCompress uses the type and
        // its clDefault.
        AScript->AddEnum(QStringLiteral("TCompressionLevel"), QStringLiteral("clNone, clFastest, clDefault, clMax"));
        addFunction(0);
        addFunction(1);
        // ZipExtractAllSL has a parameter of this class, so the class is registered before the
        // loop below reaches that declaration.
        kw::fsfunc::ClassRecord(AScript, QStringLiteral("TObjectList"), QStringLiteral("TList"));
        registerCabFile(AScript);
        registerZlibMultiple(AScript);
        AScript->AddEnum(QStringLiteral("TAbZipDeflationOption"),
                         QStringLiteral("doInvalid, doNormal, doMaximum, doFast, doSuperFast"));
        AScript->AddEnumSet(QStringLiteral("TAbExtractOptions"), QStringLiteral("eoCreateDirs, eoRestorePath"));
        AScript->AddEnumSet(QStringLiteral("TAbStoreOptions"),
                            QStringLiteral("soStripDrive, soStripPath, soRemoveDots, soRecurse, soFreshen, soReplace"));
        AScript->AddEnum(QStringLiteral("TAbArchiveAction"),
                         QStringLiteral("aaFailed, aaNone, aaAdd, aaDelete, aaFreshen, aaMove, aaReplace, aaStreamAdd"));
        RegisterZipKitClasses(AScript);
        // archiveTypeArg relies on this order of names. The list must also come before the loop,
        // since many of the declarations there use atZip as a default.
        AScript->AddEnum(QStringLiteral("TAbArchiveType"),
                         QStringLiteral("atUnknown, atZip, atSpannedZip, atSelfExtZip,atTar, atGzip, atGzippedTar, "
                                        "atCab, atBzip2, atBzippedTar"));
        // Starts at 2 because entries 0 and 1 were registered above. New declarations at the end
        // of the table are picked up without a change here.
        for (int i = 2; i < int(std::size(kPackerDeclarations)); ++i)
            addFunction(i);
        registerZipStream(AScript);
    }
};

} // namespace

// May be called repeatedly: the flag lets the module be added just once, so its functions are not
// registered twice. If adding it throws, the flag stays unset and the next call tries again. The
// lambda given to fsAddRTTIModule makes a new module for the script it is called with.
void InstallPackerScriptFunctions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fsAddRTTIModule([](TfsScript *script) -> std::unique_ptr<TfsRTTIModule> {
            return std::make_unique<TCallMethodPackers>(script);
        });
    });
}
