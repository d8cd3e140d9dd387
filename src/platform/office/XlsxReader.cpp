#include "platform/office/XlsxReader.h"

#include "platform/office/ExcelFormula.h"
#include "platform/rtl/DateTime.h"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include <zip.h>

namespace kw::office {

namespace {

using detail::cannotReadMessage;
using detail::tooBigMessage;

QString damagedPart(const QString &fileName, const QString &part, const QString &what)
{
    return cannotReadMessage(fileName, QStringLiteral("повреждена часть %1: %2").arg(part, what));
}

class ZipArchive
{
public:
    explicit ZipArchive(const QString &fileName) : fileName_(fileName)
    {
        int err = 0;
        zip_ = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!zip_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
            zip_error_fini(&ze);
            throw EExcelError(cannotReadMessage(fileName, QStringLiteral("архив повреждён (%1)").arg(reason)));
        }
    }
    ~ZipArchive()
    {
        if (zip_)
            zip_discard(zip_);
    }
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    zip_t *handle() const { return zip_; }
    const QString &fileName() const { return fileName_; }
    // Index of a part by name (letter case ignored, as part names are); -1 when absent.
    zip_int64_t locate(const QString &name) const
    {
        return zip_name_locate(zip_, name.toUtf8().constData(), ZIP_FL_NOCASE);
    }

private:
    zip_t *zip_ = nullptr;
    QString fileName_;
};

// One archive entry as a sequential device that inflates on demand and stops at the
// unpacked-size limit, or at the size the archive's directory gives the entry: an entry
// that inflates past its declared size is refused as soon as it does, not once inflated.
class ZipPartDevice : public QIODevice
{
public:
    enum class Failure { None, TooBig, Read, BeyondDeclared };

