// Members this system's scripts need on the engine's standard classes: the text
// form of any object, the power-off flag and the main window of the application,
// 64-bit field values, string-list files in a chosen text encoding, the level
// and ranges of local tables, and a snapshot of the number and date separators.
//
// A class gets members only when the engine knows it, and a member only when the
// class lacks one of that name; the power-off flag and the string-list file methods
// are added whatever the class has. The standard classes belong to the engine's
// global unit, shared by every engine of the process, so their members go in once.
#include "platform/os/WriteFiles.h"
#include "scripting/FsFuncUnit.h"

#include "app/ShutDownUnit.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Utf7.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptFormsModule.h"
#include "platform/script/ScriptObjects.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Application.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <mutex>

namespace {

using kw::Variant;
using kw::fsfunc::AddMembers;
using kw::fsfunc::MemberMissing;
using kw::script::ScriptStringList;
using kw::script::vInt;

// ---- string-list files --------------------------------------------------------------------

enum class TextEncoding { Utf8, Utf7, Utf16, Ascii };

// The bytes one save writes. UTF-8 and UTF-16 start with a byte-order mark, while UTF-7 and ASCII
// get none here, so an empty list still makes a file of 3 bytes in UTF-8 and 2 in UTF-16.
// decodeText drops the same marks; change the two together, or a saved file no longer reads back
// as it was.
QByteArray encodeText(const QString &text, TextEncoding e)
{
    switch (e) {
    case TextEncoding::Utf8:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncoding::Utf7:
        return kw::encodeUtf7(text);
    case TextEncoding::Utf16: {
        QByteArray out("\xFF\xFE");
        // Low byte first whatever the machine's own order, to agree with the mark above: "Ж"
        // (U+0416) goes out as 16 04. A character outside the basic plane is two QChars and so
        // four bytes, its high surrogate first.
        for (QChar c : text) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        return out;
    }
    case TextEncoding::Ascii: {
        QByteArray out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;   // one "?" for the whole character
            out.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
        }
        return out;
    }
    }
    // The four cases above return, so this line serves a value outside the enum and gives no
    // bytes.
    return {};
}

// Takes its own copy of the bytes, since the mark is cut off in place. The mark is optional: a
// file without one is decoded from its first byte. The encoding is the caller's choice and is not
// detected from the content.
QString decodeText(QByteArray bytes, TextEncoding e)
{
    switch (e) {
    case TextEncoding::Utf8:
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        return QString::fromUtf8(bytes);
    case TextEncoding::Utf7:
        return kw::decodeUtf7(bytes);
    case TextEncoding::Utf16: {
        if (bytes.startsWith("\xFF\xFE"))
            bytes.remove(0, 2);
        QString out;
        out.reserve(bytes.size() / 2);
        // Joins the low and the high byte of a pair; an odd byte at the end is dropped, so 5 bytes
        // give 2 characters. The uchar casts matter where char is signed: without them a low byte
        // such as 0xD0 would widen to a negative number and fill the high byte with ones.
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            out += QChar(char16_t(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8)));
        return out;
    }
    case TextEncoding::Ascii: {
        QString out;
        out.reserve(bytes.size());
        for (char b : bytes)
            out += uchar(b) < 0x80 ? QChar(char16_t(uchar(b))) : QChar(u'?');
        return out;
    }
    }
    return {};
}

// Scripts written for Windows may use "\" in file names.
QString fileName(const QString &name)
{
    // Works on a copy, so that the error texts of saveList and loadList can quote the name as the
    // script wrote it. A "\" is turned wherever it stands, so a file whose own name holds a
    // backslash cannot be reached this way.
    QString n = name;
    n.replace(u'\\', u'/');
    return n;
}

// The file is replaced whole: an interrupted save leaves the old file as it was
// (devices and files in folders without room for a new file are written in place).
void saveList(ScriptStringList &list, const QString &name, TextEncoding e)
{
    // The text is encoded in memory before the file is touched, which also gives the full size
    // that the write below is checked against.
    const QByteArray data = encodeText(list.text(), e);
    TSaveFile f(fileName(name));
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly))
        kw::script::raiseError(QStringLiteral("Не удается создать файл \"%1\"").arg(name), QStringLiteral("EFCreateError"));
    // A short write raises before commit is reached, so an incomplete text is not committed over
    // the old file. The result of commit counts too, because a failure may show itself only at
    // that step.
    if (f.write(data) != data.size() || !f.commit())
        kw::script::raiseError(QStringLiteral("Ошибка записи в файл \"%1\"").arg(name), QStringLiteral("EWriteError"));
}

