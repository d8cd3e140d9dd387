#include "platform/office/XlsxReader.h"

#include "platform/rtl/DateTime.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QUrl>
#include <QXmlStreamReader>

#include <charconv>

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
        if (t == QXmlStreamReader::DTD)
            throw EExcelError(damagedPart(zip_.fileName(), part_, QStringLiteral("объявления DTD не допускаются")));
        if (t == QXmlStreamReader::Invalid)
            fail();
        return t != QXmlStreamReader::EndDocument;
    }
    bool isStart(QStringView name) const { return xml.isStartElement() && xml.name() == name; }
    bool isEnd(QStringView name) const { return xml.isEndElement() && xml.name() == name; }
    QString text()
    {
        QString s = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        check();
        return s;
    }
    void skip()
    {
        xml.skipCurrentElement();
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
    const ZipArchive &zip_;
    QString part_;
    std::unique_ptr<ZipPartDevice> device_;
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
        if (attribute(p.xml, QLatin1StringView("TargetMode")).compare(u"External", Qt::CaseInsensitive) == 0)
            continue;
        rels.push_back({attribute(p.xml, QLatin1StringView("Id")), attribute(p.xml, QLatin1StringView("Type")),
                        resolvePart(folder, attribute(p.xml, QLatin1StringView("Target")))});
    }
    return rels;
}

QString relsPartOf(const QString &part)
{
    return folderOf(part) + QStringLiteral("_rels/") + part.mid(folderOf(part).size()) + QStringLiteral(".rels");
}

class XlsxWorkbook final : public ExcelWorkbook
{
public:
    explicit XlsxWorkbook(const QString &fileName) : ExcelWorkbook(fileName), zip_(fileName)
    {
        QString workbookPart;
        for (const Relationship &r : readRelationships(zip_, QStringLiteral("_rels/.rels"), QString()))
            if (r.type.endsWith(u"/officeDocument")) {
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
            relTargets_.insert(r.id, r.target);
            relTypes_.insert(r.id, r.type);
            if (r.type.endsWith(u"/styles"))
                stylesPart_ = r.target;
            else if (r.type.endsWith(u"/sharedStrings"))
                sharedStringsPart_ = r.target;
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

    ExcelSheet readSheet(int index, const ExcelProgress &progress) override
    {
        if (index < 0 || index >= int(sheets_.size()))
            throw EExcelError(cannotReadMessage(fileName(), QStringLiteral("нет листа с номером %1").arg(index + 1)));
        loadStyles();
        loadSharedStrings();
        const SheetEntry &entry = sheets_[size_t(index)];
        detail::SheetBuilder builder(fileName(), entry.name, system_, shared_, formats_);
        const QString part = relTargets_.value(entry.relId);
        const bool worksheet = relTypes_.value(entry.relId).endsWith(u"/worksheet");
        if (part.isEmpty() || !worksheet)
            return builder.finish();  // a chart sheet or a sheet without cells
        const zip_int64_t zi = zip_.locate(part);
        if (zi < 0)
            throw EExcelError(cannotReadMessage(fileName(), QStringLiteral("в архиве нет части %1").arg(part)));
        PartParser p(zip_, zi, part);
        readCells(p, builder, progress);
        return builder.finish();
    }

private:
    struct SheetEntry
    {
        QString name, relId;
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
                bool ok = false;
                const int tab = p.xml.attributes().value(QLatin1StringView("activeTab")).toInt(&ok);
                activeTab_ = ok ? tab : 0;
            } else if (name == u"sheet") {
                sheets_.push_back({attribute(p.xml, QLatin1StringView("name")), relationshipId(p.xml)});
            }
        }
    }

    void loadStyles()
    {
        if (formats_)
            return;
        auto formats = std::make_shared<std::vector<ExcelNumberFormat>>();
        const zip_int64_t index = stylesPart_.isEmpty() ? -1 : zip_.locate(stylesPart_);
        if (index >= 0) {
            QHash<int, QString> custom;
            QHash<int, ExcelNumberFormat> byId;
            PartParser p(zip_, index, stylesPart_);
            bool inCellXfs = false;
            while (p.next()) {
                if (p.isEnd(u"cellXfs")) {
                    inCellXfs = false;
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
                } else if (name == u"cellXfs") {
                    inCellXfs = true;
                } else if (name == u"xf" && inCellXfs) {
                    bool ok = false;
                    const int id = p.xml.attributes().value(QLatin1StringView("numFmtId")).toInt(&ok);
                    const int key = ok ? id : 0;
                    auto it = byId.find(key);
                    if (it == byId.end()) {
                        QString code = custom.value(key);
                        if (code.isEmpty())
                            code = ExcelNumberFormat::builtInCode(key);
                        it = byId.insert(key, code.isEmpty() ? ExcelNumberFormat() : ExcelNumberFormat(code));
                    }
                    formats->push_back(it.value());
                }
            }
        }
        formats_ = std::move(formats);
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

    void readCells(PartParser &p, detail::SheetBuilder &builder, const ExcelProgress &progress)
    {
        const size_t sharedCount = shared_->size();
        int row = 0, column = 0;
        int rowsSinceProgress = 0;
        bool inData = false;
        QString value, inlineString;
        while (p.next()) {
            if (p.xml.isEndElement()) {
                if (p.xml.name() == u"sheetData")
                    break;
                continue;
            }
            if (!p.xml.isStartElement())
                continue;
            const QStringView name = p.xml.name();
            if (!inData) {
                inData = name == u"sheetData";
                continue;
            }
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
            } else if (!hasValue) {
                continue;  // a formatted cell without a value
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
            }
        }
    }

    ZipArchive zip_;
    std::vector<SheetEntry> sheets_;
    QHash<QString, QString> relTargets_, relTypes_;
    QString stylesPart_, sharedStringsPart_;
    int activeTab_ = 0;
    ExcelDateSystem system_ = ExcelDateSystem::Date1900;
    std::shared_ptr<const std::vector<QString>> shared_;
    std::shared_ptr<const std::vector<ExcelNumberFormat>> formats_;
};

} // namespace

std::unique_ptr<ExcelWorkbook> OpenXlsxWorkbook(const QString &fileName)
{
    return std::make_unique<XlsxWorkbook>(fileName);
}

} // namespace kw::office
