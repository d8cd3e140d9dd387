/*
 * Lets dBase tables be used through ADO-style connection strings, with the work done by TTable on
 * files in a folder. AdoDbfFolder parses the string and yields the folder; TADOTable::BindFile
 * joins it with the name held in CommandText and stores the full path in TableName, which the
 * inherited table code then opens, creates, empties or deletes. The free functions that test,
 * create or drop a table bind it first through AdoTableConnection, which lends a temporary
 * connection to a table that has none. ExportDataSetToAdo builds on them to copy a dataset into
 * such a table.
 */
#include "grids/kwADO.h"

#include "core/kwStringUtils.h"
#include "grids/kwDBDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/TableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

const QString &adoDbfProperties()
{
    // Starts with ";" because it is appended directly after the closing quote of the Data Source
    // value. The inner semicolons sit inside quotes, so adoItems reads the whole Extended
    // Properties text as one value.
    static const QString text = QStringLiteral(
        ";Extended Properties=\"Driver={Microsoft dbase Driver};UID=;SourceDB=;SourceType=DBF;Exclusive=No;"
        "BackgroundFetch=Yes;Collate=RUSSIAN;Null=Yes;Deleted=Yes\";Persist Security Info=False;"
        "Jet OLEDB:Engine Type=17");
    return text;
}

[[noreturn]] void adoNotDbase()
{
    throw kw::Exception(QStringLiteral("Источник данных ADO недоступен: поддерживаются только таблицы dBase (DBF)"));
}

// Items of a connection string: "name=value" separated by ";", where a value in double
// quotes may hold ";" (a doubled quote stands for one).
QList<std::pair<QString, QString>> adoItems(const QString &cs)
{
    QList<std::pair<QString, QString>> items;
    QString cur;
    bool quoted = false;
    // Stores the collected piece and resets it. A piece without "=", or with nothing before it, is
    // dropped, so empty pieces from ";;" or a trailing ";" do no harm.
    auto flush = [&] {
        const qsizetype eq = cur.indexOf(u'=');
        if (eq > 0) {
            QString value = cur.mid(eq + 1).trimmed();
            // Outer quotes go first, then doubled ones are halved: "a""b" in quotes becomes a"b.
            // This reverses the doubling done in DbfAdoConnectionString.
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                value = value.mid(1, value.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
            items.append({cur.left(eq).trimmed(), value});
        }
        cur.clear();
    };
    for (qsizetype i = 0; i < cs.size(); ++i) {
        const QChar c = cs[i];
        // A doubled quote flips the flag twice and leaves it as it was, so a ";" after it is still
        // judged correctly. The quotes stay in the text for flush to strip.
        if (c == u'"')
            quoted = !quoted;
        if (c == u';' && !quoted)
            flush();
        else
            cur += c;
    }
    // The last item has no ";" after it and would otherwise be lost.
    flush();
    return items;
}

// Names compare without regard to case and the first match wins. A missing item and an empty value
// both give an empty string.
QString adoItem(const QList<std::pair<QString, QString>> &items, const QString &name)
{
    for (const auto &[n, v] : items)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return QString();
}

// The table in a data source of its own for the length of a call: the table's connection,
// or a temporary one on its connection string.
class AdoTableConnection
{
public:
    explicit AdoTableConnection(TADOTable *t) : table_(t)
    {
        if (!t->Connection) {
            own_ = std::make_unique<TADOConnection>();
            own_->LoginPrompt = false;
            own_->ConnectionString = t->ConnectionString;
            t->Connection = own_.get();
        }
        if (!t->Connection->Connected())
            t->Connection->Open();
        // Leaves TableName pointing at the file, which the callers rely on as soon as the
        // constructor returns. The binding stays in the table after this object is gone.
        t->BindFile();
    }
    ~AdoTableConnection()
    {
        // Only a lent connection is detached, since own_ is destroyed right after and the table
        // would keep a dangling pointer. A connection set by the caller stays.
        if (own_)
            table_->Connection = nullptr;
    }
    AdoTableConnection(const AdoTableConnection &) = delete;
    AdoTableConnection &operator=(const AdoTableConnection &) = delete;

private:
    TADOTable *table_;
    std::unique_ptr<TADOConnection> own_;
};

}  // namespace

// The folder is resolved before the flag is set, so a string that AdoDbfFolder rejects raises and
// does not mark the connection as open.
void TADOConnection::Open()
{
    folder_ = AdoDbfFolder(ConnectionString);
    connected_ = true;
}

TADOTable::TADOTable()
{
    TableType = ttDBase;
}