// Replaces the whole content of the list. The file is opened first and the text set last, so when
// the file cannot be opened the list keeps what it had.
void loadList(ScriptStringList &list, const QString &name, TextEncoding e)
{
    QFile f(fileName(name));
    if (!f.open(QIODevice::ReadOnly))
        kw::script::raiseError(QStringLiteral("Не удается открыть файл \"%1\"").arg(name), QStringLiteral("EFOpenError"));
    list.setText(decodeText(f.readAll(), e));
}

// ---- the application -----------------------------------------------------------------------

std::atomic<bool> g_updateFormatSettings{true};

// The instance is tested first because it is null while no Qt application exists; the answer is
// then false, and the callers behave as on a foreign thread.
bool inGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The registered main window, for scripts of the main thread; nil otherwise.
Variant mainFormValue()
{
    // Qt widgets may be used on the main thread alone. This return also protects the static
    // wrapper below, which has no lock: no other thread gets past this point.
    if (!inGuiThread())
        return Variant::null();
    QWidget *w = kw::widgets::mainForm();
    if (!w)
        return Variant::null();
    // One wrapper is kept between calls, so that repeated reads of MainForm give scripts the same
    // object. It is made anew when the registered window is a different one or when a script has
    // freed the wrapper; otherwise scripts would be handed a dead object or the wrong window.
    static std::shared_ptr<kw::script::ScriptControl> wrapper;
    if (!wrapper || wrapper->widget.data() != w || kw::script::ObjectHandles::isFreed(wrapper.get())) {
        wrapper = kw::script::ScriptControl::borrow(QStringLiteral("TForm"), w);
        kw::script::ObjectHandles::handleOf(wrapper);
    }
    return Variant(std::shared_ptr<kw::VariantObject>(wrapper));
}

// A result of 0 stands for "no main window" as well as "called on another thread". winId() is more
// than a read: Qt creates the native window if the widget has none yet, which is one more reason
// to stay on the main thread.
qint64 mainFormHandle()
{
    if (!inGuiThread())
        return 0;
    QWidget *w = kw::widgets::mainForm();
    return w ? qint64(w->winId()) : 0;
}

// ---- tables -----------------------------------------------------------------------------

TTable &tableOf(kw::VariantObject *i)
{
    // Two failures are kept apart: no script data set behind the object gives the nil error, a
    // data set that is not a TTable, such as a query, gives the typecast error. The reference
    // points into the object's data set, so use it at once and do not store it.
    auto *d = fsCast<kw::script::ScriptDataSet>(i);
    if (!d)
        kw::script::raiseError(QStringLiteral("Объект не создан (nil)"), QStringLiteral("EAccessViolation"));
    auto *t = dynamic_cast<TTable *>(d->dataSet.get());
    if (!t)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return *t;
}

// ---- the module --------------------------------------------------------------------------

