/*
 * Opens an .xls file as an ExcelWorkbook. The constructor does the whole parse: it reads the file
 * in one go, hands the bytes to readBiffWorkbook and turns each status other than Ok into an
 * EExcelError, so an object that exists holds parsed records. From them it builds the list of
 * names and one format list, which styles() gives out and each sheet shares. readSheet later
 * replays the records of one sheet into a SheetBuilder without touching the file again.
 */
#include "platform/office/XlsReader.h"

#include "platform/office/XlsBiff.h"

#include <QFile>
#include <QFileInfo>

namespace kw::office {

namespace {

using detail::cannotReadMessage;
using detail::tooBigMessage;

class XlsWorkbook final : public ExcelWorkbook
{
public:
    explicit XlsWorkbook(const QString &fileName) : ExcelWorkbook(fileName)
    {
        const ExcelReadLimits &limits = ExcelLimits();
        // The size is checked before the file is read, so an oversized one is not loaded into
        // memory. A missing file has size 0 here and is reported by open() below.
        if (QFileInfo(fileName).size() > limits.MaxPartSize)
            throw EExcelError(tooBigMessage(fileName));
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly))
            throw EExcelError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(fileName, f.errorString()));
        biff_ = detail::readBiffWorkbook(f.readAll(), limits.MaxCells, limits.MaxSharedStrings);
        switch (biff_.status) {
        case detail::BiffStatus::Ok: break;
        case detail::BiffStatus::TooBig: throw EExcelError(tooBigMessage(fileName));
        case detail::BiffStatus::Encrypted:
            throw EExcelError(cannotReadMessage(fileName, QStringLiteral("книга защищена паролем")));
        case detail::BiffStatus::NoWorkbook:
            throw EExcelError(cannotReadMessage(fileName, QStringLiteral("в файле нет книги Excel")));
        case detail::BiffStatus::OldVersion:
            throw EExcelError(cannotReadMessage(fileName, QStringLiteral("формат версий Excel до 5.0 не читается")));
        case detail::BiffStatus::NotCompound:
        case detail::BiffStatus::Damaged: throw EExcelError(cannotReadMessage(fileName, QStringLiteral("файл повреждён")));
        }
        // The format list holds the number format of every XF record; fonts, fills and
        // the rest of the records are not read.
        auto styles = std::make_shared<ExcelStyles>();
        // Cells refer to this list by XF number: readSheet passes c.xf on unchanged. So the list
        // starts empty and takes one style per XF record, in record order.
        styles->clearStyles();
        for (const QString &code : biff_.xfFormats) {
            ExcelCellStyle style;
            if (code.compare(u"General", Qt::CaseInsensitive) != 0)
                style.numberFormat = code;
            styles->appendStyle(style);
        }
        if (styles->count() == 0)
            styles->appendStyle(ExcelCellStyle());
        styles_ = std::move(styles);
        for (const detail::BiffSheet &s : biff_.sheets)
            names_ << s.name;
    }

    QStringList sheetNames() const override { return names_; }

    int activeSheet() const override
    {
        // A name that is not among the sheets read gives -1 from indexOf, and the first sheet is
        // taken instead.
        const int i = biff_.activeSheetName.isEmpty() ? -1 : int(names_.indexOf(biff_.activeSheetName));
        return i >= 0 ? i : 0;
    }

    ExcelDateSystem dateSystem() const override
    {
        return biff_.date1904 ? ExcelDateSystem::Date1904 : ExcelDateSystem::Date1900;
    }
    std::shared_ptr<ExcelStyles> styles() override { return styles_; }
    std::vector<ExcelDefinedName> definedNames() const override { return {}; }

    ExcelSheet readSheet(int index, const ExcelProgress &progress, ExcelSheetContent) override
    {
        // names_ has one entry per element of biff_.sheets, in the same order, so this check also
        // covers the sheet lookup below.
        if (index < 0 || index >= names_.size())
            throw EExcelError(cannotReadMessage(fileName(), QStringLiteral("нет листа с номером %1").arg(index + 1)));
        const detail::BiffSheet &records = biff_.sheets[size_t(index)];
        detail::SheetBuilder builder(fileName(), records.name, dateSystem(), nullptr, styles_);
        quint32 lastRow = 0;
        int rowsSinceProgress = 0;
        for (const detail::BiffCell &c : records.cells) {
            // Counts changes of row, not row numbers, so gaps between rows cost nothing; this
            // relies on the cells being sorted by row. The callback runs at each 1000th change,
            // and a false result abandons the sheet by exception.
            if (c.row != lastRow) {
                lastRow = c.row;
                if (progress && ++rowsSinceProgress >= 1000) {
                    rowsSinceProgress = 0;
                    if (!progress())
                        throw EExcelReadCancelled();
                }
            }
            // The records count from 0 and the builder from 1: record row 0, column 2 is cell C1.
            const int row = int(c.row) + 1, column = int(c.column) + 1;
            switch (c.kind) {
            case detail::BiffCell::Number:
                builder.addNumber(row, column, c.number, c.xf);
                break;
            case detail::BiffCell::Boolean:
                builder.addBoolean(row, column, c.number != 0, c.xf);
                break;
            case detail::BiffCell::Error:
                builder.addError(row, column, detail::biffErrorText(int(c.number)), c.xf);
                break;
            case detail::BiffCell::Text:
                builder.addText(row, column, records.texts[size_t(c.text)], c.xf);
                break;
            }
        }
        return builder.finish();
    }

private:
    detail::BiffWorkbook biff_;
    QStringList names_;
    std::shared_ptr<ExcelStyles> styles_;
};

} // namespace

std::unique_ptr<ExcelWorkbook> OpenXlsWorkbook(const QString &fileName)
{
    return std::make_unique<XlsWorkbook>(fileName);
}

} // namespace kw::office