// Returns the bare name: "[Clients]" gives "Clients". Path separators, inner brackets, control
// characters and ".." raise, because BindFile joins the result to the data folder.
QString TADOTable::AdoTableName() const
{
    QString name = CommandText.trimmed();
    if (name.size() >= 2 && name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    if (name.isEmpty())
        throw kw::Exception(QStringLiteral("Не задано имя таблицы ADO"));
    for (const QChar c : name)
        if (c == u'[' || c == u']' || c == u'/' || c == u'\\' || c.unicode() < 0x20)
            throw kw::Exception(QStringLiteral("Недопустимое имя таблицы ADO: %1").arg(name));
    if (name.contains(QLatin1String("..")) || name == QLatin1String("."))
        throw kw::Exception(QStringLiteral("Недопустимое имя таблицы ADO: %1").arg(name));
    return name;
}

void TADOTable::BindFile()
{
    // An open connection answers with the folder found when it was opened, so later edits of its
    // ConnectionString have no effect until Open runs again. A closed one is parsed afresh, and
    // the table's own string counts only without a connection.
    const QString folder = Connection ? (Connection->Connected() ? Connection->Folder()
                                                                 : AdoDbfFolder(Connection->ConnectionString))
                                      : AdoDbfFolder(ConnectionString);
    QString name = AdoTableName();
    // "Clients" becomes "Clients.DBF", while a name that already has a suffix is kept as it is.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".DBF");
    TableType = ttDBase;
    // TableName receives a path that already includes the folder, so no database folder may be
    // combined with it.
    DatabaseName.clear();
    TableName = kw::tables::detail::findFileNoCase(QDir(folder).filePath(name));
}

void TADOTable::doOpen()
{
    // Binding again at each open picks up changes made to CommandText or the connection since the
    // last one.
    BindFile();
    TTable::doOpen();
}

QString DbfAdoConnectionString(const QString &Folder)
{
    QString f = Folder;
    // Quotes in the folder are doubled so that they don't end the quoted Data Source value early.
    f.replace(u'"', QStringLiteral("\"\""));
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source= \"") + f + u'"' + adoDbfProperties();
}

QString AdoDbfFolder(const QString &ConnectionString)
{
    const auto items = adoItems(ConnectionString);
    const QString provider = adoItem(items, QStringLiteral("Provider"));
    const QString props = adoItem(items, QStringLiteral("Extended Properties"));
    QString folder = adoItem(items, QStringLiteral("Data Source"));
    // Only the start of the provider name is compared, so the version number after it doesn't
    // matter.
    const bool oledb = provider.startsWith(QLatin1String("Microsoft.Jet.OLEDB"), Qt::CaseInsensitive)
                       || provider.startsWith(QLatin1String("Microsoft.ACE.OLEDB"), Qt::CaseInsensitive);
    if (!oledb || !props.contains(QLatin1String("dbase"), Qt::CaseInsensitive) || folder.trimmed().isEmpty())
        adoNotDbase();
    folder = folder.trimmed().replace(u'\\', u'/');
    if (!QFileInfo(folder).isDir())
        throw kw::Exception(QStringLiteral("Папка источника данных ADO не найдена: %1").arg(QDir::toNativeSeparators(folder)));
    return folder;
}

// Several field types share one code, so the result can't be turned back into a single field type.
// Types not listed give 0.
int AdoColumnType(TFieldType FieldType)
{
    switch (FieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
        return 202;
    case ftSmallint:
        return 2;
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
        return 3;
    case ftWord:
        return 18;
    case ftBoolean:
        return 11;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return 5;
    case ftFMTBcd:
        return 131;  // numeric
    case ftDate:
    case ftTime:
    case ftDateTime:
        return 7;
    case ftBytes:
        return 128;
    case ftVarBytes:
        return 204;
    case ftMemo:
        return 201;
    case ftWideMemo:
        return 203;  // long Unicode text
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
        return 205;
    default:
        return 0;
    }
}

