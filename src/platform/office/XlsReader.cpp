#include "platform/office/XlsReader.h"

#include "platform/office/XlsBiff.h"

#include "platform/rtl/DateTime.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdio>
#include <cstring>

#include <freexl.h>

namespace kw::office {

namespace {

using detail::cannotReadMessage;
using detail::tooBigMessage;

// Number formats given to the kinds FreeXL tells apart.
enum XlsStyle : quint32 { StyleGeneral = 0, StyleDate = 1, StyleTime = 2, StyleDateTime = 3 };

std::shared_ptr<const std::vector<ExcelNumberFormat>> xlsFormats()
{
    static const auto formats = std::make_shared<const std::vector<ExcelNumberFormat>>(std::vector<ExcelNumberFormat>{
        ExcelNumberFormat(), ExcelNumberFormat(QStringLiteral("dd.mm.yyyy")),
        ExcelNumberFormat(QStringLiteral("hh:mm:ss")), ExcelNumberFormat(QStringLiteral("dd.mm.yyyy hh:mm:ss"))});
    return formats;
}

QString freexlReason(int code)
{
    switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return QStringLiteral("недостаточно памяти");
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: return QStringLiteral("повреждён заголовок файла");
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return QStringLiteral("файл повреждён");
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
    case FREEXL_ILLEGAL_RK_VALUE: return QStringLiteral("повреждены данные листа");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return QStringLiteral("в файле нет книги Excel");
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET: return QStringLiteral("неизвестная кодировка текста");
    case FREEXL_CRAFTED_FILE: return QStringLiteral("файл повреждён или подделан");
    default: return QStringLiteral("ошибка FreeXL %1").arg(code);
    }
}

// An encrypted Office Open XML workbook is a compound document with this stream.
bool isEncryptedPackage(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = QByteArray::fromRawData(
        "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
    const qint64 chunk = 1 << 20;
    QByteArray tail;
    while (!f.atEnd()) {
        const QByteArray data = tail + f.read(chunk);
        if (data.contains(name))
            return true;
        tail = data.right(name.size());
    }
    return false;
}

class FreeXlHandle
{
public:
    ~FreeXlHandle()
    {
        if (handle)
            freexl_close(handle);
    }
    const void *handle = nullptr;
};

bool parseIsoDate(const char *text, int &y, int &m, int &d)
{
    return text && std::sscanf(text, "%4d-%2d-%2d", &y, &m, &d) == 3;
}

bool parseIsoTime(const char *text, int &h, int &mi, int &s)
{
    return text && std::sscanf(text, "%2d:%2d:%2d", &h, &mi, &s) == 3;
}

class XlsWorkbook final : public ExcelWorkbook
{
public:
    explicit XlsWorkbook(const QString &fileName) : ExcelWorkbook(fileName)
    {
        if (QFileInfo(fileName).size() > ExcelLimits().MaxPartSize)
            throw EExcelError(tooBigMessage(fileName));
        {
            QFile f(fileName);
            if (f.open(QIODevice::ReadOnly))
                biff_ = detail::readBiffWorkbook(f.readAll(), ExcelLimits().MaxCells);
        }
        if (biff_.ok) {
            // The workbook's own formats by XF, then the ones standing for FreeXL's kinds.
            QHash<QString, ExcelNumberFormat> byCode;
            std::vector<ExcelNumberFormat> formats;
            for (const QString &code : biff_.xfFormats) {
                auto it = byCode.find(code);
                if (it == byCode.end())
                    it = byCode.insert(code, ExcelNumberFormat(code));
                formats.push_back(it.value());
            }
            kindBase_ = quint32(formats.size());
            for (const ExcelNumberFormat &f : *xlsFormats())
                formats.push_back(f);
            formats_ = std::make_shared<const std::vector<ExcelNumberFormat>>(std::move(formats));
        } else {
            formats_ = xlsFormats();
        }
        const int rc = freexl_open(QFile::encodeName(fileName).constData(), &xl_.handle);
        if (rc != FREEXL_OK) {
            if (rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND && isEncryptedPackage(fileName))
                throw EExcelError(cannotReadMessage(fileName, QStringLiteral("книга защищена паролем")));
            throw EExcelError(cannotReadMessage(fileName, freexlReason(rc)));
        }
        unsigned int info = 0;
        if (freexl_get_info(xl_.handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
            throw EExcelError(cannotReadMessage(fileName, QStringLiteral("книга защищена паролем")));
        unsigned int count = 0;
        if (freexl_get_info(xl_.handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
            count = 0;
        for (unsigned int i = 0; i < count; ++i) {
            const char *name = nullptr;
            if (freexl_get_worksheet_name(xl_.handle, static_cast<unsigned short>(i), &name) != FREEXL_OK)
                throw EExcelError(cannotReadMessage(fileName, QStringLiteral("не читается список листов")));
            names_ << QString::fromUtf8(name ? name : "");
        }
    }

    QStringList sheetNames() const override { return names_; }
    int activeSheet() const override
    {
        const int i = biff_.activeSheetName.isEmpty() ? -1 : int(names_.indexOf(biff_.activeSheetName));
        return i >= 0 ? i : 0;
    }

    ExcelSheet readSheet(int index, const ExcelProgress &progress) override
    {
        if (index < 0 || index >= names_.size())
            throw EExcelError(cannotReadMessage(fileName(), QStringLiteral("нет листа с номером %1").arg(index + 1)));
        int rc = freexl_select_active_worksheet(xl_.handle, static_cast<unsigned short>(index));
        if (rc != FREEXL_OK)
            throw EExcelError(cannotReadMessage(fileName(), freexlReason(rc)));
        unsigned int rows = 0;
        unsigned short columns = 0;
        rc = freexl_worksheet_dimensions(xl_.handle, &rows, &columns);
        if (rc != FREEXL_OK)
            throw EExcelError(cannotReadMessage(fileName(), freexlReason(rc)));
        const ExcelReadLimits &limits = ExcelLimits();
        if (qint64(rows) > limits.MaxRows || qint64(columns) > limits.MaxColumns ||
            qint64(rows) * qint64(columns) > limits.MaxCells)
            throw EExcelError(tooBigMessage(fileName()));
        const detail::BiffSheet *records = nullptr;
        for (const detail::BiffSheet &s : biff_.sheets)
            if (s.name == names_[index])
                records = &s;
        if (records)
            return readRecords(*records, progress);
        detail::SheetBuilder builder(fileName(), names_[index], ExcelDateSystem::Date1900, nullptr, formats_);
        for (unsigned int r = 0; r < rows; ++r) {
            if (progress && r % 1000 == 999 && !progress())
                throw EExcelReadCancelled();
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(xl_.handle, r, c, &v) != FREEXL_OK)
                    continue;  // a cell that cannot be read counts as empty
                addCell(builder, int(r) + 1, int(c) + 1, v);
            }
        }
        return builder.finish();
    }

private:
    // The cells as the file's records give them; texts come from FreeXL, which knows the
    // shared-string table and the code pages.
    ExcelSheet readRecords(const detail::BiffSheet &records, const ExcelProgress &progress)
    {
        const ExcelDateSystem system = biff_.date1904 ? ExcelDateSystem::Date1904 : ExcelDateSystem::Date1900;
        detail::SheetBuilder builder(fileName(), records.name, system, nullptr, formats_);
        quint32 lastRow = 0;
        int rowsSinceProgress = 0;
        for (const detail::BiffCell &c : records.cells) {
            if (c.row != lastRow) {
                lastRow = c.row;
                if (progress && ++rowsSinceProgress >= 1000) {
                    rowsSinceProgress = 0;
                    if (!progress())
                        throw EExcelReadCancelled();
                }
            }
            const int row = int(c.row) + 1, column = int(c.column) + 1;
            const quint32 style = c.xf < kindBase_ ? c.xf : 0xFFFFFFu;
            switch (c.kind) {
            case detail::BiffCell::Number:
                builder.addNumber(row, column, c.number, style);
                break;
            case detail::BiffCell::Boolean:
                builder.addBoolean(row, column, c.number != 0, style);
                break;
            case detail::BiffCell::Error:
                builder.addError(row, column, detail::biffErrorText(int(c.number)), style);
                break;
            case detail::BiffCell::FormulaText:
                builder.addText(row, column, records.texts[size_t(c.text)], style);
                break;
            case detail::BiffCell::Text: {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(xl_.handle, c.row, c.column, &v) == FREEXL_OK &&
                    (v.type == FREEXL_CELL_TEXT || v.type == FREEXL_CELL_SST_TEXT))
                    builder.addText(row, column, QString::fromUtf8(v.value.text_value ? v.value.text_value : ""),
                                    style);
                break;
            }
            }
        }
        return builder.finish();
    }

    void addCell(detail::SheetBuilder &b, int row, int column, const FreeXL_CellValue &v) const
    {
        const quint32 StyleGeneral = kindBase_ + XlsStyle::StyleGeneral, StyleDate = kindBase_ + XlsStyle::StyleDate,
                      StyleTime = kindBase_ + XlsStyle::StyleTime, StyleDateTime = kindBase_ + XlsStyle::StyleDateTime;
        int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
        TDateTime date;
        switch (v.type) {
        case FREEXL_CELL_INT:
            b.addNumber(row, column, double(v.value.int_value), StyleGeneral);
            break;
        case FREEXL_CELL_DOUBLE:
            b.addNumber(row, column, v.value.double_value, StyleGeneral);
            break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
            b.addText(row, column, QString::fromUtf8(v.value.text_value ? v.value.text_value : ""), StyleGeneral);
            break;
        case FREEXL_CELL_DATE:
            if (parseIsoDate(v.value.text_value, y, m, d) && TDateTime::tryEncodeDate(y, m, d, date))
                b.addNumber(row, column, dateTimeToExcelSerial(date.value(), ExcelDateSystem::Date1900), StyleDate);
            break;
        case FREEXL_CELL_DATETIME:
            if (v.value.text_value && std::strlen(v.value.text_value) >= 19 &&
                parseIsoDate(v.value.text_value, y, m, d) && TDateTime::tryEncodeDate(y, m, d, date) &&
                parseIsoTime(v.value.text_value + 11, h, mi, s)) {
                const double serial = dateTimeToExcelSerial(date.value(), ExcelDateSystem::Date1900);
                b.addNumber(row, column, serial + (h * 3600 + mi * 60 + s) / 86400.0, StyleDateTime);
            }
            break;
        case FREEXL_CELL_TIME:
            if (parseIsoTime(v.value.text_value, h, mi, s))
                b.addNumber(row, column, (h * 3600 + mi * 60 + s) / 86400.0, StyleTime);
            break;
        default:
            break;
        }
    }

    FreeXlHandle xl_;
    QStringList names_;
    detail::BiffWorkbook biff_;
    std::shared_ptr<const std::vector<ExcelNumberFormat>> formats_;
    quint32 kindBase_ = 0;  // the formats of FreeXL's kinds start here
};

} // namespace

std::unique_ptr<ExcelWorkbook> OpenXlsWorkbook(const QString &fileName)
{
    return std::make_unique<XlsWorkbook>(fileName);
}

} // namespace kw::office