    ZipPartDevice(zip_t *zip, zip_int64_t index, qint64 limit, qint64 declared = -1)
        : limit_(limit), declared_(declared)
    {
        file_ = zip_fopen_index(zip, zip_uint64_t(index), 0);
        if (!file_) {
            failure_ = Failure::Read;
            error_ = QString::fromUtf8(zip_error_strerror(zip_get_error(zip)));
        }
        open(QIODevice::ReadOnly);
    }
    ~ZipPartDevice() override
    {
        if (file_)
            zip_fclose(file_);
    }
    bool isSequential() const override { return true; }
    Failure failure() const { return failure_; }
    const QString &error() const { return error_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (failure_ != Failure::None)
            return -1;
        if (done_ || maxSize <= 0)
            return 0;
        const zip_int64_t n = zip_fread(file_, data, zip_uint64_t(maxSize));
        if (n < 0) {
            failure_ = Failure::Read;
            error_ = QString::fromUtf8(zip_file_strerror(file_));
            return -1;
        }
        if (n == 0) {
            done_ = true;
            return 0;
        }
        total_ += n;
        if (declared_ >= 0 && total_ > declared_) {
            failure_ = Failure::BeyondDeclared;
            return -1;
        }
        if (total_ > limit_) {
            failure_ = Failure::TooBig;
            return -1;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    zip_file_t *file_ = nullptr;
    qint64 limit_;
    qint64 declared_;
    qint64 total_ = 0;
    bool done_ = false;
    Failure failure_ = Failure::None;
    QString error_;
};

// Pull parser over one part; every problem ends in an EExcelError naming the part.
class PartParser
{
public:
    PartParser(const ZipArchive &zip, zip_int64_t index, const QString &partName)
        : zip_(zip), part_(partName)
    {
        zip_stat_t st;
        zip_stat_init(&st);
        qint64 declared = -1;
        if (zip_stat_index(zip.handle(), zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            if (qint64(st.size) > ExcelLimits().MaxPartSize)
                throw EExcelError(tooBigMessage(zip.fileName()));
            declared = qint64(st.size);
        }
        device_ = std::make_unique<ZipPartDevice>(zip.handle(), index, ExcelLimits().MaxPartSize, declared);
        if (device_->failure() != ZipPartDevice::Failure::None)
            fail();
        xml.setDevice(device_.get());
    }

    // The next token; false at the end of the document.
    bool next()
    {
        const QXmlStreamReader::TokenType t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (++depth_ > kMaxDepth)
                damaged(QStringLiteral("слишком глубокая вложенность элементов (строка %1)").arg(xml.lineNumber()));
        } else if (t == QXmlStreamReader::EndElement) {
            --depth_;
        } else if (t == QXmlStreamReader::DTD) {
            throw EExcelError(damagedPart(zip_.fileName(), part_, QStringLiteral("объявления DTD не допускаются")));
        } else if (t == QXmlStreamReader::Invalid) {
            fail();
        }
        return t != QXmlStreamReader::EndDocument;
    }
    bool isStart(QStringView name) const { return xml.isStartElement() && xml.name() == name; }
    bool isEnd(QStringView name) const { return xml.isEndElement() && xml.name() == name; }
    QString text()
    {
        QString s = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        --depth_;
        check();
        return s;
    }
    void skip()
    {
        xml.skipCurrentElement();
        --depth_;
        check();
    }
    void check()
    {
        if (xml.hasError())
            fail();
    }
    [[noreturn]] void fail()
    {
        if (device_->failure() == ZipPartDevice::Failure::TooBig)
            throw EExcelError(tooBigMessage(zip_.fileName()));
        if (device_->failure() == ZipPartDevice::Failure::BeyondDeclared)
            throw EExcelError(damagedPart(zip_.fileName(), part_,
                                          QStringLiteral("распакованные данные больше размера, указанного в архиве")));
        if (device_->failure() == ZipPartDevice::Failure::Read)
            throw EExcelError(damagedPart(zip_.fileName(), part_, device_->error()));
        throw EExcelError(damagedPart(zip_.fileName(), part_,
                                      QStringLiteral("%1 (строка %2)").arg(xml.errorString()).arg(xml.lineNumber())));
    }
    [[noreturn]] void damaged(const QString &what)
    {
        throw EExcelError(damagedPart(zip_.fileName(), part_, what));
    }
    const QString &part() const { return part_; }

    QXmlStreamReader xml;

private:
    // Parts of a workbook nest a few levels; a file nesting deeper is damaged.
    static constexpr int kMaxDepth = 256;
    const ZipArchive &zip_;
    QString part_;
    std::unique_ptr<ZipPartDevice> device_;
    int depth_ = 0;
};

// "_xHHHH_" stands for a character that XML cannot carry.
QString decodeEscapes(const QString &s)
{
    if (!s.contains(u"_x"))
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const uint code = QStringView(s).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

QString attribute(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.attributes().value(name).toString();
}

// The relationship id attribute ("r:id"), whatever its prefix.
QString relationshipId(const QXmlStreamReader &xml)
{
    for (const QXmlStreamAttribute &a : xml.attributes())
        if (a.name() == u"id" && a.namespaceUri().endsWith(u"relationships"))
            return a.value().toString();
    return QString();
}

// A number as the file writes it ("12.5", "1E-3"); false when the text is not one.
bool parseNumber(QStringView text, double &value)
{
    const QStringView t = text.trimmed();
    char buf[64];
    if (t.isEmpty() || t.size() >= qsizetype(sizeof buf))
        return false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c > 0x7F)
            return false;
        buf[i] = char(c);
    }
    const char *end = buf + t.size();
    const auto r = std::from_chars(buf[0] == '+' ? buf + 1 : buf, end, value);
    return r.ec == std::errc() && r.ptr == end;
}

// A shared-string number; false when the text is not a non-negative integer.
bool parseIndex(QStringView text, quint32 &value)
{
    const QStringView t = text.trimmed();
    if (t.isEmpty() || t.size() > 10)
        return false;
    quint64 v = 0;
    for (QChar c : t) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    value = quint32(v);
    return true;
}

bool isTrue(QStringView v)
{
    return v == u"1" || v.compare(u"true", Qt::CaseInsensitive) == 0;
}

QString folderOf(const QString &part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// A relationship target resolved against the folder of its source part.
QString resolvePart(const QString &sourceFolder, const QString &target)
{
    QString t = QUrl::fromPercentEncoding(target.toUtf8());
    t.replace(u'\\', u'/');
    const QString joined = t.startsWith(u'/') ? t.mid(1) : sourceFolder + t;
    QStringList out;
    for (const QString &seg : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (seg == u".")
            continue;
        if (seg == u"..") {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << seg;
    }
    return out.join(u'/');
}

struct Relationship
{
    QString id, type, target;
    bool external = false;  // a target outside the package (hyperlinks), kept as written
};

std::vector<Relationship> readRelationships(const ZipArchive &zip, const QString &relsPart, const QString &folder)
{
    std::vector<Relationship> rels;
    const zip_int64_t index = zip.locate(relsPart);
    if (index < 0)
        return rels;
    PartParser p(zip, index, relsPart);
    while (p.next()) {
        if (!p.isStart(u"Relationship"))
            continue;
        Relationship r;
        r.id = attribute(p.xml, QLatin1StringView("Id"));
        r.type = attribute(p.xml, QLatin1StringView("Type"));
        r.external = attribute(p.xml, QLatin1StringView("TargetMode")).compare(u"External", Qt::CaseInsensitive) == 0;
        const QString target = attribute(p.xml, QLatin1StringView("Target"));
        r.target = r.external ? target : resolvePart(folder, target);
        rels.push_back(r);
    }
    return rels;
}

QString relsPartOf(const QString &part)
{
    return folderOf(part) + QStringLiteral("_rels/") + part.mid(folderOf(part).size()) + QStringLiteral(".rels");
}

int intAttribute(const QXmlStreamReader &xml, QLatin1StringView name, int fallback)
{
    bool ok = false;
    const int v = xml.attributes().value(name).toInt(&ok);
    return ok ? v : fallback;
}

double doubleAttribute(const QXmlStreamReader &xml, QLatin1StringView name, double fallback)
{
    double v = 0;
    return parseNumber(xml.attributes().value(name), v) ? v : fallback;
}

// A Boolean attribute; `fallback` when it is missing.
bool flagAttribute(const QXmlStreamReader &xml, QLatin1StringView name, bool fallback)
{
    const QStringView v = xml.attributes().value(name);
    return v.isEmpty() ? fallback : isTrue(v);
}

// The colours of the document theme, by the numbers styles use (light 1 and dark 1
// first, as they are swapped there).
using ThemeColors = std::array<quint32, 12>;

ThemeColors defaultThemeColors()
{
    return {0xFFFFFF, 0x000000, 0xEEECE1, 0x1F497D, 0x4F81BD, 0xC0504D,
            0x9BBB59, 0x8064A2, 0x4BACC6, 0xF79646, 0x0000FF, 0x800080};
}

quint32 tinted(quint32 rgb, double tint)
{
    if (tint == 0)
        return rgb;
    QColor c = QColor::fromRgb(QRgb(rgb));
    float h = 0, s = 0, l = 0, a = 0;
    c.getHslF(&h, &s, &l, &a);
    l = tint < 0 ? float(l * (1 + tint)) : float(l * (1 - tint) + tint);
    c.setHslF(h, s, std::clamp(l, 0.0f, 1.0f), a);
    return quint32(c.rgb()) & 0xFFFFFFu;
}

ExcelColor readColor(const QXmlStreamReader &xml, const ThemeColors &theme)
{
    const QXmlStreamAttributes a = xml.attributes();
    if (isTrue(a.value(QLatin1StringView("auto"))))
        return ExcelColor();
    const QStringView rgb = a.value(QLatin1StringView("rgb"));
    if (!rgb.isEmpty()) {
        bool ok = false;
        const quint32 v = rgb.toUInt(&ok, 16);
        return ok ? ExcelColor::rgb(v) : ExcelColor();
    }
    bool ok = false;
    const int indexed = a.value(QLatin1StringView("indexed")).toInt(&ok);
    if (ok && indexed >= 0)
        return ExcelColor::indexed(indexed);
    const int t = a.value(QLatin1StringView("theme")).toInt(&ok);
    if (ok && t >= 0 && t < int(theme.size())) {
        double tint = 0;
        parseNumber(a.value(QLatin1StringView("tint")), tint);
        return ExcelColor::rgb(tinted(theme[size_t(t)], std::clamp(tint, -1.0, 1.0)));
    }
    return ExcelColor();
}

int indexOfName(const char *const *names, int count, QStringView name)
{
    for (int i = 0; i < count; ++i)
        if (name == QLatin1StringView(names[i]))
            return i;
    return 0;
}

quint8 patternNumber(QStringView name)
{
    static const char *const names[] = {"none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal",
                                        "darkVertical", "darkDown", "darkUp", "darkGrid", "darkTrellis",
                                        "lightHorizontal", "lightVertical", "lightDown", "lightUp", "lightGrid",
                                        "lightTrellis", "gray125", "gray0625"};
    return quint8(indexOfName(names, int(std::size(names)), name));
}

quint8 borderNumber(QStringView name)
{
    static const char *const names[] = {"none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair",
                                        "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot",
                                        "mediumDashDotDot", "slantDashDot"};
    return quint8(indexOfName(names, int(std::size(names)), name));
}

quint8 horizontalNumber(QStringView name)
{
    static const char *const names[] = {"general", "left", "center", "right", "fill", "justify", "centerContinuous",
                                        "distributed"};
    return quint8(indexOfName(names, int(std::size(names)), name));
}

quint8 verticalNumber(QStringView name)
{
    static const char *const names[] = {"bottom", "top", "center", "justify", "distributed"};
    return quint8(indexOfName(names, int(std::size(names)), name));
}

quint8 underlineNumber(QStringView name)
{
    if (name.isEmpty() || name == u"single")
        return 1;
    static const char *const names[] = {"none", "single", "double", "singleAccounting", "doubleAccounting"};
    return quint8(indexOfName(names, int(std::size(names)), name));
}

class XlsxWorkbook final : public ExcelWorkbook
{
public:
    explicit XlsxWorkbook(const QString &fileName) : ExcelWorkbook(fileName), zip_(fileName)
    {
        QString workbookPart;
        for (const Relationship &r : readRelationships(zip_, QStringLiteral("_rels/.rels"), QString()))
            if (!r.external && r.type.endsWith(u"/officeDocument")) {
                workbookPart = r.target;
                break;
            }
        if (workbookPart.isEmpty())
            workbookPart = QStringLiteral("xl/workbook.xml");
        const zip_int64_t index = zip_.locate(workbookPart);
        if (index < 0)
            throw EExcelError(cannotReadMessage(fileName, QStringLiteral("в архиве нет книги Excel")));
        readWorkbook(index, workbookPart);
        for (const Relationship &r : readRelationships(zip_, relsPartOf(workbookPart), folderOf(workbookPart))) {
            if (r.external)
                continue;
            relTargets_.insert(r.id, r.target);
            relTypes_.insert(r.id, r.type);
            if (r.type.endsWith(u"/styles"))
                stylesPart_ = r.target;
            else if (r.type.endsWith(u"/sharedStrings"))
                sharedStringsPart_ = r.target;
            else if (r.type.endsWith(u"/theme"))
                themePart_ = r.target;
        }
        if (activeTab_ < 0 || activeTab_ >= int(sheets_.size()))
            activeTab_ = 0;
    }

    QStringList sheetNames() const override
    {
        QStringList names;
        for (const SheetEntry &s : sheets_)
            names << s.name;
        return names;
    }

    int activeSheet() const override { return activeTab_; }
    ExcelDateSystem dateSystem() const override { return system_; }
    std::vector<ExcelDefinedName> definedNames() const override { return names_; }

    std::shared_ptr<ExcelStyles> styles() override
    {
        loadStyles();
        return styles_;
    }

    ExcelSheet readSheet(int index, const ExcelProgress &progress, ExcelSheetContent content) override
    {
        if (index < 0 || index >= int(sheets_.size()))
            throw EExcelError(cannotReadMessage(fileName(), QStringLiteral("нет листа с номером %1").arg(index + 1)));
        loadStyles();
        loadSharedStrings();
        const SheetEntry &entry = sheets_[size_t(index)];
        const bool everything = content == ExcelSheetContent::Everything;
        detail::SheetBuilder builder(fileName(), entry.name, system_, shared_, styles_);
        if (everything)
            builder.layout().visibility = entry.visibility;
        const QString part = relTargets_.value(entry.relId);
        const bool worksheet = relTypes_.value(entry.relId).endsWith(u"/worksheet");
        if (part.isEmpty() || !worksheet)
            return builder.finish();  // a chart sheet or a sheet without cells
        const zip_int64_t zi = zip_.locate(part);
        if (zi < 0)
            throw EExcelError(cannotReadMessage(fileName(), QStringLiteral("в архиве нет части %1").arg(part)));
        std::vector<Relationship> rels;
        if (everything)
            rels = readRelationships(zip_, relsPartOf(part), folderOf(part));
        {
            PartParser p(zip_, zi, part);
            readWorksheet(p, builder, progress, everything, rels);
        }
        if (everything)
            for (const Relationship &r : rels)
                if (!r.external && r.type.endsWith(u"/comments"))
                    readComments(r.target, builder);
        return builder.finish();
    }

private:
    struct SheetEntry
    {
        QString name, relId;
        quint8 visibility = 0;
    };

    void readWorkbook(zip_int64_t index, const QString &part)
    {
        PartParser p(zip_, index, part);
        bool viewSeen = false;
        while (p.next()) {
            if (!p.xml.isStartElement())
                continue;
            const QStringView name = p.xml.name();
            if (name == u"workbookPr") {
                if (isTrue(p.xml.attributes().value(QLatin1StringView("date1904"))))
                    system_ = ExcelDateSystem::Date1904;
            } else if (name == u"workbookView" && !viewSeen) {
                viewSeen = true;
                activeTab_ = intAttribute(p.xml, QLatin1StringView("activeTab"), 0);
            } else if (name == u"sheet") {
                SheetEntry e{attribute(p.xml, QLatin1StringView("name")), relationshipId(p.xml)};
                const QStringView state = p.xml.attributes().value(QLatin1StringView("state"));
                e.visibility = state == u"hidden" ? 1 : state == u"veryHidden" ? 2 : 0;
                sheets_.push_back(e);
            } else if (name == u"definedName") {
                ExcelDefinedName n;
                n.name = attribute(p.xml, QLatin1StringView("name"));
                n.scope = intAttribute(p.xml, QLatin1StringView("localSheetId"), -1);
                n.hidden = flagAttribute(p.xml, QLatin1StringView("hidden"), false);
                n.formula = p.text();
                if (!n.name.isEmpty())
                    names_.push_back(n);
            }
        }
    }

    ThemeColors loadTheme()
    {
        ThemeColors colors = defaultThemeColors();
        const zip_int64_t index = themePart_.isEmpty() ? -1 : zip_.locate(themePart_);
        if (index < 0)
            return colors;
        // The scheme's order: dk1, lt1, dk2, lt2, accent1-6, hlink, folHlink.
        static const char *const order[] = {"dk1", "lt1", "dk2", "lt2", "accent1", "accent2",
                                            "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"};
        static const int slot[] = {1, 0, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11};
        PartParser p(zip_, index, themePart_);
        bool inScheme = false;
        int current = -1;
        while (p.next()) {
            if (p.isEnd(u"clrScheme"))
                break;
            if (!p.xml.isStartElement())
                continue;
            const QStringView name = p.xml.name();
            if (name == u"clrScheme") {
                inScheme = true;
            } else if (inScheme && (name == u"srgbClr" || name == u"sysClr") && current >= 0) {
                const QStringView v = p.xml.attributes().value(
                    name == u"srgbClr" ? QLatin1StringView("val") : QLatin1StringView("lastClr"));
                bool ok = false;
                const quint32 rgb = v.toUInt(&ok, 16);
                if (ok)
                    colors[size_t(slot[current])] = rgb & 0xFFFFFFu;
                current = -1;
            } else if (inScheme) {
                current = -1;
                for (int i = 0; i < 12; ++i)
                    if (name == QLatin1StringView(order[i]))
                        current = i;
            }
        }
        return colors;
    }

    void loadStyles()
    {
        if (styles_)
            return;
        auto styles = std::make_shared<ExcelStyles>();
        const zip_int64_t index = stylesPart_.isEmpty() ? -1 : zip_.locate(stylesPart_);
        if (index >= 0) {
            const ThemeColors theme = loadTheme();
            QHash<int, QString> custom;
            std::vector<ExcelFont> fonts;
            std::vector<ExcelFill> fills;
            std::vector<ExcelBorders> borders;
            std::vector<ExcelCellStyle> cells;
            std::vector<quint32> palette;
            enum class In { None, Fonts, Fills, Borders, CellXfs };
            In in = In::None;
            ExcelBorderLine *side = nullptr;
            PartParser p(zip_, index, stylesPart_);
            while (p.next()) {
                if (p.xml.isEndElement()) {
                    const QStringView name = p.xml.name();
                    if (name == u"fonts" || name == u"fills" || name == u"borders" || name == u"cellXfs")
                        in = In::None;
                    else if (name == u"left" || name == u"right" || name == u"top" || name == u"bottom" ||
                             name == u"diagonal" || name == u"start" || name == u"end")
                        side = nullptr;
                    continue;
                }
                if (!p.xml.isStartElement())
                    continue;
                const QStringView name = p.xml.name();
                if (name == u"numFmt") {
                    bool ok = false;
                    const int id = p.xml.attributes().value(QLatin1StringView("numFmtId")).toInt(&ok);
                    if (ok)
                        custom.insert(id, attribute(p.xml, QLatin1StringView("formatCode")));
                } else if (name == u"fonts") {
                    in = In::Fonts;
                } else if (name == u"fills") {
                    in = In::Fills;
                } else if (name == u"borders") {
                    in = In::Borders;
                } else if (name == u"cellXfs") {
                    in = In::CellXfs;
                } else if (name == u"cellStyleXfs" || name == u"dxfs" || name == u"extLst" || name == u"tableStyles") {
                    p.skip();
                } else if (name == u"rgbColor") {
                    bool ok = false;
                    const quint32 v = p.xml.attributes().value(QLatin1StringView("rgb")).toUInt(&ok, 16);
                    palette.push_back(ok ? v & 0xFFFFFFu : 0);
                } else if (in == In::Fonts) {
                    readFontPart(p, name, fonts, theme);
                } else if (in == In::Fills) {
                    if (name == u"fill") {
                        fills.emplace_back();
                    } else if (!fills.empty() && name == u"patternFill") {
                        fills.back().pattern = patternNumber(p.xml.attributes().value(QLatin1StringView("patternType")));
                    } else if (!fills.empty() && name == u"fgColor") {
                        fills.back().foreground = readColor(p.xml, theme);
                    } else if (!fills.empty() && name == u"bgColor") {
                        fills.back().background = readColor(p.xml, theme);
                    } else if (name == u"gradientFill") {
                        p.skip();
                    }
                } else if (in == In::Borders) {
                    if (name == u"border") {
                        borders.emplace_back();
                        borders.back().diagonalUp = flagAttribute(p.xml, QLatin1StringView("diagonalUp"), false);
                        borders.back().diagonalDown = flagAttribute(p.xml, QLatin1StringView("diagonalDown"), false);
                    } else if (!borders.empty() && name == u"color") {
                        if (side)
                            side->color = readColor(p.xml, theme);
                    } else if (!borders.empty()) {
                        ExcelBorders &b = borders.back();
                        side = name == u"left" || name == u"start"  ? &b.left
                               : name == u"right" || name == u"end" ? &b.right
                               : name == u"top"                     ? &b.top
                               : name == u"bottom"                  ? &b.bottom
                               : name == u"diagonal"                ? &b.diagonal
                                                                    : nullptr;
                        if (side)
                            side->style = borderNumber(p.xml.attributes().value(QLatin1StringView("style")));
                    }
                } else if (in == In::CellXfs) {
                    if (name == u"xf") {
                        ExcelCellStyle st;
                        st.numberFormatId = intAttribute(p.xml, QLatin1StringView("numFmtId"), 0);
                        QString code = custom.value(st.numberFormatId);
                        if (code.isEmpty())
                            code = ExcelNumberFormat::builtInCode(st.numberFormatId);
                        if (code.compare(u"General", Qt::CaseInsensitive) != 0)
                            st.numberFormat = code;
                        st.font = intAttribute(p.xml, QLatin1StringView("fontId"), 0);
                        const int fill = intAttribute(p.xml, QLatin1StringView("fillId"), 0);
                        const int border = intAttribute(p.xml, QLatin1StringView("borderId"), 0);
                        if (fill >= 0 && size_t(fill) < fills.size())
                            st.fill = fills[size_t(fill)];
                        if (border >= 0 && size_t(border) < borders.size())
                            st.borders = borders[size_t(border)];
                        cells.push_back(st);
                    } else if (!cells.empty() && name == u"alignment") {
                        ExcelAlignment &a = cells.back().alignment;
                        a.horizontal = horizontalNumber(p.xml.attributes().value(QLatin1StringView("horizontal")));
                        a.vertical = verticalNumber(p.xml.attributes().value(QLatin1StringView("vertical")));
                        a.wrap = flagAttribute(p.xml, QLatin1StringView("wrapText"), false);
                        a.shrink = flagAttribute(p.xml, QLatin1StringView("shrinkToFit"), false);
                        a.rotation = qint16(std::clamp(intAttribute(p.xml, QLatin1StringView("textRotation"), 0), 0, 255));
                        a.indent = quint8(std::clamp(intAttribute(p.xml, QLatin1StringView("indent"), 0), 0, 250));
                    } else if (!cells.empty() && name == u"protection") {
                        cells.back().locked = flagAttribute(p.xml, QLatin1StringView("locked"), true);
                        cells.back().hidden = flagAttribute(p.xml, QLatin1StringView("hidden"), false);
                    }
                }
            }
            if (!fonts.empty()) {
                styles->clearFonts();
                for (const ExcelFont &f : fonts)
                    styles->appendFont(f);
            }
            if (!cells.empty()) {
                styles->clearStyles();
                for (ExcelCellStyle &st : cells) {
                    if (st.font < 0 || st.font >= styles->fontCount())
                        st.font = 0;
                    styles->appendStyle(st);
                }
            }
            // A palette of its own: the entries after the eight fixed colours.
            for (size_t i = 8; i < palette.size() && i < 64; ++i)
                styles->setPaletteColor(int(i) - 7, palette[i]);
        }
        styles_ = std::move(styles);
    }

    static void readFontPart(PartParser &p, QStringView name, std::vector<ExcelFont> &fonts, const ThemeColors &theme)
    {
        if (name == u"font") {
            fonts.emplace_back();
            fonts.back().name.clear();
            return;
        }
        if (fonts.empty())
            return;
        ExcelFont &f = fonts.back();
        const QXmlStreamAttributes a = p.xml.attributes();
        const QStringView val = a.value(QLatin1StringView("val"));
        const bool on = val.isEmpty() || isTrue(val);
        if (name == u"b")
            f.bold = on;
        else if (name == u"i")
            f.italic = on;
        else if (name == u"strike")
            f.strike = on;
        else if (name == u"u")
            f.underline = underlineNumber(val);
        else if (name == u"vertAlign")
            f.script = val == u"superscript" ? 1 : val == u"subscript" ? 2 : 0;
        else if (name == u"sz")
            parseNumber(val, f.size);
        else if (name == u"color")
            f.color = readColor(p.xml, theme);
        else if (name == u"name" || name == u"rFont")
            f.name = val.toString();
        else if (name == u"family")
            f.family = quint8(std::clamp(val.toInt(), 0, 255));
        else if (name == u"charset")
            f.charset = qint16(std::clamp(val.toInt(), 0, 255));
    }

    void loadSharedStrings()
    {
        if (shared_)
            return;
        auto strings = std::make_shared<std::vector<QString>>();
        const zip_int64_t index = sharedStringsPart_.isEmpty() ? -1 : zip_.locate(sharedStringsPart_);
        if (index >= 0) {
            PartParser p(zip_, index, sharedStringsPart_);
            const qint64 limit = ExcelLimits().MaxSharedStrings;
            QString current;
            bool inItem = false;
            while (p.next()) {
                if (p.xml.isStartElement()) {
                    const QStringView name = p.xml.name();
                    if (name == u"si") {
                        current.clear();
                        inItem = true;
                    } else if (name == u"rPh" || name == u"phoneticPr") {
                        p.skip();
                    } else if (name == u"t" && inItem) {
                        current += p.text();
                    }
                } else if (p.isEnd(u"si")) {
                    if (qint64(strings->size()) >= limit)
                        throw EExcelError(tooBigMessage(fileName()));
                    strings->push_back(decodeEscapes(current));
                    inItem = false;
                }
            }
        }
        shared_ = std::move(strings);
    }

    // Text of an inline string (<is>), phonetic runs left out.
    QString inlineText(PartParser &p)
    {
        QString s;
        while (p.next()) {
            if (p.isEnd(u"is"))
                break;
            if (p.isStart(u"rPh"))
                p.skip();
            else if (p.isStart(u"t"))
                s += p.text();
        }
        return decodeEscapes(s);
    }

    // Merged ranges, comments and links count against the cell limit.
    void countExtra(detail::SheetBuilder &builder)
    {
        if (builder.cellCount() + ++extras_ > ExcelLimits().MaxCells)
            throw EExcelError(tooBigMessage(fileName()));
    }

    void readWorksheet(PartParser &p, detail::SheetBuilder &builder, const ExcelProgress &progress, bool everything,
                       const std::vector<Relationship> &rels)
    {
        extras_ = 0;
        ExcelSheetLayout &l = builder.layout();
        bool viewSeen = false, inView = false;
        std::set<int> *breaks = nullptr;
        while (p.next()) {
            if (p.xml.isEndElement()) {
                const QStringView name = p.xml.name();
                if (name == u"sheetView")
                    inView = false;
                else if (name == u"rowBreaks" || name == u"colBreaks")
                    breaks = nullptr;
                continue;
            }
            if (!p.xml.isStartElement())
                continue;
            const QStringView name = p.xml.name();
            if (name == u"sheetData") {
                readCells(p, builder, progress, everything);
                if (!everything)
                    return;
                continue;
            }
            if (!everything)
                continue;
            if (name == u"sheetPr") {
                l.codeName = attribute(p.xml, QLatin1StringView("codeName"));
            } else if (name == u"pageSetUpPr") {
                l.page.fitToPage = flagAttribute(p.xml, QLatin1StringView("fitToPage"), false);
            } else if (name == u"sheetView") {
                inView = !viewSeen;
                if (viewSeen)
                    continue;
                viewSeen = true;
                l.view.zoom = std::clamp(intAttribute(p.xml, QLatin1StringView("zoomScale"), 100), 10, 400);
                l.view.showGridLines = flagAttribute(p.xml, QLatin1StringView("showGridLines"), true);
                l.view.showHeaders = flagAttribute(p.xml, QLatin1StringView("showRowColHeaders"), true);
                l.view.showZeros = flagAttribute(p.xml, QLatin1StringView("showZeros"), true);
                l.view.rightToLeft = flagAttribute(p.xml, QLatin1StringView("rightToLeft"), false);
            } else if (name == u"pane" && inView) {
                const QStringView state = p.xml.attributes().value(QLatin1StringView("state"));
                const double x = doubleAttribute(p.xml, QLatin1StringView("xSplit"), 0);
                const double y = doubleAttribute(p.xml, QLatin1StringView("ySplit"), 0);
                if (state == u"frozen" || state == u"frozenSplit") {
                    l.view.frozenColumns = int(std::clamp(x, 0.0, double(detail::kSheetMaxColumns)));
                    l.view.frozenRows = int(std::clamp(y, 0.0, double(detail::kSheetMaxRows)));
                } else {
                    l.view.splitX = int(std::clamp(x, 0.0, 1e7));
                    l.view.splitY = int(std::clamp(y, 0.0, 1e7));
                }
            } else if (name == u"sheetFormatPr") {
                l.defaultRowHeight = std::clamp(doubleAttribute(p.xml, QLatin1StringView("defaultRowHeight"), 15), 0.0, 409.0);
                const double base = doubleAttribute(p.xml, QLatin1StringView("baseColWidth"), -1);
                const double width = doubleAttribute(p.xml, QLatin1StringView("defaultColWidth"), base >= 0 ? base + 0.71 : 8.43);
                l.defaultColumnWidth = std::clamp(width, 0.0, 255.0);
            } else if (name == u"col") {
                const int first = std::clamp(intAttribute(p.xml, QLatin1StringView("min"), 0), 0, detail::kSheetMaxColumns);
                const int last = std::clamp(intAttribute(p.xml, QLatin1StringView("max"), first), first, detail::kSheetMaxColumns);
                ExcelColumnInfo info;
                info.width = std::clamp(doubleAttribute(p.xml, QLatin1StringView("width"), -1), -1.0, 255.0);
                info.hidden = flagAttribute(p.xml, QLatin1StringView("hidden"), false);
                info.style = intAttribute(p.xml, QLatin1StringView("style"), -1);
                if (info.style == 0)
                    info.style = -1;
                info.outlineLevel = quint8(std::clamp(intAttribute(p.xml, QLatin1StringView("outlineLevel"), 0), 0, 7));
                info.collapsed = flagAttribute(p.xml, QLatin1StringView("collapsed"), false);
                if (first >= 1 && !info.isDefault())
                    for (int c = first; c <= last; ++c)
                        l.columns[c] = info;
            } else if (name == u"mergeCell") {
                ExcelRange r;
                if (detail::parseRangeReference(p.xml.attributes().value(QLatin1StringView("ref")), r)) {
                    countExtra(builder);
                    l.merges.push_back(r);
                }
            } else if (name == u"hyperlink") {
                ExcelHyperlink h;
                if (!detail::parseRangeReference(p.xml.attributes().value(QLatin1StringView("ref")), h.range))
                    continue;
                const QString id = relationshipId(p.xml);
                for (const Relationship &r : rels)
                    if (r.id == id)
                        h.target = r.target;
                h.location = attribute(p.xml, QLatin1StringView("location"));
                h.display = attribute(p.xml, QLatin1StringView("display"));
                h.tooltip = attribute(p.xml, QLatin1StringView("tooltip"));
                if (!h.target.isEmpty() || !h.location.isEmpty()) {
                    countExtra(builder);
                    l.hyperlinks.push_back(h);
                }
            } else if (name == u"printOptions") {
                l.page.printGridLines = flagAttribute(p.xml, QLatin1StringView("gridLines"), false);
                l.page.printHeadings = flagAttribute(p.xml, QLatin1StringView("headings"), false);
                l.page.centerHorizontally = flagAttribute(p.xml, QLatin1StringView("horizontalCentered"), false);
                l.page.centerVertically = flagAttribute(p.xml, QLatin1StringView("verticalCentered"), false);
            } else if (name == u"pageMargins") {
                auto margin = [&](const char *n) {
                    return std::clamp(doubleAttribute(p.xml, QLatin1StringView(n), -1), -1.0, 49.0);
                };
                l.page.marginLeft = margin("left");
                l.page.marginRight = margin("right");
                l.page.marginTop = margin("top");
                l.page.marginBottom = margin("bottom");
                l.page.marginHeader = margin("header");
                l.page.marginFooter = margin("footer");
            } else if (name == u"pageSetup") {
                const QStringView o = p.xml.attributes().value(QLatin1StringView("orientation"));
                l.page.orientation = o == u"portrait" ? 1 : o == u"landscape" ? 2 : 0;
                l.page.paperSize = std::clamp(intAttribute(p.xml, QLatin1StringView("paperSize"), 0), 0, 255);
                l.page.scale = std::clamp(intAttribute(p.xml, QLatin1StringView("scale"), 100), 10, 400);
                l.page.fitWidth = std::clamp(intAttribute(p.xml, QLatin1StringView("fitToWidth"), 1), 0, 32767);
                l.page.fitHeight = std::clamp(intAttribute(p.xml, QLatin1StringView("fitToHeight"), 1), 0, 32767);
            } else if (name == u"oddHeader") {
                l.page.header = p.text();
            } else if (name == u"oddFooter") {
                l.page.footer = p.text();
            } else if (name == u"rowBreaks") {
                breaks = &l.rowBreaks;
            } else if (name == u"colBreaks") {
                breaks = &l.columnBreaks;
            } else if (name == u"brk" && breaks) {
                const int id = intAttribute(p.xml, QLatin1StringView("id"), 0);
                const int limit = breaks == &l.rowBreaks ? detail::kSheetMaxRows : detail::kSheetMaxColumns;
                if (id >= 1 && id < limit) {
                    countExtra(builder);
                    breaks->insert(id);
                }
            } else if (name == u"autoFilter") {
                ExcelRange r;
                if (detail::parseRangeReference(p.xml.attributes().value(QLatin1StringView("ref")), r))
                    l.autoFilter = r;
                p.skip();
            } else if (name == u"conditionalFormatting" || name == u"dataValidations" || name == u"extLst" ||
                       name == u"sheetProtection" || name == u"protectedRanges" || name == u"scenarios" ||
                       name == u"sortState" || name == u"customSheetViews" || name == u"selection") {
                p.skip();
            }
        }
    }

    void readComments(const QString &part, detail::SheetBuilder &builder)
    {
        const zip_int64_t index = zip_.locate(part);
        if (index < 0)
            return;
        PartParser p(zip_, index, part);
        QStringList authors;
        ExcelSheetLayout &l = builder.layout();
        int row = 0, column = 0, author = -1;
        while (p.next()) {
            if (!p.xml.isStartElement())
                continue;
            const QStringView name = p.xml.name();
            if (name == u"author") {
                authors << p.text();
            } else if (name == u"comment") {
                row = column = 0;
                detail::parseCellReference(p.xml.attributes().value(QLatin1StringView("ref")), row, column);
                author = intAttribute(p.xml, QLatin1StringView("authorId"), -1);
            } else if (name == u"text" && row > 0) {
                countExtra(builder);
                ExcelComment c;
                c.text = decodeEscapes(p.text());
                c.author = authors.value(author);
                l.comments[{row, column}] = c;
                row = 0;
            }
        }
    }

    void readCells(PartParser &p, detail::SheetBuilder &builder, const ExcelProgress &progress, bool everything)
    {
        const size_t sharedCount = shared_->size();
        int row = 0, column = 0;
        int rowsSinceProgress = 0;
        QString value, inlineString, formula;
        struct SharedFormula
        {
            int row, column;
            QString text;
        };
        QHash<int, SharedFormula> sharedFormulas;
        ExcelSheetLayout &l = builder.layout();
        while (p.next()) {
            if (p.xml.isEndElement()) {
                if (p.xml.name() == u"sheetData")
                    break;
                continue;
            }
            if (!p.xml.isStartElement())
                continue;
            const QStringView name = p.xml.name();
            if (name == u"row") {
                const QStringView r = p.xml.attributes().value(QLatin1StringView("r"));
                if (r.isEmpty()) {
                    ++row;
                } else {
                    bool ok = false;
                    const int n = r.toInt(&ok);
                    if (!ok || n < 1 || n > 1048576)
                        p.damaged(QStringLiteral("строка с номером %1 за пределами листа").arg(r.toString()));
                    row = n;
                }
                column = 0;
                if (everything)
                    readRowInfo(p, row, l);
                if (progress && ++rowsSinceProgress >= 1000) {
                    rowsSinceProgress = 0;
                    if (!progress())
                        throw EExcelReadCancelled();
                }
                continue;
            }
            if (name != u"c") {
                p.skip();
                continue;
            }
            const QXmlStreamAttributes attrs = p.xml.attributes();
            const QStringView ref = attrs.value(QLatin1StringView("r"));
            if (!ref.isEmpty()) {
                if (!detail::parseCellReference(ref, row, column))
                    p.damaged(QStringLiteral("ссылка на ячейку %1 за пределами листа").arg(ref.toString()));
            } else {
                if (row == 0)
                    row = 1;
                ++column;
                if (column > 16384)
                    p.damaged(QStringLiteral("ячейка за пределами листа в строке %1").arg(row));
            }
            bool styleOk = false;
            const uint style = attrs.value(QLatin1StringView("s")).toUInt(&styleOk);
            const QStringView type = attrs.value(QLatin1StringView("t"));
            value.resize(0);
            inlineString.clear();
            formula.clear();
            bool hasValue = false, hasInline = false;
            while (p.next()) {
                if (p.isEnd(u"c"))
                    break;
                if (!p.xml.isStartElement())
                    continue;
                const QStringView child = p.xml.name();
                if (child == u"v") {
                    // The value's text, without a copy per cell.
                    while (p.next() && !p.isEnd(u"v")) {
                        if (p.xml.isCharacters())
                            value += p.xml.text();
                        else if (p.xml.isStartElement())
                            p.skip();
                    }
                    hasValue = true;
                } else if (child == u"is") {
                    inlineString = inlineText(p);
                    hasInline = true;
                } else if (child == u"f" && everything) {
                    const bool shared = p.xml.attributes().value(QLatin1StringView("t")) == u"shared";
                    const int si = intAttribute(p.xml, QLatin1StringView("si"), -1);
                    formula = p.text();
                    if (shared && si >= 0) {
                        if (!formula.isEmpty()) {
                            sharedFormulas.insert(si, {row, column, formula});
                        } else if (const auto it = sharedFormulas.constFind(si); it != sharedFormulas.constEnd()) {
                            formula = detail::moveFormula(it->text, row - it->row, column - it->column);
                        }
                    }
                } else {
                    p.skip();
                }
            }
            const quint32 s = styleOk ? quint32(style) : 0;
            if (type == u"inlineStr") {
                if (hasInline)
                    builder.addText(row, column, inlineString, s);
                else if (hasValue)
                    builder.addText(row, column, decodeEscapes(value), s);
                else if (everything && (s != 0 || !formula.isEmpty()))
                    builder.addBlank(row, column, s);
            } else if (!hasValue) {
                // A formatted cell without a value.
                if (everything && (s != 0 || !formula.isEmpty()))
                    builder.addBlank(row, column, s);
            } else if (type == u"s") {
                quint32 i = 0;
                if (!parseIndex(value, i) || i >= sharedCount)
                    p.damaged(QStringLiteral("в ячейке %1 неверный номер общей строки").arg(ref.toString()));
                builder.addSharedText(row, column, i, s);
            } else if (type == u"str") {
                builder.addText(row, column, decodeEscapes(value), s);
            } else if (type == u"b") {
                builder.addBoolean(row, column, isTrue(value.trimmed()), s);
            } else if (type == u"e") {
                builder.addError(row, column, value, s);
            } else if (type == u"d") {
                QDateTime dt = QDateTime::fromString(value.trimmed(), Qt::ISODateWithMs);
                if (!dt.isValid())
                    dt = QDateTime(QDate::fromString(value.trimmed(), Qt::ISODate), QTime(0, 0));
                if (dt.isValid())
                    builder.addNumber(row, column,
                                      dateTimeToExcelSerial(TDateTime::fromQDateTime(dt).value(), system_), s);
                else
                    builder.addText(row, column, value, s);
            } else {
                double d = 0;
                if (parseNumber(value, d))
                    builder.addNumber(row, column, d, s);
                else if (!value.trimmed().isEmpty())
                    builder.addText(row, column, value, s);
                else if (everything && (s != 0 || !formula.isEmpty()))
                    builder.addBlank(row, column, s);
            }
            if (!formula.isEmpty())
                builder.addFormula(row, column, formula);
        }
    }

    static void readRowInfo(PartParser &p, int row, ExcelSheetLayout &l)
    {
        ExcelRowInfo info;
        info.height = std::clamp(doubleAttribute(p.xml, QLatin1StringView("ht"), -1), -1.0, 409.0);
        info.customHeight = flagAttribute(p.xml, QLatin1StringView("customHeight"), false);
        info.hidden = flagAttribute(p.xml, QLatin1StringView("hidden"), false);
        if (flagAttribute(p.xml, QLatin1StringView("customFormat"), false))
            info.style = intAttribute(p.xml, QLatin1StringView("s"), -1);
        info.outlineLevel = quint8(std::clamp(intAttribute(p.xml, QLatin1StringView("outlineLevel"), 0), 0, 7));
        info.collapsed = flagAttribute(p.xml, QLatin1StringView("collapsed"), false);
        if (!info.isDefault())
            l.rows[row] = info;
    }

    ZipArchive zip_;
    std::vector<SheetEntry> sheets_;
    std::vector<ExcelDefinedName> names_;
    QHash<QString, QString> relTargets_, relTypes_;
    QString stylesPart_, sharedStringsPart_, themePart_;
    int activeTab_ = 0;
    qint64 extras_ = 0;
    ExcelDateSystem system_ = ExcelDateSystem::Date1900;
    std::shared_ptr<const std::vector<QString>> shared_;
    std::shared_ptr<ExcelStyles> styles_;
};

} // namespace

std::unique_ptr<ExcelWorkbook> OpenXlsxWorkbook(const QString &fileName)
{
    return std::make_unique<XlsxWorkbook>(fileName);
}

} // namespace kw::office