void SetDbfAdoTable(TADOTable *Table, const QString &FileName, const QString &Folder)
{
    QString file = UnquoteStr(FileName.trimmed());
    file.replace(u'\\', u'/');
    QString folder = Folder;
    if (folder.isEmpty()) {
        // With no Folder given, the path part of the file name is used: "C:\data\a.dbf" gives
        // folder "C:/data/" and CommandText "[a.dbf]". A bare name falls back to the current
        // directory. When Folder is given, any path in FileName is ignored.
        const qsizetype slash = file.lastIndexOf(u'/');
        folder = slash >= 0 ? file.left(slash + 1) : QString();
        if (folder.isEmpty())
            folder = QDir::currentPath() + u'/';
    }
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    Table->CommandText = u'[' + name + u']';
    if (Table->ConnectionString.isEmpty()) {
        Table->ConnectionString = DbfAdoConnectionString(folder);
    } else {
        QString quoted = folder;
        quoted.replace(u'"', QStringLiteral("\"\""));
        // The data source is replaced in place; everything else stays as it was.
        QString cs = Table->ConnectionString;
        // Pieces are kept as raw text, quotes included, unlike in adoItems, so that joining them
        // again reproduces the untouched items exactly.
        QStringList parts;
        QString cur;
        bool inQuotes = false;
        for (const QChar c : cs) {
            if (c == u'"')
                inQuotes = !inQuotes;
            if (c == u';' && !inQuotes) {
                parts << cur;
                cur.clear();
            } else {
                cur += c;
            }
        }
        parts << cur;
        bool found = false;
        for (QString &p : parts) {
            const qsizetype eq = p.indexOf(u'=');
            if (eq > 0 && p.left(eq).trimmed().compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0) {
                // Keeps the item's own spelling up to "=" and swaps the value: "Data Source=old"
                // with folder "C:/data/" becomes Data Source="C:/data/".
                p = p.left(eq + 1) + u'"' + quoted + u'"';
                found = true;
            }
        }
        if (!found)
            parts << QStringLiteral("Data Source=\"") + quoted + u'"';
        Table->ConnectionString = parts.join(u';');
    }
}

bool AdoTableExists(TADOTable *Table)
{
    AdoTableConnection c(Table);
    return QFileInfo(Table->TableName).isFile();
}

// The caller fills FieldDefs beforehand. An existing entry of that name raises instead of being
// overwritten, so replacing a table means calling AdoDropTable first.
void AdoCreateTable(TADOTable *Table)
{
    AdoTableConnection c(Table);
    if (QFileInfo(Table->TableName).exists())
        throw kw::Exception(QStringLiteral("Таблица %1 уже существует").arg(Table->AdoTableName()));
    Table->CreateTable();
}

// A missing file is not an error, which lets ExportDataSetToAdo call this without checking first.
void AdoDropTable(TADOTable *Table)
{
    AdoTableConnection c(Table);
    if (QFileInfo(Table->TableName).isFile())
        Table->DeleteTable();
}

void ExportDataSetToAdo(TDataSet *DataSet, const QString &TableName, const QString &ConnectionString, bool CreateNew)
{
    if (!DataSet)
        throw kw::Exception(QStringLiteral("Не задан набор данных для копирования в таблицу ADO"));
    // Declared before the table, so it is destroyed after it and the table's Connection pointer
    // stays valid throughout.
    TADOConnection connection;
    connection.LoginPrompt = false;
    TADOTable table;
    // One file name, checked before anything is touched (brackets are the caller's to
    // leave out, as for the table's SQL name).
    if (TableName.contains(u'[') || TableName.contains(u']'))
        throw kw::Exception(QStringLiteral("Недопустимое имя таблицы ADO: %1").arg(TableName));
    table.CommandText = TableName;
    // Called only for the exception it raises on a bad name; the result is not needed.
    table.AdoTableName();

    DataSet->DisableControls();
    struct Enable
    {
        TDataSet *ds;
        // Runs on exceptions too, so the DisableControls call above is balanced on every way out.
        ~Enable() { ds->EnableControls(); }
    } enable{DataSet};
    // The source is opened before the destination is touched: if it fails, an existing table has
    // not yet been dropped or emptied. The dataset is left open afterwards.
    DataSet->Open();

    connection.ConnectionString = ConnectionString;
    connection.Open();
    table.Connection = &connection;
    table.BindFile();

    if (CreateNew || !AdoTableExists(&table)) {
        AdoDropTable(&table);
        table.FieldDefs.Clear();
        for (int i = 0; i < DataSet->FieldCount(); ++i) {
            const TField *f = DataSet->Fields(i);
            // Only stored fields get a column; calculated, lookup and other kinds are left out of
            // the new table.
            if (f->FieldKind() != fkData)
                continue;
            table.FieldDefs.Add(f->FieldName(), f->DataType(), f->Size(), f->Required);
        }
        AdoCreateTable(&table);
    } else {
        // An existing table keeps its own structure and loses just its rows, so its columns may
        // differ from the source's fields.
        table.EmptyTable();
    }
    table.Open();
    TableAppendFieldList(&table, DataSet, false, nullptr, false);
    table.Close();
}