class TCallMethodAddToSTD : public TfsRTTIModule
{
public:
    // All registration happens here. The lambdas that fill a class take locals by reference and so
    // must run before the constructor returns. The get, set and call events stay with the engine,
    // so they capture by value or not at all; a new event that held a local by reference would
    // later read dead memory.
    explicit TCallMethodAddToSTD(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        TfsScript *s = AScript;
        // Adds a property unless the class already has one of that name, which leaves the engine's
        // own version in force. Without a set argument an empty event is passed on.
        auto prop = [](TfsClassVariable *cls, const char *name, const char *type, const TfsGetValueEvent &get,
                       const TfsSetValueEvent &set = {}) {
            if (MemberMissing(cls, QString::fromLatin1(name)))
                cls->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type), get, set);
        };
        // The name to check is taken from the declaration itself, so it need not be given twice
        // and cannot drift away from it.
        auto method = [](TfsClassVariable *cls, const char *declaration, const TfsCallMethodNewEvent &call) {
            const QString decl = QString::fromLatin1(declaration);
            if (MemberMissing(cls, kw::fsfunc::DeclaredName(decl)))
                cls->AddMethod(decl, call);
        };

        if (TfsClassVariable *obj = s->FindClass(QStringLiteral("TObject")))
            AddMembers(obj, "addtostd", [&] {
                method(obj, "function ToString :string",
                       [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &) -> Variant {
                           if (!i)
                               kw::script::raiseError(QStringLiteral("Объект не создан (nil)"), QStringLiteral("EAccessViolation"));
                           // Objects that offer a text through ScriptTextual answer with it;
                           // others fall back to their class name. The nil test has to come before
                           // both, since className() needs an object.
                           if (auto *t = dynamic_cast<kw::script::ScriptTextual *>(i))
                               return Variant(t->scriptText());
                           return Variant(i->className());
                       });
            });

        if (TfsClassVariable *app = s->FindClass(QStringLiteral("TApplication")))
            AddMembers(app, "addtostd", [&] {
                // Both events ignore the object they are called on and go to the program's own
                // flag, so a value set by one script is what other scripts read.
                app->AddProperty(QStringLiteral("ExitWinOnTerminate"), QStringLiteral("boolean"),
                                 [](kw::VariantObject *, TfsClassVariable *, const QString &) { return Variant(ExitWinOnTerminate()); },
                                 [](kw::VariantObject *, TfsClassVariable *, const QString &, const Variant &v) {
                                     SetExitWinOnTerminate(kw::script::toBool(v));
                                 });
                // A quit queued to the program's event loop: the script finishes first.
                method(app, "procedure Terminate", [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                    // The call is posted to the application object and therefore runs on that
                    // object's thread, which lets a script on another thread use Terminate too.
                    // Without an application nothing happens.
                    if (QCoreApplication::instance())
                        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                                  Qt::QueuedConnection);
                    return Variant();
                });
                prop(app, "Terminated", "boolean", [](kw::VariantObject *, TfsClassVariable *, const QString &) {
                    return Variant(QCoreApplication::closingDown());
                });
                prop(app, "MainForm", "TForm", [](kw::VariantObject *, TfsClassVariable *, const QString &) { return mainFormValue(); });
                prop(app, "MainFormHandle", "integer", [](kw::VariantObject *, TfsClassVariable *, const QString &) {
                    return Variant(mainFormHandle());
                });
                // A constant 0 for scripts that read the property; the main window's real handle
                // comes from MainFormHandle.
                prop(app, "Handle", "integer", [](kw::VariantObject *, TfsClassVariable *, const QString &) { return vInt(0); });
                prop(app, "ExeName", "string", [](kw::VariantObject *, TfsClassVariable *, const QString &) {
                    return Variant(QCoreApplication::applicationFilePath());
                });
                method(app, "procedure ProcessMessages", [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                    // On another thread the call returns at once. On the main thread queued events
                    // are handled inside the script's call, so other program code, and an exit
                    // queued by Terminate, can run before the script goes on.
                    if (inGuiThread())
                        QCoreApplication::processEvents();
                    return Variant();
                });
                // The program's formats are fixed; the flag is kept for scripts that set it.
                prop(app, "UpdateFormatSettings", "boolean",
                     [](kw::VariantObject *, TfsClassVariable *, const QString &) { return Variant(g_updateFormatSettings.load()); },
                     [](kw::VariantObject *, TfsClassVariable *, const QString &, const Variant &v) {
                         g_updateFormatSettings = kw::script::toBool(v);
                     });
            });

        TfsClassVariable *screen = kw::fsfunc::ClassRecord(s, QStringLiteral("TScreen"), QStringLiteral("TComponent"));
        AddMembers(screen, "addtostd", [&] {
            // Makes the getter for one dimension and captures the choice by value, as the getter
            // outlives this call. The screen is asked at each read. Qt measures it in
            // device-independent pixels, so a screen 3840 pixels wide at scale factor 2 reads as
            // 1920; with no screen the result is 0.
            auto size = [](bool width) {
                return [width](kw::VariantObject *, TfsClassVariable *, const QString &) {
                    const QScreen *sc = QGuiApplication::primaryScreen();
                    return vInt(!sc ? 0 : width ? sc->geometry().width() : sc->geometry().height());
                };
            };
            prop(screen, "width", "integer", size(true));
            prop(screen, "height", "integer", size(false));
        });

        const kw::FormatSettings &fs = kw::FormatSettings::global();
        // A name the script already knows keeps its meaning and value. The values are copied when
        // the module is made, so a later change of the settings does not reach these variables.
        auto variable = [s](const char *name, const char *type, const Variant &value) {
            if (s->Find(QString::fromLatin1(name)).kind == TfsItem::None)
                s->AddVariable(QString::fromLatin1(name), QString::fromLatin1(type), value);
        };
        variable("DecimalSeparator", "char", Variant(QString(fs.decimalSeparator)));
        variable("CurrencyString", "string", Variant(fs.currencyString));
        // Reads the setting at the time of the call, whereas the CurrencyString variable keeps the
        // text from registration; the two differ once the setting changes.
        kw::fsfunc::AddMethodGuarded(s, QStringLiteral("function GetCurrencyString :string"),
                                     [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                                         return Variant(kw::FormatSettings::global().currencyString);
                                     },
                                     QStringLiteral("Format(Dovral)"),
                                     QStringLiteral("Вернет значение отображения единицы изменений в форматах"));
        variable("DateSeparator", "char", Variant(QString(fs.dateSeparator)));
        variable("TimeSeparator", "char", Variant(QString(fs.timeSeparator)));
        variable("ThousandSeparator", "char", Variant(QString(fs.thousandSeparator)));

        if (TfsClassVariable *field = s->FindClass(QStringLiteral("TField")))
            AddMembers(field, "addtostd", [&] {
                prop(field, "AsLargeInt", "Int64",
                     [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                         auto *f = fsCast<kw::script::ScriptField>(i);
                         if (!f)
                             kw::script::raiseError(QStringLiteral("Объект не создан (nil)"), QStringLiteral("EAccessViolation"));
                         return Variant(f->field->AsLargeInt());
                     },
                     [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                         auto *f = fsCast<kw::script::ScriptField>(i);
                         if (!f)
                             kw::script::raiseError(QStringLiteral("Объект не создан (nil)"), QStringLiteral("EAccessViolation"));
                         // The value stays a 64-bit integer all the way. Passing it through a
                         // double would lose exactness above 2^53: 9007199254740993 would arrive
                         // as 9007199254740992.
                         f->field->setAsLargeInt(v.toInt64());
                     });
            });
        // Declared only when its parent TField is known. It gets no members of its own here and
        // relies on those of the parent, AsLargeInt among them.
        if (s->FindClass(QStringLiteral("TField")))
            kw::fsfunc::ClassRecord(s, QStringLiteral("TLargeintField"), QStringLiteral("TField"));

        if (TfsClassVariable *strings = s->FindClass(QStringLiteral("TStrings")))
            AddMembers(strings, "addtostd", [&] {
                const struct { const char *name; TextEncoding e; } kinds[] = {
                    {"UTF8", TextEncoding::Utf8}, {"UTF7", TextEncoding::Utf7}, {"UNICODE", TextEncoding::Utf16},
                    {"ASCII", TextEncoding::Ascii}};
                // Two directions times four encodings give eight methods; saving with "UNICODE",
                // for example, declares "procedure SaveToFileUNICODE(const Filename :string)".
                for (bool save : {true, false})
                    for (const auto &k : kinds) {
                        const QString decl = QStringLiteral("procedure %1%2(const Filename :string)")
                                                 .arg(save ? QStringLiteral("SaveToFile") : QStringLiteral("LoadFromFile"),
                                                      QString::fromLatin1(k.name));
                        // Copied out because k refers to an array that is gone when the
                        // constructor returns, while the method registered below lives on.
                        const TextEncoding e = k.e;
                        strings->AddMethod(decl, TfsCallMethodNewEvent([save, e](kw::VariantObject *i, TfsClassVariable *,
                                                                                 const QString &, TfsMethodHelper &h) {
                            auto *list = fsCast<ScriptStringList>(i);
                            if (!list)
                                kw::script::raiseError(QStringLiteral("Объект не создан (nil)"), QStringLiteral("EAccessViolation"));
                            if (save)
                                saveList(*list, h.asString(0), e);
                            else
                                loadList(*list, h.asString(0), e);
                            return Variant();
                        }));
                    }
            });

        if (TfsClassVariable *table = s->FindClass(QStringLiteral("TTable")))
            AddMembers(table, "addtostd", [&] {
                prop(table, "TableLevel", "integer",
                     [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                         return vInt(tableOf(i).TableLevel);
                     },
                     [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                         // Stores the number in the table object, narrowed to int; nothing in this
                         // setter rewrites a table file.
                         tableOf(i).TableLevel = int(kw::script::toInt(v));
                     });
                const struct { const char *declaration; void (*run)(TTable &); } calls[] = {
                    {"procedure SetRangeEnd", [](TTable &t) { t.SetRangeEnd(); }},
                    {"procedure SetRangeStart", [](TTable &t) { t.SetRangeStart(); }},
                    {"procedure ApplyRange", [](TTable &t) { t.ApplyRange(); }},
                    {"procedure CancelRange", [](TTable &t) { t.CancelRange(); }},
                    {"procedure Refresh", [](TTable &t) { t.Refresh(); }},
                };
                for (const auto &c : calls) {
                    // The bare function pointer is copied for the handler, so it does not depend
                    // on the local array. The entries can be plain pointers only as long as their
                    // lambdas capture nothing.
                    void (*run)(TTable &) = c.run;
                    method(table, c.declaration,
                           [run](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                               run(tableOf(i));
                               return Variant();
                           });
                }
            });
    }
};

}  // namespace

// The script must not be null, since the constructor uses it at once. When the module is returned,
// its members are already registered.
std::unique_ptr<TfsRTTIModule> CreateAddToStdModule(TfsScript *script)
{
    return std::make_unique<TCallMethodAddToSTD>(script);
}
