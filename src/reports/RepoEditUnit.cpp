/*
 * Stores the variants of a report layout as compressed INI text, applies them again, and runs a
 * layout for printing, preview, editing or conversion. Saving writes a section for the report and
 * one for each component that is kept; restoring inflates the file, splits it into ordered
 * sections and applies them in turn, creating elements the layout lacks. Both directions share
 * their key names, so a new key needs a writer and a reader. A run first settles the preview
 * style, variant, copies and printer, and then makes its passes, with the data loaded before and a
 * closing handler called after.
 */
#include "reports/RepoEditUnit.h"

#include "app/RepoManagerUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "core/kwWaitUnit1.h"
#include "platform/os/IniFiles.h"
#include "platform/os/WriteFiles.h"
#include "platform/printing/FR3Writer.h"
#include "platform/printing/QRComposite.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "reports/PanelUnit.h"
#include "reports/PreviewUnit.h"
#include "reports/QRShapeAH.h"
#include "reports/REBarcodeUnit.h"

#include <emf2svg.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

// One section of a variant file as written: its name and its lines in order
// (values kept exactly, blanks at their ends included).
struct TVariantSection
{
    // Spelled as in its first heading. An element created from the section gets this name.
    QString name;
    // A key written twice is kept twice here; TSectionKeys decides which one counts.
    QList<QPair<QString, QString>> keys;
};

