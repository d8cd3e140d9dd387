/*
 * Loads a whole table file into an in-memory record store and hands it to the dataset. The name is
 * resolved to an existing file, the extension picks the reader, and the file's columns become
 * field definitions unless the dataset has persistent fields. Rows are then decoded straight into
 * the slots of the bound fields. The file object lives for one attempt only, so a retry starts
 * from a fresh open.
 */
#include "platform/tables/TableSnapshot.h"

#include "platform/rtl/Exception.h"
#include "platform/tables/TableFile.h"

#include <QDir>
#include <QFileInfo>

using namespace kw::ds;
using kw::tables::TableFormat;

namespace {

TableFormat snapshotFormatOf(const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toUpper();
    if (ext == u"DBF")
        return TableFormat::DBase;
    if (ext == u"TXT")
        return TableFormat::Ascii;
    return TableFormat::Paradox;
}

}  // namespace

TTableSnapshot::TTableSnapshot() = default;
TTableSnapshot::~TTableSnapshot() = default;

QString TTableSnapshot::readOnlyMessage() const
{
    return QStringLiteral("Таблица %1 открыта только для чтения").arg(TableName);
}

void TTableSnapshot::doOpen()
{
    QString name = TableName.trimmed();
    if (name.isEmpty())
        throw EDatabaseError(QStringLiteral("Не задано имя таблицы"));
    // Names written with Windows separators must also resolve where QDir knows only the slash.
    name.replace(u'\\', u'/');
    const QString base = QDir::isAbsolutePath(name) ? name : QDir(Folder).filePath(name);
    QString path;
    if (!QFileInfo(name).suffix().isEmpty()) {
        path = kw::tables::detail::findFileNoCase(base);
    } else {
        for (const char *ext : {".DB", ".DBF"}) {
            const QString candidate = kw::tables::detail::findFileNoCase(base + QLatin1String(ext));
            // findFileNoCase returns the path itself when nothing matches, so existence is tested
            // before a candidate is accepted.
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
        }
    }
    if (path.isEmpty() || !QFileInfo(path).isFile())
        throw EDatabaseError(QStringLiteral("Не найден файл таблицы %1")
                                 .arg(QDir::toNativeSeparators(path.isEmpty() ? base : path)));

    // The other program may be writing the table while it is read: a read that fails is
    // repeated once before the reason is reported.
    for (int attempt = 0;; ++attempt) {
        try {
            std::unique_ptr<kw::tables::TableFile> file = kw::tables::TableFile::open(path, snapshotFormatOf(path));
            const std::vector<kw::tables::TableColumn> &cols = file->columns();
            if (!HasPersistentFields()) {
                // Cleared on each attempt, so a second try does not add the same columns twice.
                FieldDefs.Clear();
                for (const auto &c : cols) {
                    TFieldDef &d = FieldDefs.Add(c.name, c.type, c.size, c.required);
                    d.Precision = c.precision;
                }
            }
            // The map below takes the layout and slots of the fields, so they are bound first.
            bindFields();
            kw::tables::ColumnMap map;
            map.layout = layout();
            for (const auto &c : cols) {
                TField *f = FindField(c.name);
                // A column with no data field of the same storage kind gets -1 and is not shown.
                map.slotOfColumn.push_back(f && f->FieldKind() == fkData && storageOf(f->DataType()) == storageOf(c.type)
                                               ? f->slot()
                                               : -1);
            }
            auto store = std::make_shared<RecordStore>();
            store->layout = map.layout;
            std::vector<std::uint32_t> order;
            std::vector<qint64> positions;
            file->readAll(map, *store, order, positions);
            adoptStore(store, std::move(order));
            // Set only once the rows are adopted, so a failed open does not change FileName().
            path_ = path;
            return;
        } catch (const kw::Exception &) {
            if (attempt > 0)
                throw;
        }
    }
}
