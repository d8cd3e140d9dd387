// The zip kit for scripts: TAbZipKit (a component made by the engine's component
// constructor) and the TAbArchiveItem objects its Items give, over the core's kit.
#include "scripting/FsZipKitClasses.h"

#include "core/ZipKit.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/script/ClassRegistration.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/SystemLibrary.h"
#include "scripting/FsFuncUnit.h"

#include <QBuffer>

namespace {

using kw::Variant;
using kw::script::ScriptComponent;
using kw::script::ScriptStream;
using kw::script::vInt;

// Script-side wrapper that owns the core kit through a shared pointer, so item wrappers can share
// it. The pointer is set in the constructor and scriptFree does not reset it, so items still held
// by a script after the kit is freed keep pointing at an existing object.
class ScriptZipKit : public ScriptComponent, public kw::script::ScriptFreeable
{
public:
    ScriptZipKit() : ScriptComponent(QStringLiteral("TAbZipKit")), kit(std::make_shared<TAbZipKit>()) {}
    // Freeing the kit writes what is still pending, as closing it does.
    void scriptFree() override { kit->CloseArchive(); }
    std::shared_ptr<TAbZipKit> kit;
};

// Pairs an archive item with its kit. The kit is needed because setting FileName is carried out by
// the kit and not by the item, and sharing its ownership keeps it alive for as long as a script
// holds the item, even if the wrapper of the kit is gone.
class ScriptArchiveItem : public kw::script::ScriptObjectBase
{
public:
    ScriptArchiveItem(TAbArchiveItemPtr i, std::shared_ptr<TAbZipKit> k)
        : ScriptObjectBase(QStringLiteral("TAbArchiveItem")), item(std::move(i)), kit(std::move(k)) {}
    TAbArchiveItemPtr item;
    std::shared_ptr<TAbZipKit> kit;
};

[[noreturn]] void zipKitFail(const QString &text)
{
    throw kw::Exception(text);
}

// The raw pointer is meant for the length of one call; ownership stays with the wrapper. Code that
// has to keep the kit, such as itemValue, takes the shared pointer instead.
TAbZipKit *kitOf(kw::VariantObject *instance)
{
    return fsSelf<ScriptZipKit>(instance)->kit.get();
}

TAbArchiveItem *itemOf(kw::VariantObject *instance)
{
    return fsSelf<ScriptArchiveItem>(instance)->item.get();
}

// Each read of Items makes a new wrapper, so two reads of one index give two script objects.
// Anything that must last belongs in the core item, not in the wrapper.
Variant itemValue(const std::shared_ptr<TAbZipKit> &kit, int index)
{
    auto obj = std::make_shared<ScriptArchiveItem>(kit->Item(index), kit);
    // The returned handle is dropped; the call is made for its effect on ObjectHandles, while obj
    // still has its concrete type.
    kw::script::ObjectHandles::handleOf(obj);
    return Variant(std::shared_ptr<kw::VariantObject>(obj));
}

// The item argument of Move and Replace.
TAbArchiveItem *itemArg(TfsMethodHelper &h, int i)
{
    // A missing object raises here, so the kit never receives a null item from Move or Replace.
    auto *item = h.asObject<ScriptArchiveItem>(i);
    if (!item)
        zipKitFail(QStringLiteral("Не задан элемент архива"));
    return item->item.get();
}

// Gives the whole content wherever the stream stands, then puts the position back: a stream of 100
// bytes standing at 40 yields all 100 and ends at 40 again. The caller must have ruled out a null
// stream, as AddFromStream does.
QByteArray scriptStreamBytes(ScriptStream *s)
{
    const qint64 pos = s->position();
    s->seek(0);
    QByteArray all = s->read(s->size());
    s->seek(pos);
    return all;
}

using kw::script::detail::MethodBody;

// No constructor function is passed to ClassRecord here, unlike for the kit; scripts get their
// items from the kit's Items. The member bodies find their item through itemOf on every call and
// capture nothing.
void registerArchiveItem(TfsScript *script)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(script, QStringLiteral("TAbArchiveItem"), QStringLiteral("TObject"));
    kw::fsfunc::AddMembers(cls, "zipkit", [cls] {
        using kw::script::detail::meth;
        using kw::script::detail::prop;
        meth(cls, "function MatchesDiskName(const FileMask : string) : Boolean",
             [](kw::VariantObject *i, TfsMethodHelper &h) { return Variant(itemOf(i)->MatchesDiskName(h.asString(0))); });
        meth(cls, "function MatchesStoredName(const FileMask : string) : Boolean",
             [](kw::VariantObject *i, TfsMethodHelper &h) { return Variant(itemOf(i)->MatchesStoredName(h.asString(0))); });
        meth(cls, "function MatchesStoredNameEx(const FileMask : string) : Boolean",
             [](kw::VariantObject *i, TfsMethodHelper &h) { return Variant(itemOf(i)->MatchesStoredNameEx(h.asString(0))); });
        prop(cls, "Action", "TAbArchiveAction", [](kw::VariantObject *i) { return vInt(itemOf(i)->Action); },
             [](kw::VariantObject *i, const Variant &v) {
                 // A script may assign any integer, so it is clamped before the cast: a number
                 // below aaFailed becomes aaFailed and one above aaStreamAdd becomes aaStreamAdd.
                 // The enum thus stays between these two.
                 itemOf(i)->Action = TAbArchiveAction(std::clamp<qint64>(kw::script::toInt(v), aaFailed, aaStreamAdd));
             });
        prop(cls, "CompressedSize", "LongInt", [](kw::VariantObject *i) { return vInt(itemOf(i)->CompressedSize); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->CompressedSize = kw::script::toInt(v); });
        // The script type is a signed 32-bit integer while the checksum is unsigned, so the bits
        // are reinterpreted in both directions. 0xFFFFFFFF reads as -1, and assigning -1 stores
        // 0xFFFFFFFF again.
        prop(cls, "CRC32", "Longint", [](kw::VariantObject *i) { return vInt(qint32(itemOf(i)->CRC32)); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->CRC32 = quint32(kw::script::toInt(v)); });
        prop(cls, "DiskFileName", "string", [](kw::VariantObject *i) { return Variant(itemOf(i)->DiskFileName()); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->SetDiskFileName(v.toString()); });
        // No setter is passed, so scripts can read this but not assign it; the same holds for
        // StoredPath below.
        prop(cls, "DiskPath", "string", [](kw::VariantObject *i) { return Variant(itemOf(i)->DiskPath()); });
        // Signed on the script side and unsigned in the item, as with CRC32: 0x80000000 reads as
        // -2147483648. Writing goes through the item's setter and not straight into the field.
        prop(cls, "ExternalFileAttributes", "LongInt",
             [](kw::VariantObject *i) { return vInt(qint32(itemOf(i)->ExternalFileAttributes)); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->SetExternalFileAttributes(quint32(kw::script::toInt(v))); });
        prop(cls, "FileName", "string", [](kw::VariantObject *i) { return Variant(itemOf(i)->FileName); },
             [](kw::VariantObject *i, const Variant &v) {
                 // Renaming goes through the kit, which is why the wrapper has to carry it.
                 // Assigning the item's field directly would bypass Rename. DiskFileName above
                 // differs, as its setter involves the item alone.
                 auto *self = fsSelf<ScriptArchiveItem>(i);
                 self->kit->Rename(self->item.get(), v.toString());
             });
        prop(cls, "IsEncrypted", "Boolean", [](kw::VariantObject *i) { return Variant(itemOf(i)->IsEncrypted); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->IsEncrypted = kw::script::toBool(v); });
        // The cast keeps the low 16 bits of what the script assigns, so 65537 is stored as 1.
        // LastModFileTime does the same.
        prop(cls, "LastModFileDate", "Word", [](kw::VariantObject *i) { return vInt(itemOf(i)->LastModFileDate); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->SetLastModFileDate(quint16(kw::script::toInt(v))); });
        prop(cls, "LastModFileTime", "Word", [](kw::VariantObject *i) { return vInt(itemOf(i)->LastModFileTime); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->SetLastModFileTime(quint16(kw::script::toInt(v))); });
        prop(cls, "StoredPath", "string", [](kw::VariantObject *i) { return Variant(itemOf(i)->StoredPath()); });
        prop(cls, "Tagged", "Boolean", [](kw::VariantObject *i) { return Variant(itemOf(i)->Tagged); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->Tagged = kw::script::toBool(v); });
        prop(cls, "UncompressedSize", "LongInt", [](kw::VariantObject *i) { return vInt(itemOf(i)->UncompressedSize); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->UncompressedSize = kw::script::toInt(v); });
        prop(cls, "LastModTimeAsDateTime", "TDateTime",
             [](kw::VariantObject *i) { return Variant(itemOf(i)->LastModTimeAsDateTime()); },
             [](kw::VariantObject *i, const Variant &v) { itemOf(i)->SetLastModTimeAsDateTime(v.toDateTime()); });
    });
}