namespace {

// Under this name DoReportWTDialog restores no file and DeleteSavedReport leaves no emptied one.
// The text must stay the same as in RepoEditDialogs.cpp.
const QString kDefaultVariant = QStringLiteral("- Вариант по умолчанию -");
// The printer name that means no choice: the printer index of the report is left as it is.
const QString kDefaultPrinter = QStringLiteral("По умолчанию");
// A variant file is inflated in memory; a larger one is refused.
constexpr qint64 kMaxVariantBytes = 64LL * 1024 * 1024;
// Pictures and text files that variants name are read whole.
constexpr qint64 kMaxContentBytes = 64LL * 1024 * 1024;

QString errorText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// The layout window's close and hide: the close asks the editor's close
// handler (which may keep the window open); hiding ends edit mode.
class TRepoEditCloseFilter : public QObject
{
public:
    // The filter is a child of the editor and is destroyed with it, which is why a plain pointer
    // to the editor is enough here.
    TRepoEditCloseFilter(TRepoEdit *editor) : QObject(editor), editor_(editor) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && editor_->FormCloseHandler) {
            bool accept = true;
            // Called through a copy, so the function stays alive while it runs even if it replaces
            // FormCloseHandler.
            const auto handler = editor_->FormCloseHandler;
            handler(qobject_cast<QWidget *>(watched), accept);
            // A refused close is ignored and goes no further, so the window stays open and edit
            // mode goes on.
            if (!accept) {
                event->ignore();
                return true;
            }
        }
        if (event->type() == QEvent::Close) {
            editor_->EndEditing();
        } else if (event->type() == QEvent::Hide) {
            // A window hidden for good ends edit mode; one hidden on its way
            // into a frame (or maximised there) shows again at once.
            QPointer<QWidget> form = qobject_cast<QWidget *>(watched);
            QPointer<TRepoEdit> editor = editor_;
            // The check waits for the next turn of the event loop, when a window that was only
            // moved into a frame is visible again. Either object can be gone by then: a deleted
            // window counts as hidden, and with a deleted editor there is nothing to end.
            QTimer::singleShot(0, editor_, [form, editor] {
                if (editor && (!form || !form->isVisible()))
                    editor->EndEditing();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TRepoEdit *editor_;
};

// ---- the in-memory INI of a variant -----------------------------------------

// The keys of one section, looked up without regard to case.
class TSectionKeys
{
public:
    // The first of several equal keys wins: with "Top=1" followed by "TOP=2" the value is 1. Keys
    // are stored in upper case, and the lookups below convert their argument the same way.
    explicit TSectionKeys(const TVariantSection &section)
    {
        for (const auto &kv : section.keys) {
            const QString key = kv.first.toUpper();
            if (!values_.contains(key))
                values_.insert(key, kv.second);
        }
    }
    // True for an empty value as well, unlike value().
    bool has(const QString &key) const { return values_.contains(key.toUpper()); }
    QString str(const QString &key) const { return values_.value(key.toUpper()); }
    // The value when present and not empty.
    bool value(const QString &key, QString &out) const
    {
        // On false the output is not touched. The typed readers below rest on this: an absent or
        // empty key leaves the property of the element as it was.
        auto it = values_.constFind(key.toUpper());
        if (it == values_.constEnd() || it->isEmpty())
            return false;
        out = *it;
        return true;
    }
    bool integer(const QString &key, int &out) const
    {
        QString v;
        if (!value(key, v))
            return false;
        // A value that is present but is no number counts as 0 and is still reported as read.
        out = IniStrToInt(v);
        return true;
    }
    bool boolean(const QString &key, bool &out) const
    {
        QString v;
        if (!value(key, v))
            return false;
        out = IniStrToBool(v);
        return true;
    }
    bool decimal(const QString &key, double &out) const
    {
        QString v;
        if (!value(key, v))
            return false;
        out = IniStrToFloat(v);
        return true;
    }
    bool text(const QString &key, QString &out) const
    {
        QString v;
        if (!value(key, v))
            return false;
        // Turns the line break markers written by EncodeLineBreaks back into real breaks.
        out = DecodeLineBreaks(v);
        return true;
    }
    template <typename E>
    void ordinal(const QString &key, E &out) const
    {
        int v = 0;
        if (integer(key, v))
            out = static_cast<E>(v);
    }

private:
    QHash<QString, QString> values_;
};

// Writes the keys of one section in order.
class TSectionWriter
{
public:
    // Keeps a reference to the INI object, which therefore has to outlive the writer. All the
    // typed writers end in str().
    TSectionWriter(TCustomIniFile &ini, const QString &section) : ini_(ini), section_(section) {}
    void str(const QString &key, const QString &value) { ini_.WriteString(section_, key, value); }
    // An INI value is a single line, so line breaks are replaced by a marker first.
    void text(const QString &key, const QString &value) { str(key, EncodeLineBreaks(value)); }
    void integer(const QString &key, qint64 value) { str(key, QString::number(value)); }
    void boolean(const QString &key, bool value) { str(key, BoolToIniStr(value)); }
    void decimal(const QString &key, double value) { str(key, FloatToIniStr(value)); }
    // Enumerations are stored as their number. Reordering the enumerators of a stored type would
    // change the meaning of existing files.
    template <typename E>
    void ordinal(const QString &key, E value)
    {
        integer(key, static_cast<int>(value));
    }

private:
    TCustomIniFile &ini_;
    QString section_;
};

// ---- keys shared by several kinds -------------------------------------------

void writeFrame(TSectionWriter &w, const TQRFrame &f)
{
    w.integer(QStringLiteral("Frame.Color"), f.Color);
    w.boolean(QStringLiteral("Frame.DrawBottom"), f.DrawBottom);
    w.boolean(QStringLiteral("Frame.DrawLeft"), f.DrawLeft);
    w.boolean(QStringLiteral("Frame.DrawTop"), f.DrawTop);
    w.boolean(QStringLiteral("Frame.DrawRight"), f.DrawRight);
    w.integer(QStringLiteral("Frame.Width"), f.Width);
    w.ordinal(QStringLiteral("Frame.Style"), f.Style);
}

// Reads the keys that writeFrame writes. A key missing from the file leaves that side, colour,
// width or style of the frame unchanged.
void readFrame(const TSectionKeys &k, TQRFrame &f)
{
    k.integer(QStringLiteral("Frame.Color"), f.Color);
    k.boolean(QStringLiteral("Frame.DrawBottom"), f.DrawBottom);
    k.boolean(QStringLiteral("Frame.DrawLeft"), f.DrawLeft);
    k.boolean(QStringLiteral("Frame.DrawTop"), f.DrawTop);
    k.boolean(QStringLiteral("Frame.DrawRight"), f.DrawRight);
    k.integer(QStringLiteral("Frame.Width"), f.Width);
    k.ordinal(QStringLiteral("Frame.Style"), f.Style);
}

void writeFont(TSectionWriter &w, const TQRFont &f)
{
    w.integer(QStringLiteral("Font.Charset"), f.Charset);
    w.integer(QStringLiteral("Font.Color"), f.Color);
    w.integer(QStringLiteral("Font.Height"), f.Height());
    w.text(QStringLiteral("Font.Name"), f.Name);
    w.ordinal(QStringLiteral("Font.Pitch"), f.Pitch);
    w.integer(QStringLiteral("Font.Size"), f.Size);
}

// Separate from writeFont because label sections place WordWrap between the two groups of keys.
void writeFontStyle(TSectionWriter &w, const TQRFont &f)
{
    w.boolean(QStringLiteral("Font.Style.IsBold"), f.Bold);
    w.boolean(QStringLiteral("Font.Style.IsItalic"), f.Italic);
    w.boolean(QStringLiteral("Font.Style.IsUnderline"), f.Underline);
    w.boolean(QStringLiteral("Font.Style.IsStrikeOut"), f.StrikeOut);
}

// Charset, colour, height, name, pitch, size: the size wins over the height.
void readFont(const TSectionKeys &k, TQRFont &f)
{
    k.integer(QStringLiteral("Font.Charset"), f.Charset);
    k.integer(QStringLiteral("Font.Color"), f.Color);
    int height = 0;
    if (k.integer(QStringLiteral("Font.Height"), height))
        f.SetHeight(height);
    k.text(QStringLiteral("Font.Name"), f.Name);
    k.ordinal(QStringLiteral("Font.Pitch"), f.Pitch);
    k.integer(QStringLiteral("Font.Size"), f.Size);
}

// fromNothing: an absent (or empty) key turns its style off; otherwise it
// leaves the style as it was.
void readFontStyle(const TSectionKeys &k, TQRFont &f, bool fromNothing)
{
    // boolean() returns false for an absent or empty key. A bold band whose section lacks
    // Font.Style.IsBold therefore becomes plain, as bands are read with fromNothing set, while a
    // bold label, read without it, stays bold.
    const auto one = [&](const QString &key, bool &style) {
        if (!k.boolean(key, style) && fromNothing)
            style = false;
    };
    one(QStringLiteral("Font.Style.IsBold"), f.Bold);
    one(QStringLiteral("Font.Style.IsItalic"), f.Italic);
    one(QStringLiteral("Font.Style.IsUnderline"), f.Underline);
    one(QStringLiteral("Font.Style.IsStrikeOut"), f.StrikeOut);
}

// ---- contents of LINES and PICTURE files -------------------------------------

QByteArray readContentFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw kw::Exception(file.errorString());
    // The size is checked before the reading, so an oversized file is refused without being
    // loaded. A file of exactly the limit is still accepted.
    if (file.size() > kMaxContentBytes)
        throw kw::Exception(QStringLiteral("Файл %1 слишком велик").arg(fileName));
    return file.readAll();
}

// Recognises an enhanced metafile by its content, whatever the extension. The length is tested
// first, so the byte accesses after it stay inside the data.
bool isEmf(const QByteArray &bytes)
{
    // The header record (type 1) carries the signature " EMF" at offset 40.
    return bytes.size() >= 88 && quint8(bytes[0]) == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0
           && bytes.mid(40, 4) == QByteArrayLiteral(" EMF");
}

// Converts an enhanced metafile to SVG and draws that into an image. Any failure on the way gives
// a null image. The bytes are taken by value because the converter wants a writable buffer; data()
// detaches them from the caller's array.
QImage emfToImage(QByteArray bytes)
{
    generatorOptions options{};
    char nameSpace[] = "";
    options.nameSpace = nameSpace;
    // The renderer needs a complete SVG document with its root element.
    options.svgDelimiter = true;
    options.emfplus = true;
    char *svg = nullptr;
    size_t svgLength = 0;
    const int ok = emf2svg(bytes.data(), size_t(bytes.size()), &svg, &svgLength, &options);
    QByteArray svgBytes;
    if (svg) {
        svgBytes = QByteArray(svg, qsizetype(svgLength));
        // The buffer is allocated by the converter with malloc and belongs to the caller. It is
        // copied and released before the result is judged, so a failed conversion does not leak
        // it.
        std::free(svg);
    }
    if (!ok || svgBytes.isEmpty())
        return QImage();
    QSvgRenderer renderer(svgBytes);
    if (!renderer.isValid())
        return QImage();
    QSize size = renderer.defaultSize();
    // An image takes four bytes per pixel, so the largest one allowed, 10000 by 10000, already
    // needs 400,000,000 bytes. Empty and larger sizes give a null image.
    if (size.isEmpty() || size.width() > 10000 || size.height() > 10000)
        return QImage();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the drawing need not cover all of them.
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p);
    return image;
}

// ReadLayoutPicture, null when the file cannot be read or drawn.
QImage loadLayoutPicture(const QString &fileName)
{
    try {
        return ReadLayoutPicture(fileName);
    } catch (const std::exception &) {
        return QImage();
    }
}

// Reads a text file as lines, whichever line breaks it uses. Errors from readContentFile pass on
// to the caller.
QStringList textFileLines(const QString &fileName)
{
    QString text = kw::decodeUtf8Or1251(readContentFile(fileName));
    // The pair is replaced before the lone carriage return; in the other order each pair would
    // turn into two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // A final line break is the end of the last line, not the start of another: "a", "b" and a
    // closing break give two lines. One empty entry is removed at most, so a blank line before the
    // end is kept, and an empty file gives no lines.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

void reportLinesError(const std::exception &e)
{
    kwMessageError(QStringLiteral("Не могу открыть файл\rСообщение") + errorText(e));
}

// The INI text of a variant: sections in file order (a section named twice
// gathers its keys in its first place), keys with their values as written.
QList<TVariantSection> parseVariantText(const QString &text)
{
    QList<TVariantSection> sections;
    // Holds positions and not pointers, because the list of sections grows while the text is read.
    QHash<QString, qsizetype> byName;
    qsizetype current = -1;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // The trimmed view serves to recognise blank lines, comments and headings. The value is
        // later cut from the untrimmed line.
        const QStringView t = line.trimmed();
        if (t.isEmpty() || t.startsWith(u';'))
            continue;
        // Blanks inside the brackets are dropped, so "[ Title ]" names the section "Title". "[]"
        // gives an empty name, which applySection takes for the report when it is the first
        // section.
        if (t.startsWith(u'[') && t.endsWith(u']')) {
            const QString name = t.mid(1, t.size() - 2).trimmed().toString();
            const QString upper = name.toUpper();
            auto it = byName.constFind(upper);
            if (it == byName.constEnd()) {
                sections.append(TVariantSection{name, {}});
                current = sections.size() - 1;
                byName.insert(upper, current);
            } else {
                // A repeated heading, in any letter case, adds its keys behind those of the first
                // one. TSectionKeys then prefers the earlier value.
                current = *it;
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Lines before the first heading, lines without an equals sign and lines that begin with
        // one are skipped.
        if (current < 0 || eq <= 0)
            continue;
        // The key is trimmed, the value is not: "Caption = Total " gives the key "Caption" and the
        // value " Total " with both blanks.
        sections[current].keys.append({line.left(eq).trimmed().toString(), line.mid(eq + 1).toString()});
    }
    return sections;
}

// Expects the type in upper case. These are the kinds applySection can create inside a parent;
// bands and groups are handled there separately. A new kind must be listed here, or its sections
// cannot bring back an element that is missing from the layout.
bool isKnownElementType(const QString &type)
{
    static const QStringList types{QStringLiteral("TQRLABEL"),    QStringLiteral("TQRDBTEXT"),
                                   QStringLiteral("TQREXPR"),     QStringLiteral("TQRSYSDATA"),
                                   QStringLiteral("TQRMEMO"),     QStringLiteral("TQRIMAGE"),
                                   QStringLiteral("TQRDBIMAGE"),  QStringLiteral("TQRSHAPE"),
                                   QStringLiteral("TQRSHAPEAH"),  QStringLiteral("TQRRICHTEXT"),
                                   QStringLiteral("TREBARCODE")};
    return types.contains(type);
}

// Prefers the exact name, then a file that differs only in letter case. If there is neither, the
// exact path comes back, so the result also serves to create a new file.
QString caseInsensitivePath(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    const QString exact = dir.filePath(name);
    if (QFileInfo::exists(exact))
        return exact;
    for (const QString &e : dir.entryList(QDir::Files | QDir::Hidden))
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(e);
    return exact;
}

}  // namespace

// ---- value encodings ------------------------------------------------------------

QString BoolToIniStr(bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); }

QString FloatToIniStr(double Value) { return kw::floatToStr(Value); }

// Reads " 42 " as 42. Empty text, "12.5" and a number too large for an int give 0.
int IniStrToInt(const QString &Value)
{
    bool ok = false;
    const int v = Value.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Everything is true except the empty text and the listed forms: "-1" and "yes" are true, "false"
// and ".f." are false in any letter case.
bool IniStrToBool(const QString &Value)
{
    const QString v = Value.trimmed().toUpper();
    return !(v.isEmpty() || v == QLatin1String("0") || v == QLatin1String("FALSE") || v == QLatin1String("F")
             || v == QLatin1String(".F."));
}

// Takes a comma or a point as the decimal mark: "12,5" and "12.5" both give 12.5. Text with both,
// such as "1.234,5", turns into "1.234.5", which is no number, and gives 0.
double IniStrToFloat(const QString &Value)
{
    QString v = Value.trimmed();
    v.replace(u',', u'.');
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : 0;
}

// Puts one marker in place of each line break. The pair is replaced first, so it gives one marker
// and not two. The kind of break is lost: DecodeLineBreaks returns a carriage return and line feed
// for each marker.
QString EncodeLineBreaks(const QString &Value)
{
    QString v = Value;
    v.replace(QLatin1String("\r\n"), QLatin1String("<ENTERSEPARATOR>"));
    // A lone line break would end the INI line; it travels as a break too.
    v.replace(u'\n', QLatin1String("<ENTERSEPARATOR>"));
    v.replace(u'\r', QLatin1String("<ENTERSEPARATOR>"));
    return v;
}

// The marker is recognised in any letter case.
QString DecodeLineBreaks(const QString &Value)
{
    QString v = Value;
    v.replace(QLatin1String("<ENTERSEPARATOR>"), QLatin1String("\r\n"), Qt::CaseInsensitive);
    return v;
}

// ---- folder and names ------------------------------------------------------------------

void InitRepoEditFolders()
{
    // mkpath also succeeds when the folder is already there, so the function can be called ahead
    // of each file access. A folder that cannot be made throws.
    const QString folder = ReportVariantsFolder();
    if (!QDir().mkpath(folder))
        throw kw::Exception(QStringLiteral("Не могу создать папку %1").arg(QDir::toNativeSeparators(folder)));
}

// Makes a variant name usable in a file name. Letters of any alphabet, the digits 0 to 9, the
// blank, the backquote and the listed signs stay; everything else becomes an underscore, so
// "A:B/C" gives "A_B_C". Different variant names can therefore share a file, which the save and
// rename windows check for.
QString SafeVariantName(const QString &Name)
{
    static const QString kept = QStringLiteral("~@#№;$%^&()-_+=,.");
    QString out;
    out.reserve(Name.size());
    for (const QChar c : Name) {
        const bool keep = c.isLetter() || (c >= u'0' && c <= u'9') || c == u' ' || c == u'`' || kept.contains(c);
        out += keep ? c : QChar(u'_');
    }
    return out;
}

// With the report name "Sales" and the variant "A/B" the file is "Sales[A_B].qrsa". The folder is
// joined without a separator, so ReportVariantsFolder() has to end with one.
QString QrsaFileName(const QString &ReportName, const QString &Variant)
{
    return ReportVariantsFolder() + ReportName + u'[' + SafeVariantName(Variant) + QStringLiteral("].qrsa");
}

QString QrIniFileName() { return SettingsFolder() + QStringLiteral("qr.ini"); }

// ---- contents of LINES and PICTURE files, for the editor ----------------------------------

QStringList ReadLayoutTextLines(const QString &FileName)
{
    return textFileLines(FileName);
}

// Throws when the file cannot be read or is no picture; loadLayoutPicture turns that into a null
// image for restoring a variant. Metafiles are told apart by content and take the way through SVG,
// other formats are left to QImage.
QImage ReadLayoutPicture(const QString &FileName)
{
    const QByteArray bytes = readContentFile(FileName);
    const QImage picture = isEmf(bytes) ? emfToImage(bytes) : QImage::fromData(bytes);
    if (picture.isNull())
        throw kw::Exception(QStringLiteral("Файл %1 не является картинкой известного формата").arg(FileName));
    return picture;
}

// ---- extra parameters ---------------------------------------------------------------------

TDopParam::TDopParam(QObject *Owner) : QObject(Owner) {}

// Attaches a named text to an element as a child object, which is deleted together with the
// element. A name already present, in any letter case, has its value replaced. The names of LINES
// and PICTURE files are kept this way, so that a later save can write them back.
void TRepoEdit::SetDopParam(QObject *Element, const QString &ParamName, const QString &Value)
{
    if (!Element)
        return;
    for (QObject *c : Element->children())
        if (auto *p = qobject_cast<TDopParam *>(c); p && p->ParamName.compare(ParamName, Qt::CaseInsensitive) == 0) {
            p->Value = Value;
            return;
        }
    auto *p = new TDopParam(Element);
    p->ParamName = ParamName;
    p->Value = Value;
}

// Returns an empty string both for an absent parameter and for a null element, so the writers can
// use the result directly.
QString TRepoEdit::GetDopParam(QObject *Element, const QString &ParamName)
{
    if (!Element)
        return QString();
    for (QObject *c : Element->children())
        if (auto *p = qobject_cast<TDopParam *>(c); p && p->ParamName.compare(ParamName, Qt::CaseInsensitive) == 0)
            return p->Value;
    return QString();
}

// ---- group footers ---------------------------------------------------------------------------

void LinkGroupFooter(TQuickRep *Report, TQRGroup *Group, TQRBand *Band)
{
    if (!Report)
        return;
    // Without a given group the first one among the report's controls is meant; a report without
    // groups has nothing to link.
    if (!Group)
        for (TQRControl *c : Report->Controls())
            if ((Group = qobject_cast<TQRGroup *>(c)))
                break;
    if (!Group)
        return;
    // Without a given band a footer the group already has is kept; otherwise the first band of the
    // footer type is taken.
    if (!Band) {
        if (Group->FooterBand)
            return;
        for (TQRControl *c : Report->Controls()) {
            auto *b = qobject_cast<TQRBand *>(c);
            if (b && b->BandType == TQRBandType::rbGroupFooter) {
                Group->FooterBand = b;
                return;
            }
        }
        return;
    }
    // A given band is linked or released by its present type: once it is no longer a group footer,
    // the group must not go on using it as one.
    if (Band->BandType == TQRBandType::rbGroupFooter) {
        if (Group->FooterBand != Band)
            Group->FooterBand = Band;
    } else if (Group->FooterBand == Band) {
        Group->FooterBand = nullptr;
    }
}

// ---- the editor ---------------------------------------------------------------------------------

TRepoEdit::TRepoEdit(QObject *Owner) : QObject(Owner), SelectedList(new TSELECTEDList(this))
{
    // The export formats the preview offers are the engine's, registered once
    // for the process; nothing is created per layout.
}

TRepoEdit::~TRepoEdit()
{
    // An edit loop still running is told to end, because the editor it serves is going away.
    if (editLoop_)
        editLoop_->quit();
    delete SelectedList;
    delete appendObj_.data();
    delete ThPanel.data();
    // The window is deleted only if Loaded() created it; a window that owns the editor stays.
    if (ownForm_ && form_)
        delete form_.data();
}

TQuickRep *TRepoEdit::ThReport() const { return report_; }
QWidget *TRepoEdit::ThForm() const { return form_; }

QObject *TRepoEdit::MainWin() const
{
    // Where the layout's elements live: the window (or other container) that
    // owns the report, else the report itself.
    if (!report_)
        return nullptr;
    return report_->parent() ? report_->parent() : static_cast<QObject *>(report_.data());
}

// Finds the report this editor works on and prepares the window that shows it. The owner is either
// the report itself or a window containing one; with any other owner a message is shown and
// nothing is set up.
void TRepoEdit::Loaded()
{
    QObject *owner = parent();
    auto *ownerReport = qobject_cast<TQuickRep *>(owner);
    auto *ownerWindow = owner && owner->isWidgetType() ? static_cast<QWidget *>(owner) : nullptr;
    if (ownerReport) {
        report_ = ownerReport;
    } else if (ownerWindow) {
        // Direct children are searched first, so a report lying straight on the window is
        // preferred to one nested deeper.
        report_ = ownerWindow->findChild<TQuickRep *>(QString(), Qt::FindDirectChildrenOnly);
        if (!report_)
            report_ = ownerWindow->findChild<TQuickRep *>();
    } else {
        kwMessageError(QStringLiteral("Данный компонент может лежать или на форме, или на отчете!"));
        return;
    }
    if (ownerWindow) {
        form_ = ownerWindow;
    } else if (!form_) {
        // An editor owned by a report has no window of its own, so one is made. ownForm_ notes
        // that the destructor has to delete it.
        form_ = new QWidget;
        form_->setObjectName(QStringLiteral("OpenWithRepoEdit_") + report_->Name());
        ownForm_ = true;
    }
    form_->installEventFilter(new TRepoEditCloseFilter(this));
    // The initial close handler leaves its accept argument alone, so the window may close, and
    // ends the editing state.
    FormCloseHandler = [this](QWidget *, bool &) { IsEditing = false; };
    if (!scroll_ && report_) {
        scroll_ = new QScrollArea(form_);
        scroll_->setObjectName(QStringLiteral("RepoEditScrollBox"));
        scroll_->setWidget(new TRepoEditDesignView(this, report_, scroll_));
        // The cast gives null when the window has a layout of another kind. The scroll area is
        // then laid over the window instead of being added to that layout.
        auto *layout = qobject_cast<QVBoxLayout *>(form_->layout());
        if (!form_->layout()) {
            layout = new QVBoxLayout(form_);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        if (layout)
            layout->addWidget(scroll_);
        else
            scroll_->setGeometry(form_->rect());
    }
}

// The path of the current variant, in the spelling found on disk if the file exists. It follows
// ReportName and VariantName, so it changes as soon as either does.
QString TRepoEdit::FileName() const
{
    const QString canonical = QrsaFileName(ReportName, VariantName);
    const QFileInfo fi(canonical);
    return caseInsensitivePath(fi.path(), fi.fileName());
}

QList<TQRControl *> TRepoEdit::layoutComponents() const
{
    QList<TQRControl *> out;
    QObject *container = MainWin();
    if (!container)
        return out;
    // The order of the children becomes the order of the sections in the file. This matters when
    // elements have to be created again, since applySection needs the parent to be there first.
    for (QObject *o : container->children()) {
        auto *c = qobject_cast<TQRControl *>(o);
        if (!c || c == report_)
            continue;
        if (!qobject_cast<TQRPrintable *>(c) && !c->IsPanel())
            continue;
        // A component without a name has no section a file could give back to it.
        if (c->Name().isEmpty())
            continue;
        out << c;
    }
    return out;
}

// ---- writing ------------------------------------------------------------------------------------

namespace {

// Writes the section of the report itself. The page measurements are in the report's current
// units, which go into UNITS; applySection therefore sets the units before it reads the
// measurements. The two header and footer options must be written even when off or on alike, as
// their absence clears them.
void writeReportSection(TQuickRep *r, TCustomIniFile &ini, const QString &section)
{
    TSectionWriter w(ini, section);
    w.integer(QStringLiteral("ZOOM"), r->ReportZoom());
    w.decimal(QStringLiteral("PAGE.BOTTOMMARGIN"), r->Page.BottomMargin());
    w.decimal(QStringLiteral("PAGE.LEFTMARGIN"), r->Page.LeftMargin());
    w.decimal(QStringLiteral("PAGE.TOPMARGIN"), r->Page.TopMargin());
    w.decimal(QStringLiteral("PAGE.RIGHTMARGIN"), r->Page.RightMargin());
    w.decimal(QStringLiteral("PAGE.COLUMNSPACE"), r->Page.ColumnSpace());
    w.decimal(QStringLiteral("PAGE.LENGTH"), r->Page.Length());
    w.decimal(QStringLiteral("PAGE.WIDTH"), r->Page.Width());
    w.ordinal(QStringLiteral("PAGE.ORIENTATION"), r->Page.Orientation);
    w.ordinal(QStringLiteral("PAGE.PAPERSIZE"), r->Page.PaperSize);
    w.boolean(QStringLiteral("PAGE.RULER"), r->Page.Ruler);
    w.integer(QStringLiteral("PAGE.COLUMNS"), r->Page.Columns);
    w.ordinal(QStringLiteral("PRINTERSETTINGS.OUTPUTBIN"), r->PrinterSettings.OutputBin);
    w.boolean(QStringLiteral("PRINTERSETTINGS.DUPLEX"), r->PrinterSettings.Duplex);
    w.boolean(QStringLiteral("PRINTIFEMPTY"), r->PrintIfEmpty);
    w.boolean(QStringLiteral("FIRSTPAGEHEADER"), r->Options.FirstPageHeader);
    w.boolean(QStringLiteral("LASTPAGEFOOTER"), r->Options.LastPageFooter);
    w.boolean(QStringLiteral("SNAPTOGRID"), r->SnapToGrid);
    w.ordinal(QStringLiteral("UNITS"), r->ReportUnits());
    w.text(QStringLiteral("TYPE"), r->ClassName().toUpper());
    w.text(QStringLiteral("PARENT"), QString());
    w.integer(QStringLiteral("BRUSH.COLOR"), r->Brush.Color);
    w.ordinal(QStringLiteral("BRUSH.STYLE"), r->Brush.Style);
    writeFrame(w, r->Frame);
    writeFont(w, r->Font);
    writeFontStyle(w, r->Font);
}

// Writes an element or band under its own name: first the keys common to all kinds, then those of
// its kind. applyKindKeys reads the second group and must follow any change made here.
void writeElementSection(TCustomIniFile &ini, TQRControl *c)
{
    using E = TRepoEdit;
    TSectionWriter w(ini, c->Name());
    w.integer(QStringLiteral("TOP"), c->Top());
    w.integer(QStringLiteral("LEFT"), c->Left());
    w.integer(QStringLiteral("WIDTH"), c->Width());
    w.integer(QStringLiteral("HEIGHT"), c->Height());
    w.boolean(QStringLiteral("ENABLED"), c->Enabled);
    w.text(QStringLiteral("TYPE"), c->ClassName().toUpper());
    // An element without a parent gets an empty value. The lookup on reading ignores case, so
    // upper case does no harm.
    w.text(QStringLiteral("PARENT"), c->Parent() ? c->Parent()->Name().toUpper() : QString());
    w.integer(QStringLiteral("BRUSH.COLOR"), c->Brush.Color);
    w.ordinal(QStringLiteral("BRUSH.STYLE"), c->Brush.Style);
    writeFrame(w, c->Frame);

    const auto labelCommon = [&](TQRCustomLabel *l) {
        w.integer(QStringLiteral("Color"), l->Color);
        w.ordinal(QStringLiteral("Alignment"), l->Alignment);
        w.boolean(QStringLiteral("AutoSize"), l->AutoSize);
        w.boolean(QStringLiteral("Stretch"), l->AutoStretch);
        writeFont(w, l->Font);
        w.boolean(QStringLiteral("WordWrap"), l->WordWrap);
        writeFontStyle(w, l->Font);
        w.boolean(QStringLiteral("Transparent"), l->Transparent);
    };
    // The first cast that succeeds decides the kind. A class derived from one tested earlier would
    // be written as its base, so such a kind has to be tested before its base, here and in
    // applyKindKeys.
    if (auto *l = qobject_cast<TQRLabel *>(c)) {
        labelCommon(l);
        w.text(QStringLiteral("CAPTION"), l->Caption);
    } else if (auto *d = qobject_cast<TQRDBText *>(c)) {
        labelCommon(d);
        w.text(QStringLiteral("MASK"), d->Mask);
        w.text(QStringLiteral("Field"), d->DataField);
    } else if (auto *m = qobject_cast<TQRMemo *>(c)) {
        labelCommon(m);
        // The stored text is what was attached as LINES, which on reading is tried as a file name.
        // The lines shown in the memo are not written.
        w.text(QStringLiteral("LINES"), E::GetDopParam(m, QStringLiteral("LINES")));
    } else if (auto *x = qobject_cast<TQRExpr *>(c)) {
        labelCommon(x);
        w.text(QStringLiteral("MASK"), x->Mask);
        w.text(QStringLiteral("EXPRESSION"), x->Expression);
        w.boolean(QStringLiteral("RESETAFTERPRINT"), x->ResetAfterPrint);
    } else if (auto *s = qobject_cast<TQRSysData *>(c)) {
        labelCommon(s);
        w.text(QStringLiteral("TEXT"), s->Text);
        w.ordinal(QStringLiteral("DATA"), s->Data);
    } else if (auto *rt = qobject_cast<TQRRichText *>(c)) {
        writeFont(w, rt->Font);
        writeFontStyle(w, rt->Font);
        w.integer(QStringLiteral("Color"), rt->Color);
        w.ordinal(QStringLiteral("Alignment"), rt->Alignment);
        w.boolean(QStringLiteral("Stretch"), rt->AutoStretch);
        w.text(QStringLiteral("LINES"), E::GetDopParam(rt, QStringLiteral("LINES")));
    } else if (auto *im = qobject_cast<TQRImage *>(c)) {
        w.boolean(QStringLiteral("Transparent"), im->Transparent);
        w.boolean(QStringLiteral("Stretch"), im->Stretch);
        w.boolean(QStringLiteral("AutoSize"), im->AutoSize);
        w.boolean(QStringLiteral("CENTER"), im->Center);
        w.text(QStringLiteral("PICTURE"), E::GetDopParam(im, QStringLiteral("PICTURE")));
    } else if (auto *di = qobject_cast<TQRDBImage *>(c)) {
        w.boolean(QStringLiteral("Stretch"), di->Stretch);
        w.boolean(QStringLiteral("CENTER"), di->Center);
        w.text(QStringLiteral("FIELD"), di->DataField);
    } else if (auto *sh = qobject_cast<TQRShape *>(c)) {
        w.ordinal(QStringLiteral("SHAPE"), sh->Shape);
        w.integer(QStringLiteral("PEN.COLOR"), sh->Pen.Color);
        w.ordinal(QStringLiteral("PEN.MODE"), sh->Pen.Mode);
        w.ordinal(QStringLiteral("PEN.STYLE"), sh->Pen.Style);
        w.integer(QStringLiteral("PEN.WIDTH"), sh->Pen.Width);
        w.decimal(QStringLiteral("ROUNDFACTOR"), sh->RoundFactor);
    } else if (auto *bc = qobject_cast<TREBarcode *>(c)) {
        w.boolean(QStringLiteral("Transparent"), bc->Transparent);
        writeFont(w, bc->Font);
        writeFontStyle(w, bc->Font);
        w.integer(QStringLiteral("Color"), bc->Color);
        w.integer(QStringLiteral("BARColor"), bc->BarColor);
        w.ordinal(QStringLiteral("BARCODETYPE"), bc->BarCodeType);
        w.boolean(QStringLiteral("ADDCHECKCHAR"), bc->AddCheckChar);
        w.boolean(QStringLiteral("BEARERBARS"), bc->BearerBars);
        w.boolean(QStringLiteral("SHOWCODE"), bc->ShowCode);
        w.boolean(QStringLiteral("SHOWGUARDCHARS"), bc->ShowGuardChars);
        w.boolean(QStringLiteral("TALLGUARDBARS"), bc->TallGuardbars);
        w.decimal(QStringLiteral("BARTOSPACERATIO"), bc->BarToSpaceRatio);
        w.decimal(QStringLiteral("BARWIDTH"), bc->BarWidth);
        w.ordinal(QStringLiteral("CODE128SUBSET"), bc->Code128Subset);
        w.text(QStringLiteral("VALUE"), bc->Value);
        w.text(QStringLiteral("SUPPLEMENTALVALUE"), bc->SupplementalValue);
        w.boolean(QStringLiteral("CHECKFORMAT"), bc->CheckFormat);
        w.boolean(QStringLiteral("NULLSBEFORE"), bc->NullsBefore());
    } else if (auto *band = qobject_cast<TQRCustomBand *>(c)) {
        writeFont(w, band->Font);
        writeFontStyle(w, band->Font);
        w.boolean(QStringLiteral("Aligntobottom"), band->AlignToBottom);
        w.integer(QStringLiteral("Color"), band->Color);
        w.boolean(QStringLiteral("FORCENEWCOLUMN"), band->ForceNewColumn);
        w.boolean(QStringLiteral("FORCENEWPAGE"), band->ForceNewPage);
        w.ordinal(QStringLiteral("BANDTYPE"), band->Role());
        if (auto *g = qobject_cast<TQRGroup *>(band))
            w.text(QStringLiteral("EXPRESSION"), g->Expression);
    }
}

}  // namespace

// Builds the complete compressed content of the variant file in memory. SaveReport writes it and
// UnchangedSinceSave compares it, so both see the layout in the same form.
QByteArray TRepoEdit::variantText()
{
    TMemIniFile ini;
    // Without a report the section is called "REPORT", a name applySection also takes for the
    // report.
    const QString reportSection = report_ ? report_->Name() : QStringLiteral("REPORT");
    // This is the editor's own switch. When it is off, the file holds this one key and none of the
    // layout.
    TSectionWriter(ini, reportSection).boolean(QStringLiteral("ENABLED"), Enabled);
    if (Enabled && report_) {
        writeReportSection(report_, ini, reportSection);
        for (TQRControl *c : layoutComponents()) {
            // A "New_" element without a parent has not been placed on a band yet and is no part
            // of the layout. Once it has a parent it is saved under that name like the others.
            if (c->Name().startsWith(QLatin1String("New_"), Qt::CaseInsensitive) && !c->Parent())
                continue;
            writeElementSection(ini, c);
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    SaveIniToStream(&ini, &buffer, zcDefault);
    return buffer.data();
}

// Writes the current layout to the file of VariantName. Failures are thrown; saveGuarded turns
// them into a message.
void TRepoEdit::SaveReport()
{
    // An element still waiting to be placed is not part of the layout.
    if (appendObj_ && !appendObj_->Parent()) {
        delete appendObj_.data();
        SetAppendOBJ(nullptr);
    }
    InitRepoEditFolders();
    QByteArray text;
    {
        // The block takes the wait window away before the file is written, so it is gone when an
        // error is reported.
        TMyWait wait(QStringLiteral("Идет сохранение отчета"));
        text = variantText();
    }
    const QString fileName = FileName();
    TSaveFile file(fileName);
    // A short write counts as a failure, just like a file that cannot be opened.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw kw::Exception(QStringLiteral("Не могу записать файл %1: %2").arg(fileName, file.errorString()));
    CommitQRSaveFile(file, fileName);
    // Reached only when nothing before it has thrown, so after a failed save the comparison in
    // UnchangedSinceSave still uses the former text.
    savedText_ = text;
}

// Builds the text again and compares it byte by byte with the one last kept. While none has been
// kept the answer is false, so the layout counts as changed.
bool TRepoEdit::UnchangedSinceSave()
{
    return !savedText_.isEmpty() && variantText() == savedText_;
}

// ---- applying ------------------------------------------------------------------------------------

namespace {

// Reads the keys that belong to the kind of the element, the counterpart of the second half of
// writeElementSection. Keys absent from the section leave their property alone, apart from the
// font styles read with fromNothing set.
void applyKindKeys(TQuickRep *r, const TSectionKeys &k, TQRControl *c)
{
    using E = TRepoEdit;
    const auto labelCommon = [&](TQRCustomLabel *l) {
        k.integer(QStringLiteral("Color"), l->Color);
        k.ordinal(QStringLiteral("Alignment"), l->Alignment);
        k.boolean(QStringLiteral("AutoSize"), l->AutoSize);
        k.boolean(QStringLiteral("Stretch"), l->AutoStretch);
        readFont(k, l->Font);
        k.boolean(QStringLiteral("WordWrap"), l->WordWrap);
        readFontStyle(k, l->Font, false);
        k.boolean(QStringLiteral("Transparent"), l->Transparent);
    };
    QString s;
    if (auto *l = qobject_cast<TQRLabel *>(c)) {
        labelCommon(l);
        k.text(QStringLiteral("CAPTION"), l->Caption);
    } else if (auto *d = qobject_cast<TQRDBText *>(c)) {
        labelCommon(d);
        k.text(QStringLiteral("MASK"), d->Mask);
        k.text(QStringLiteral("Field"), d->DataField);
    } else if (auto *m = qobject_cast<TQRMemo *>(c)) {
        labelCommon(m);
        if (k.text(QStringLiteral("LINES"), s)) {
            // The name is kept even when no such file exists at the moment, so saving the layout
            // again does not lose it.
            E::SetDopParam(m, QStringLiteral("LINES"), s);
            if (QFileInfo(s).isFile()) {
                try {
                    m->Lines = textFileLines(s);
                } catch (const std::exception &e) {
                    // A text file that cannot be read is reported, but restoring goes on with the
                    // remaining keys and sections.
                    reportLinesError(e);
                }
            }
        }
    } else if (auto *x = qobject_cast<TQRExpr *>(c)) {
        labelCommon(x);
        k.text(QStringLiteral("MASK"), x->Mask);
        k.text(QStringLiteral("EXPRESSION"), x->Expression);
        k.boolean(QStringLiteral("RESETAFTERPRINT"), x->ResetAfterPrint);
    } else if (auto *sd = qobject_cast<TQRSysData *>(c)) {
        labelCommon(sd);
        k.text(QStringLiteral("TEXT"), sd->Text);
        k.ordinal(QStringLiteral("DATA"), sd->Data);
    } else if (auto *rt = qobject_cast<TQRRichText *>(c)) {
        readFont(k, rt->Font);
        readFontStyle(k, rt->Font, true);
        k.integer(QStringLiteral("Color"), rt->Color);
        k.ordinal(QStringLiteral("Alignment"), rt->Alignment);
        k.boolean(QStringLiteral("Stretch"), rt->AutoStretch);
        if (k.text(QStringLiteral("LINES"), s)) {
            E::SetDopParam(rt, QStringLiteral("LINES"), s);
            if (QFileInfo(s).isFile()) {
                try {
                    rt->LoadFromFile(s);
                } catch (const std::exception &e) {
                    reportLinesError(e);
                }
            }
        }
    } else if (auto *im = qobject_cast<TQRImage *>(c)) {
        k.boolean(QStringLiteral("Transparent"), im->Transparent);
        k.boolean(QStringLiteral("Stretch"), im->Stretch);
        k.boolean(QStringLiteral("AutoSize"), im->AutoSize);
        k.boolean(QStringLiteral("CENTER"), im->Center);
        if (k.text(QStringLiteral("PICTURE"), s)) {
            E::SetDopParam(im, QStringLiteral("PICTURE"), s);
            if (QFileInfo(s).isFile()) {
                // Unlike a text file, a picture that cannot be read gives no message; the image
                // keeps the picture it has.
                const QImage picture = loadLayoutPicture(s);
                if (!picture.isNull())
                    im->SetPicture(picture);
            }
        }
    } else if (auto *di = qobject_cast<TQRDBImage *>(c)) {
        k.boolean(QStringLiteral("Stretch"), di->Stretch);
        k.boolean(QStringLiteral("CENTER"), di->Center);
        k.text(QStringLiteral("FIELD"), di->DataField);
        k.boolean(QStringLiteral("AutoSize"), di->AutoSize);
    } else if (auto *sh = qobject_cast<TQRShape *>(c)) {
        k.ordinal(QStringLiteral("SHAPE"), sh->Shape);
        k.integer(QStringLiteral("PEN.COLOR"), sh->Pen.Color);
        k.ordinal(QStringLiteral("PEN.MODE"), sh->Pen.Mode);
        k.ordinal(QStringLiteral("PEN.STYLE"), sh->Pen.Style);
        k.integer(QStringLiteral("PEN.WIDTH"), sh->Pen.Width);
        k.decimal(QStringLiteral("ROUNDFACTOR"), sh->RoundFactor);
    } else if (auto *bc = qobject_cast<TREBarcode *>(c)) {
        k.boolean(QStringLiteral("Transparent"), bc->Transparent);
        readFont(k, bc->Font);
        readFontStyle(k, bc->Font, true);
        k.integer(QStringLiteral("Color"), bc->Color);
        k.integer(QStringLiteral("BARColor"), bc->BarColor);
        k.ordinal(QStringLiteral("BARCODETYPE"), bc->BarCodeType);
        k.boolean(QStringLiteral("ADDCHECKCHAR"), bc->AddCheckChar);
        k.boolean(QStringLiteral("BEARERBARS"), bc->BearerBars);
        k.boolean(QStringLiteral("SHOWCODE"), bc->ShowCode);
        k.boolean(QStringLiteral("SHOWGUARDCHARS"), bc->ShowGuardChars);
        k.boolean(QStringLiteral("TALLGUARDBARS"), bc->TallGuardbars);
        k.decimal(QStringLiteral("BARTOSPACERATIO"), bc->BarToSpaceRatio);
        k.decimal(QStringLiteral("BARWIDTH"), bc->BarWidth);
        k.ordinal(QStringLiteral("CODE128SUBSET"), bc->Code128Subset);
        k.text(QStringLiteral("VALUE"), bc->Value);
        k.text(QStringLiteral("SUPPLEMENTALVALUE"), bc->SupplementalValue);
        k.boolean(QStringLiteral("CHECKFORMAT"), bc->CheckFormat);
        bool nulls = false;
        // Goes through the setter, so the value is read into a local first and passed on only when
        // the key was there.
        if (k.boolean(QStringLiteral("NULLSBEFORE"), nulls))
            bc->SetNullsBefore(nulls);
    } else if (c == r) {
        readFont(k, r->Font);
        readFontStyle(k, r->Font, true);
    } else if (auto *band = qobject_cast<TQRCustomBand *>(c)) {
        readFont(k, band->Font);
        readFontStyle(k, band->Font, true);
        k.boolean(QStringLiteral("Aligntobottom"), band->AlignToBottom);
        k.integer(QStringLiteral("Color"), band->Color);
        k.boolean(QStringLiteral("FORCENEWCOLUMN"), band->ForceNewColumn);
        k.boolean(QStringLiteral("FORCENEWPAGE"), band->ForceNewPage);
        int type = 0;
        // The new type can make the band a group footer or end its being one, so the link is
        // brought up to date at once. No group is passed, which makes LinkGroupFooter use the
        // first group of the report.
        if (k.integer(QStringLiteral("BANDTYPE"), type)) {
            band->BandType = static_cast<TQRBandType>(type);
            if (auto *plain = qobject_cast<TQRBand *>(band))
                LinkGroupFooter(r, nullptr, plain);
        }
        if (auto *g = qobject_cast<TQRGroup *>(band))
            k.text(QStringLiteral("EXPRESSION"), g->Expression);
    }
}

}  // namespace

// Applies the file of the current variant to the report. A variant without a file is no error:
// there are no sections then and the layout stays as it is. A file that cannot be opened or
// inflated throws before anything was applied from it.
void TRepoEdit::RestoreReport()
{
    InitRepoEditFolders();
    // Comes before the file is read, so the report is switched on even when there is no file.
    if (report_)
        report_->Enabled = true;
    const QString fileName = FileName();
    QList<TVariantSection> sections;
    if (QFileInfo::exists(fileName)) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw kw::Exception(QStringLiteral("Не могу открыть файл %1: %2").arg(fileName, file.errorString()));
        // The text is taken line by line, not through an INI object, so that a
        // caption ending in a blank keeps it.
        QString text;
        try {
            // The limit applies to the inflated text, because a small file can expand to a very
            // large one.
            ZLibDecompressToString(&file, text, kMaxVariantBytes);
        } catch (const std::exception &) {
            throw kw::Exception(QStringLiteral("Файл варианта поврежден или слишком велик: ") + fileName);
        }
        sections = parseVariantText(text);
    }
    // Checked after the reading, so a damaged file is reported even when the editor is switched
    // off.
    if (!Enabled || !report_)
        return;
    TMyWait wait(QStringLiteral("Идет просмотр настроек данной формы"));
    wait.SetVisibleProgress(true);
    for (int i = 0; i < sections.size(); ++i) {
        // The percentage done before this section: four sections give 0, 25, 50 and 75. The loop
        // does not run for an empty list, so there is no division by zero.
        wait.SetProgressBarPosition(i * 100 / int(sections.size()));
        applySection(sections[i], i);
    }
    if (scroll_ && scroll_->widget()) {
        // The sections may have changed the zoom or the page, so the view takes the new size of
        // the report and is painted again.
        scroll_->widget()->resize(report_->Width(), report_->Height());
        scroll_->widget()->update();
    }
}

// Applies one section: finds the object it names, or creates it from TYPE and PARENT, and then
// sets the common keys and those of its kind. The keys go on top of the present state, so what a
// section does not mention mostly stays.
void TRepoEdit::applySection(const TVariantSection &Sec, int Index)
{
    const TSectionKeys k(Sec);
    const QString &Section = Sec.name;
    TQuickRep *r = report_;
    const QString upper = Section.toUpper();
    QObject *container = MainWin();
    TQRControl *target = nullptr;
    // The report is recognised by its name and by general names as well, so a variant saved while
    // the report object was called something else still applies. A nameless section counts only as
    // the very first.
    if (upper == r->Name().toUpper() || upper == QLatin1String("REPORT") || upper.startsWith(QLatin1String("QUICKREP"))
        || (Section.isEmpty() && Index == 0)) {
        target = r;
    } else {
        QObject *found = nullptr;
        // Looks for a name without regard to case. The report is tested separately, because it may
        // itself be the container and is then not among the children. An empty name matches
        // nothing, although unnamed children may exist.
        const auto byName = [&](const QString &name) -> QObject * {
            if (name.isEmpty())
                return nullptr;
            if (r->Name().compare(name, Qt::CaseInsensitive) == 0)
                return r;
            for (QObject *o : container->children())
                if (o->objectName().compare(name, Qt::CaseInsensitive) == 0)
                    return o;
            return nullptr;
        };
        found = byName(Section);
        // The section describes an element the layout does not have, for instance one added in the
        // editor. Bands and groups are placed on the report itself, other kinds on the parent they
        // name; an unknown type creates nothing.
        if (!found) {
            const QString type = k.str(QStringLiteral("TYPE")).trimmed().toUpper();
            TQRControl *created = nullptr;
            if (type == QLatin1String("TQRGROUP") || type == QLatin1String("TQRBAND")) {
                created = CreateQRControl(type, container);
                if (created)
                    created->SetParent(r);
            } else if (isKnownElementType(type)) {
                auto *parentControl = qobject_cast<TQRControl *>(byName(k.str(QStringLiteral("PARENT")).trimmed()));
                // Without its parent the element would have no place, so the section is dropped. A
                // parent that is itself created from the file must therefore come earlier in it.
                if (!parentControl)
                    return;
                created = CreateQRControl(type, container);
                if (created) {
                    created->SetParent(parentControl);
                    // The file holds only the field name of a data-bound element. The data set is
                    // taken over from the report, otherwise the field would have no source.
                    if (auto *dt = qobject_cast<TQRDBText *>(created))
                        dt->DataSet = r->DataSet;
                    if (auto *di = qobject_cast<TQRDBImage *>(created))
                        di->DataSet = r->DataSet;
                }
            }
            if (!created)
                return;
            // Under this name the next save writes the element again.
            created->SetName(Section);
            found = created;
        }
        target = qobject_cast<TQRControl *>(found);
    }
    if (!target)
        return;  // a data set or another component that is not drawn

    if (target == r) {
        int zoom = 0;
        // A zoom of 0, which is also what an unreadable value gives, is ignored.
        if (k.integer(QStringLiteral("ZOOM"), zoom) && zoom > 0)
            r->SetZoom(zoom);
        // The page measurements are in the file's units: those are taken first.
        r->SetUnits(static_cast<TQRUnit>(std::clamp(k.has(QStringLiteral("UNITS")) && !k.str(QStringLiteral("UNITS")).isEmpty()
                                                        ? IniStrToInt(k.str(QStringLiteral("UNITS")))
                                                        : int(r->ReportUnits()),
                                                    0, 4)));
        // Shared by the measurements below. It is passed on only after a successful read, so an
        // absent key cannot hand on the figure of the key before it.
        double d = 0;
        if (k.decimal(QStringLiteral("PAGE.TOPMARGIN"), d))
            r->Page.SetTopMargin(d);
        if (k.decimal(QStringLiteral("PAGE.BOTTOMMARGIN"), d))
            r->Page.SetBottomMargin(d);
        if (k.decimal(QStringLiteral("PAGE.LEFTMARGIN"), d))
            r->Page.SetLeftMargin(d);
        if (k.decimal(QStringLiteral("PAGE.RIGHTMARGIN"), d))
            r->Page.SetRightMargin(d);
        if (k.decimal(QStringLiteral("PAGE.COLUMNSPACE"), d))
            r->Page.SetColumnSpace(d);
        k.ordinal(QStringLiteral("PAGE.PAPERSIZE"), r->Page.PaperSize);
        if (k.decimal(QStringLiteral("PAGE.LENGTH"), d))
            r->Page.SetLength(d);
        if (k.decimal(QStringLiteral("PAGE.WIDTH"), d))
            r->Page.SetWidth(d);
        k.ordinal(QStringLiteral("PAGE.ORIENTATION"), r->Page.Orientation);
        k.boolean(QStringLiteral("PAGE.RULER"), r->Page.Ruler);
        k.integer(QStringLiteral("PAGE.COLUMNS"), r->Page.Columns);
        k.ordinal(QStringLiteral("PRINTERSETTINGS.OUTPUTBIN"), r->PrinterSettings.OutputBin);
        k.boolean(QStringLiteral("PRINTERSETTINGS.DUPLEX"), r->PrinterSettings.Duplex);
        k.boolean(QStringLiteral("SNAPTOGRID"), r->SnapToGrid);
        k.boolean(QStringLiteral("PRINTIFEMPTY"), r->PrintIfEmpty);
        // Absent, empty or false: the option is cleared.
        r->Options.FirstPageHeader = IniStrToBool(k.str(QStringLiteral("FIRSTPAGEHEADER")));
        r->Options.LastPageFooter = IniStrToBool(k.str(QStringLiteral("LASTPAGEFOOTER")));
    } else {
        // Place and size come only from keys that are present and not empty; a section may move an
        // element and leave its size alone.
        int v = 0;
        if (k.integer(QStringLiteral("TOP"), v))
            target->SetTop(v);
        if (k.integer(QStringLiteral("LEFT"), v))
            target->SetLeft(v);
        if (k.integer(QStringLiteral("WIDTH"), v))
            target->SetWidth(v);
        if (k.integer(QStringLiteral("HEIGHT"), v))
            target->SetHeight(v);
        k.boolean(QStringLiteral("ENABLED"), target->Enabled);
    }
    // The value 1 brings the element to the front and 2 sends it to the back; any other value
    // leaves the order. Panels are left out of this.
    if (!target->IsPanel()) {
        int order = 0;
        if (k.integer(QStringLiteral("NotFrontBack"), order)) {
            if (order == 1)
                target->BringToFront();
            else if (order == 2)
                target->SendToBack();
        }
    }
    k.integer(QStringLiteral("BRUSH.COLOR"), target->Brush.Color);
    k.ordinal(QStringLiteral("BRUSH.STYLE"), target->Brush.Style);
    readFrame(k, target->Frame);
    // Comes after the common keys, once the element has its place and size.
    applyKindKeys(r, k, target);
}

// Deletes the variant's file or, without DeleteReport, empties it. For the built-in layout both
// ways end in deletion. A file that was not there counts as deleted, and any error is returned as
// false, not thrown.
bool TRepoEdit::DeleteSavedReport(bool DeleteReport)
{
    try {
        const QString fileName = FileName();
        // The built-in layout is listed by the dispatcher without a file: an
        // empty file under its name would list it twice.
        if (!DeleteReport && VariantName != kDefaultVariant) {
            // Cleared, not deleted: an empty variant keeps the name listed and
            // changes nothing when applied.
            InitRepoEditFolders();
            // An INI object without sections: applying the file later finds nothing to change.
            TMemIniFile empty;
            TSaveFile file(fileName);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            SaveIniToStream(&empty, &file, zcDefault);
            return file.commit();
        }
        if (QFileInfo::exists(fileName) && !QFile::remove(fileName))
            return false;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// ---- running a layout -------------------------------------------------------------------------------

int TRepoEdit::DoReportWTDialog(bool NeedFree)
{
    // Prepares the report from the settings of the dialog and then carries out the chosen action.
    // The wait cursor covers the preparation only; it is taken back before a message, a window or
    // the printing appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore. This object
    // does it once, either at restore() or when the method is left by a return or an exception.
    struct CursorBack
    {
        bool active = true;
        void restore()
        {
            if (active)
                QApplication::restoreOverrideCursor();
            active = false;
        }
        ~CursorBack() { restore(); }
    } cursor;
    InitRepoEditFolders();
    {
        ForceSettingsFolder();
        TMemIniFile qr(QrIniFileName());
        const int style = qr.ReadInteger(QStringLiteral("Preview"), QStringLiteral("PreviewStyle"), 0);
        // A stored -1 leaves the style chosen in the program. Any other value is reduced to 0 or
        // 1, so a stored 5 becomes 1, and the result is written back below.
        if (style != -1)
            PreviewWindowStyle = style != 0 ? 1 : 0;
        cursor.restore();
        qr.WriteInteger(QStringLiteral("Preview"), QStringLiteral("PreviewStyle"), PreviewWindowStyle != 0 ? 1 : 0);
        qr.UpdateFile();
    }
    // 1 prints, 2 previews, 3 opens the editor and 10 converts to a file; other values are
    // returned without running anything. The copy also lets the method return the action after the
    // editor itself has been deleted.
    const int action = RepoButton;
    if (action != 1 && action != 2 && action != 3 && action != 10)
        return action;
    if (!report_)
        throw kw::Exception(QStringLiteral("Печатная форма не привязана к отчету"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard was used up by the first restore(), so it is armed again for the cursor set just
    // now.
    cursor.active = true;

    // Set before restoring, because RestoreReport takes its file from VariantName.
    VariantName = CurrVariant;
    if (Enabled && CurrVariant != kDefaultVariant)
        RestoreReport();
    TQuickRep *r = report_;
    if (action == 1 || action == 2) {
        // A count handler takes over the setting of the copies altogether. Without one the chosen
        // count is used, but at least one copy.
        if (OnNeedCount)
            OnNeedCount(this);
        else
            r->PrinterSettings.Copies = std::max(1, CurrCount);
    }
    // An empty name or the text for the default printer leaves the printer index of the report
    // untouched.
    if (!CurrPrinterName.isEmpty() && CurrPrinterName != kDefaultPrinter)
        r->PrinterSettings.PrinterIndex = QRPrinterIndexOf(CurrPrinterName);
    if (form_ && !form_->windowTitle().isEmpty())
        r->ReportTitle = form_->windowTitle();
    // The handlers and windows run below can delete the editor, so members are used afterwards
    // only where this pointer still holds.
    QPointer<TRepoEdit> self(this);
    // Passes the report's event on to the editor's handler. The guarded pointer is captured
    // because the report may outlive the editor.
    r->AfterPrint = [self](TQuickRep *) {
        if (self && self->AfterPrint)
            self->AfterPrint(self);
    };
    cursor.restore();

    if (action == 10) {
        const TFR3Conversion conversion = ConvertQRToFR3(r, ConvertToName);
        kwMessage(conversion.Message.isEmpty() ? QStringLiteral("Конвертировано в файл: ") + ConvertToName
                                               : conversion.Message);
    } else if (action == 3) {
        // The editor shows the layout with its data, so the data is loaded first. The closing
        // handler follows when editing is over, if the editor still exists.
        CheckData();
        if (self)
            Edit();
        if (self)
            AFterREportProc();
    } else if (CurrInOnePaper > 0 && CurrCount > 1) {
        // Several copies share a sheet. The composite of an earlier run is dropped and a new one
        // takes its options, title and printer settings from the report.
        delete composite_;
        composite_ = new TQRCompositeReport(this);
        composite_->Options = r->Options;
        composite_->OneSheet = true;
        composite_->ReportTitle = r->ReportTitle;
        composite_->PrinterSettings.Duplex = r->PrinterSettings.Duplex;
        composite_->PrinterSettings.OutputBin = r->PrinterSettings.OutputBin;
        composite_->PrinterSettings.FirstPage = r->PrinterSettings.FirstPage;
        composite_->PrinterSettings.LastPage = r->PrinterSettings.LastPage;
        composite_->PrinterSettings.PrinterIndex = r->PrinterSettings.PrinterIndex;
        // A report in columns cannot be combined on a sheet, so the user is warned and the layout
        // goes on with one column.
        if (r->Page.Columns > 1) {
            kwMessageWarning(
                QStringLiteral("К сожалению, невозможно указать несколько отчетов\rНа странице, если число колонок <>1. :("));
            r->Page.Columns = 1;
        }
        // The same report is entered once per copy: a count of 3 gives three entries. The count is
        // above 1 here, which is what makes runPasses choose the composite.
        for (int i = 0; i < CurrCount; ++i)
            composite_->Reports << QPointer<TQuickRep>(r);
        runPasses(action);
    } else {
        runPasses(action);
    }
    if (!self)
        return action;
    // Lets pending events run before the window may be released.
    QCoreApplication::processEvents();
    if (NeedFree) {
        // Deletion is left to the event loop, so the window or report, and an editor belonging to
        // it, still exist while this method and its callers return.
        if (QObject *container = MainWin())
            container->deleteLater();
    }
    return action;
}

// Prints or previews the report RepetitionCount times, at least once. With three passes and no
// pass handler the data is loaded and the closing handler called three times; with OnNewRepetition
// both happen once, and the handler prepares each pass.
void TRepoEdit::runPasses(int Action)
{
    QPointer<TRepoEdit> self(this);
    const int passes = std::max(1, RepetitionCount);
    const bool ownPasses = bool(OnNewRepetition);
    if (ownPasses)
        CheckData();
    // The guarded pointer is tested ahead of each pass, as a handler or the preview may have
    // deleted the editor.
    for (int pass = 1; pass <= passes && self; ++pass) {
        Repetition = pass;
        if (ownPasses)
            OnNewRepetition(this, pass);
        else
            CheckData();
        // A composite with more than one entry stands for several copies on a sheet and takes the
        // place of the single report.
        if (composite_ && composite_->Reports.size() > 1) {
            if (Action == 1)
                composite_->Print();
            else
                composite_->Preview();
        } else if (report_) {
            if (Action == 1)
                report_->Print();
            else
                report_->Preview();
        }
        if (!ownPasses)
            AFterREportProc();
    }
    // With a pass handler the work after the report runs once, after the last pass.
    if (ownPasses && self)
        AFterREportProc();
}

// Gives the value of a variable as text for the report's expressions. An entry of VarList has the
// form name=value; an object at the same index of VarObjects, if there is one, takes precedence
// over the text.
QString TRepoEdit::VariableValue(int Index) const
{
    const QString &line = VarList[Index];
    const int eq = line.indexOf(u'=');
    const QString text = eq >= 0 ? line.mid(eq + 1) : QString();
    // VarObjects may be shorter than VarList; the entries beyond its end have just their text.
    // That text is passed on unquoted, so "Sum=10+5" gives 10+5.
    const TVarListObject *object = Index < VarObjects.size() ? VarObjects[Index] : nullptr;
    if (!object)
        return text;
    const kw::Variant &v = object->Value;
    // Quotes inside are doubled, otherwise the first of them would end the string: it's becomes
    // 'it''s'.
    auto quoted = [](QString s) -> QString { return u'\'' + s.replace(u'\'', QLatin1String("''")) + u'\''; };
    // An empty or null value becomes an empty string, so the variable still has a value.
    if (v.isEmptyOrNull())
        return QStringLiteral("''");
    switch (v.type()) {
    case kw::VarType::Date: {
        // A date as the layouts always took it; a time of day keeps its time.
        const TDateTime d = v.toDateTime();
        // Three cases: a date without a time gives the date alone, a time without a date the time
        // alone, and both together give both.
        if (d.timePart().value() == 0)
            return quoted(kw::formatDateTime(u"dd/mm/yyyy", d));
        return quoted(d.datePart().value() == 0 ? kw::timeToStr(d) : kw::dateTimeToStr(d));
    }
    case kw::VarType::UString: {
        const QString s = v.toString();
        // Text that is already quoted is taken as it stands, so it does not get a second pair of
        // quotes.
        return IsQuotedStr(s) ? s : quoted(s);
    }
    // Numbers and booleans as the expressions write them, so they stay values of
    // their kind (a decimal point, whatever the program's separator).
    case kw::VarType::Boolean:
        return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case kw::VarType::Integer:
    case kw::VarType::Int64:
        return QString::number(v.toInt64());
    case kw::VarType::Double:
    case kw::VarType::Currency:
        // Uses the fewest digits that still read back as the same number, so 0.1 stays 0.1.
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return quoted(v.toString());
    }
}

// Has the data loaded by OnNeedData and then hands the variables to the report's expressions.
// Without a handler neither happens. An error is shown as a message and not passed on, so the
// caller continues.
void TRepoEdit::CheckData()
{
    if (!OnNeedData)
        return;
    try {
        {
            // The block closes the wait window as soon as the data is loaded, also when the
            // handler throws.
            TMyWait wait(QStringLiteral("Загрузка данных!"));
            OnNeedData(this);
        }
        // The handler may have deleted the report.
        if (!report_)
            return;
        // Fetched after the handler has run, because the handler is what may fill VarList.
        TQREvEnvironment *env = QRReportEnvironment(report_);
        for (int i = 0; i < VarList.size(); ++i) {
            const QString &line = VarList[i];
            const int eq = line.indexOf(u'=');
            // An entry without an equals sign is a name alone; its value then comes from its
            // object or is an empty text.
            const QString name = eq >= 0 ? line.left(eq) : line;
            if (name.isEmpty())
                continue;
            env->SetVariable(name, VariableValue(i));
        }
    } catch (const std::exception &e) {
        kwMessage(QStringLiteral("Ошибка: ") + errorText(e));
    }
}

// Calls the handler for the work after a report. Pending events are processed first, and an error
// is shown as a hint and goes no further, so it cannot break off the remaining passes.
void TRepoEdit::AFterREportProc()
{
    QCoreApplication::processEvents();
    if (!AfterReport)
        return;
    try {
        AfterReport(this);
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Ошибка при завершении процедуры печати"));
    }
}