void registerZipKit(TfsScript *script)
{
    // The function passed last makes the wrapper, and with it a new core kit, when a script
    // constructs a TAbZipKit.
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(script, QStringLiteral("TAbZipKit"), QStringLiteral("TComponent"),
                                                    [] { return std::make_shared<ScriptZipKit>(); });
    kw::fsfunc::AddMembers(cls, "zipkit", [cls] {
        using kw::script::detail::meth;
        using kw::script::detail::prop;
        // Adapter for members without a result: it finds the kit, runs the body and returns an
        // Empty variant. The body is captured by copy because the stored handler outlives this
        // function. Members that return a value, such as FindFile, use meth directly.
        auto plain = [cls](const char *decl, std::function<void(TAbZipKit *, TfsMethodHelper &)> body) {
            meth(cls, decl, [body](kw::VariantObject *i, TfsMethodHelper &h) {
                body(kitOf(i), h);
                return Variant();
            });
        };
        plain("procedure ExtractAt(Index : Integer; const NewName : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->ExtractAt(int(h.asInt(0)), h.asString(1)); });
        plain("procedure ExtractFiles(const FileMask : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->ExtractFiles(h.asString(0)); });
        plain("procedure ExtractFilesEx(const FileMask, ExclusionMask : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->ExtractFilesEx(h.asString(0), h.asString(1)); });
        plain("procedure ExtractTaggedItems", [](TAbZipKit *k, TfsMethodHelper &) { k->ExtractTaggedItems(); });
        plain("procedure ExtractToStream(const aFileName : string; ToStream : TStream)",
              [](TAbZipKit *k, TfsMethodHelper &h) {
                  // The target is checked before the kit does any work, so a missing stream raises
                  // without anything being extracted.
                  auto *out = h.asObject<ScriptStream>(1);
                  if (!out)
                      zipKitFail(QStringLiteral("Не задан поток для распаковки"));
                  // Extraction goes to memory first and reaches the script stream in a single
                  // write at the end. If ExtractToStream throws, the script stream has received
                  // nothing.
                  QBuffer buffer;
                  buffer.open(QIODevice::WriteOnly);
                  k->ExtractToStream(h.asString(0), &buffer);
                  out->write(buffer.data());
              });
        plain("procedure TestTaggedItems", [](TAbZipKit *k, TfsMethodHelper &) { k->TestTaggedItems(); });
        plain("procedure AddFiles(const FileMask : string; SearchAttr : Integer)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->AddFiles(h.asString(0), int(h.asInt(1))); });
        plain("procedure AddFilesEx(const FileMask, ExclusionMask : string; SearchAttr : Integer)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->AddFilesEx(h.asString(0), h.asString(1), int(h.asInt(2))); });
        plain("procedure AddFromStream(const NewName : string; FromStream : TStream)",
              [](TAbZipKit *k, TfsMethodHelper &h) {
                  auto *in = h.asObject<ScriptStream>(1);
                  if (!in)
                      zipKitFail(QStringLiteral("Не задан поток с данными для упаковки"));
                  // The kit gets the bytes and not the stream, so it keeps no hold on the script's
                  // object. The content is taken from the start of the stream, whatever its
                  // position.
                  k->AddFromStream(h.asString(0), scriptStreamBytes(in));
              });
        plain("procedure DeleteAt(Index : Integer)", [](TAbZipKit *k, TfsMethodHelper &h) { k->DeleteAt(int(h.asInt(0))); });
        plain("procedure DeleteFiles(const FileMask : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->DeleteFiles(h.asString(0)); });
        plain("procedure DeleteFilesEx(const FileMask, ExclusionMask : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->DeleteFilesEx(h.asString(0), h.asString(1)); });
        plain("procedure DeleteTaggedItems", [](TAbZipKit *k, TfsMethodHelper &) { k->DeleteTaggedItems(); });
        plain("procedure FreshenFiles(const FileMask : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->FreshenFiles(h.asString(0)); });
        plain("procedure FreshenFilesEx(const FileMask, ExclusionMask : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->FreshenFilesEx(h.asString(0), h.asString(1)); });
        plain("procedure FreshenTaggedItems", [](TAbZipKit *k, TfsMethodHelper &) { k->FreshenTaggedItems(); });
        // itemArg runs before Move is entered, so a missing item raises before the kit changes
        // anything. Replace below relies on the same order.
        plain("procedure Move(aItem : TAbArchiveItem; const NewStoredPath : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->Move(itemArg(h, 0), h.asString(1)); });
        plain("procedure Save", [](TAbZipKit *k, TfsMethodHelper &) { k->Save(); });
        plain("procedure Replace(aItem : TAbArchiveItem)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->Replace(itemArg(h, 0)); });
        plain("procedure ClearTags", [](TAbZipKit *k, TfsMethodHelper &) { k->ClearTags(); });
        // Registered with meth because the index has to reach the script; plain would discard it.
        // Whatever the kit returns when nothing matches is passed on unchanged.
        meth(cls, "function FindFile(const aFileName : string) : Integer",
             [](kw::VariantObject *i, TfsMethodHelper &h) { return vInt(kitOf(i)->FindFile(h.asString(0))); });
        plain("procedure TagItems(const FileMask : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->TagItems(h.asString(0)); });
        plain("procedure UnTagItems(const FileMask : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->UnTagItems(h.asString(0)); });
        plain("procedure CloseArchive", [](TAbZipKit *k, TfsMethodHelper &) { k->CloseArchive(); });
        plain("procedure OpenArchive(const aFileName : string)",
              [](TAbZipKit *k, TfsMethodHelper &h) { k->OpenArchive(h.asString(0)); });
        prop(cls, "Spanned", "Boolean", [](kw::VariantObject *i) { return Variant(kitOf(i)->Spanned()); });

        // The published properties and the item list.
        prop(cls, "FileName", "string", [](kw::VariantObject *i) { return Variant(kitOf(i)->FileName()); },
             [](kw::VariantObject *i, const Variant &v) { kitOf(i)->SetFileName(v.toString()); });
        prop(cls, "BaseDirectory", "string", [](kw::VariantObject *i) { return Variant(kitOf(i)->BaseDirectory); },
             [](kw::VariantObject *i, const Variant &v) { kitOf(i)->BaseDirectory = v.toString(); });
        // The options travel as a plain integer and are stored as given, with no clamping;
        // StoreOptions works the same way. DeflationOption below is a single enum value and is
        // limited to its range.
        prop(cls, "ExtractOptions", "TAbExtractOptions", [](kw::VariantObject *i) { return vInt(kitOf(i)->ExtractOptions); },
             [](kw::VariantObject *i, const Variant &v) { kitOf(i)->ExtractOptions = int(kw::script::toInt(v)); });
        prop(cls, "StoreOptions", "TAbStoreOptions", [](kw::VariantObject *i) { return vInt(kitOf(i)->StoreOptions); },
             [](kw::VariantObject *i, const Variant &v) { kitOf(i)->StoreOptions = int(kw::script::toInt(v)); });
        prop(cls, "DeflationOption", "TAbZipDeflationOption",
             [](kw::VariantObject *i) { return vInt(kitOf(i)->DeflationOption); },
             [](kw::VariantObject *i, const Variant &v) {
                 // Clamped before the cast for the same reason as Action: numbers outside
                 // doInvalid..doSuperFast turn into the nearer end.
                 kitOf(i)->DeflationOption =
                     TAbZipDeflationOption(std::clamp<qint64>(kw::script::toInt(v), doInvalid, doSuperFast));
             });
        prop(cls, "AutoSave", "Boolean", [](kw::VariantObject *i) { return Variant(kitOf(i)->AutoSave); },
             [](kw::VariantObject *i, const Variant &v) { kitOf(i)->AutoSave = kw::script::toBool(v); });
        prop(cls, "Count", "Integer", [](kw::VariantObject *i) { return vInt(kitOf(i)->Count()); });
        // As the default property, Items can be left out in scripts, so Kit[0] means Kit.Items[0].
        cls->AddDefaultProperty(QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("TAbArchiveItem"),
                                [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                                    kitOf(i);
                                    // The kit is fetched again as a shared pointer, which the raw
                                    // pointer from kitOf cannot provide and which the item wrapper
                                    // must store. The index goes to the kit's Item as given; no
                                    // range check is made here.
                                    return itemValue(fsCast<ScriptZipKit>(i)->kit, int(h.asInt(0)));
                                },
                                true);
    });
}

} // namespace

// Items are registered first, so the TAbArchiveItem record exists by the time the kit's members
// name it: Items has it as its type, and Move and Replace take it as a parameter.
void RegisterZipKitClasses(TfsScript *script)
{
    registerArchiveItem(script);
    registerZipKit(script);
}
