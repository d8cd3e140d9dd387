/*
 * Gives the layout text reader three data set classes and readies their objects for a run. While a
 * template is read, the property setters only record what it says, in the data set or in the
 * TTemplateDataSetInfo mixed into it. PrepareTemplateDataSets then hands every such data set its
 * database and folder and opens those the run needs. Opening reaches the doOpen overrides, which
 * check the recorded values first and let the platform class open the data only when all checks
 * pass. The context must therefore be set before any opening.
 */
#include "reports/TemplateDataSets.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRFormText.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "reports/RepoManagerFormUnit.h"
#include "reports/ReportQuery.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <utility>
#include <vector>

namespace {

// What every template data set keeps besides its own properties.
class TTemplateDataSetInfo
{
public:
    explicit TTemplateDataSetInfo(QString ClassName) : className(std::move(ClassName)) {}
    virtual ~TTemplateDataSetInfo() = default;
    // Does nothing by default: a table finds its folder through its own DatabaseName and needs
    // neither the database nor the template's folder.
    virtual void setContext(kw::fb::Database *, const QString &) {}

    QString className;
    // Active = True is only noted here, because the database and the folder are not known yet
    // while the template is read; PrepareTemplateDataSets acts on it.
    bool activeAtStart = false;

protected:
    // Runs an opening step; any failure becomes the data set's own message.
    template <typename F>
    void opening(const QString &name, F &&step)
    {
        // The reason is kept outside the try block so that the one message below is built after
        // the handler has ended. Only exceptions derived from std::exception are reworded; others
        // pass through unchanged.
        QString reason;
        try {
            step();
            return;
        } catch (const std::exception &e) {
            reason = ReportQueryFailure(e);
        }
        // All three texts go into a single arg call, which replaces the markers in one pass, so a
        // "%1" inside a name or a reason is not taken for a marker.
        throw EDatabaseError(QStringLiteral("Набор данных %1 (%2) шаблона макета не открывается: %3")
                                 .arg(name, className, reason));
    }
};

// One parameter of a query: a trimmed, non-empty name and its converted value, null when the
// template gives none.
struct TTemplateParam
{
    QString name;
    kw::Variant value;
};

class TTemplateQuery : public TReportQueryDataSet, public TTemplateDataSetInfo
{
public:
    TTemplateQuery() : TTemplateDataSetInfo(QStringLiteral("TQuery")) {}
    // Closes while the object is still a TTemplateQuery; in a base destructor virtual calls would
    // no longer reach the overrides of this class. The other two data sets do the same.
    ~TTemplateQuery() override { Close(); }
    void setContext(kw::fb::Database *db, const QString &) override { setDatabase(db); }

    QString sql;
    std::vector<TTemplateParam> params;

protected:
    // Every check comes before the base class opens: an empty text, a text CheckReportSelect
    // refuses or a missing database stops here and is reported under the data set's name. The
    // recorded SQL and parameter values are applied again at each opening, so a reopened query
    // starts from what the template holds.
    void doOpen() override
    {
        opening(Name, [this] {
            if (sql.trimmed().isEmpty())
                throw kw::Exception(QStringLiteral("не задан текст запроса (SQL)"));
            CheckReportSelect(sql);
            if (!database())
                throw kw::Exception(QStringLiteral("нет подключения к базе данных"));
            setSelectSQL(sql);
            for (const TTemplateParam &p : params)
                setParam(p.name, p.value);
            TReportQueryDataSet::doOpen();
        });
    }
};

class TTemplateTable : public TTable, public TTemplateDataSetInfo
{
public:
    // Set once here; the property setters registered below do not take ReadOnly, so a template
    // that mentions it cannot change it through them.
    TTemplateTable() : TTemplateDataSetInfo(QStringLiteral("TTable")) { ReadOnly = true; }
    ~TTemplateTable() override { Close(); }

protected:
    // Opens the table only if its real file lies inside the real database folder. Both paths are
    // resolved before they are compared, because a link or a ".." in TableName could otherwise
    // point elsewhere while the text still looks right.
    void doOpen() override
    {
        opening(Name, [this] {
            if (DatabaseName.trimmed().isEmpty())
                throw kw::Exception(QStringLiteral("не указана база данных (DatabaseName): псевдоним или папка таблицы"));
            // canonicalFilePath follows links, removes ".." and returns an empty string for a path
            // that does not exist, so an empty result means the folder was not found.
            const QString folder = QFileInfo(SessionObject()->DatabaseFolder(DatabaseName.trimmed())).canonicalFilePath();
            if (folder.isEmpty())
                throw kw::Exception(QStringLiteral("папка базы данных %1 не найдена").arg(DatabaseName.trimmed()));
            const QString file = FileName();
            const QString real = QFileInfo(file).canonicalFilePath();
            if (real.isEmpty())
                throw kw::Exception(QStringLiteral("не найден файл таблицы %1").arg(QDir::toNativeSeparators(file)));
            // The added slash makes the match end at a folder boundary: for the folder /data/base
            // the file /data/base/t.db passes, while /data/base2/t.db is refused.
            if (!real.startsWith(folder + QLatin1Char('/')))
                throw kw::Exception(QStringLiteral("таблица %1 лежит вне папки базы данных %2")
                                        .arg(TableName.trimmed(), QDir::toNativeSeparators(folder)));
            Exclusive = false;
            TTable::doOpen();
        });
    }
};

// A client data set that reads a file named by the template. The name stays in templateFileName as
// written, and FileName of the base class gets a path only in doOpen after the checks, so each
// opening resolves the name afresh.
class TTemplateClientDataSet : public TClientDataSet, public TTemplateDataSetInfo
{
public:
    TTemplateClientDataSet() : TTemplateDataSetInfo(QStringLiteral("TClientDataSet")) { ReadOnly = true; }
    ~TTemplateClientDataSet() override { Close(); }
    void setContext(kw::fb::Database *, const QString &folder) override { folder_ = folder; }

    // The file as the template names it.
    QString templateFileName;

protected:
    void doOpen() override
    {
        opening(Name, [this] {
            QString name = templateFileName.trimmed();
            if (name.isEmpty())
                throw kw::Exception(QStringLiteral("не указан файл данных (FileName)"));
            // Backslashes are replaced before the path is looked at, so that Qt sees the separate
            // parts: "data\t.cds" in the folder /r becomes /r/data/t.cds. An absolute name is
            // kept, but must still pass the folder check below.
            name.replace(u'\\', u'/');
            if (QDir::isRelativePath(name) && !folder_.isEmpty())
                name = QDir(folder_).filePath(name);
            name = FindVariantFile(QDir::cleanPath(name));
            const QFileInfo fi(name);
            if (!fi.exists())
                throw kw::Exception(QStringLiteral("не найден файл данных %1").arg(QDir::toNativeSeparators(name)));
            if (!fi.isFile())
                throw kw::Exception(QStringLiteral("%1 не является файлом").arg(QDir::toNativeSeparators(name)));
            // As a table's file lies in its database folder, a template's data file
            // lies in the template's folder (links followed).
            const QString folder = QFileInfo(folder_).canonicalFilePath();
            // An empty folder means no context was set or the folder is gone, and is refused like
            // a file outside it. For the folder /r/rep the name "../t.cds" resolves to /r/t.cds,
            // which does not start with /r/rep/, so it fails even when the file exists.
            const QString real = fi.canonicalFilePath();
            if (folder.isEmpty() || !real.startsWith(folder + QLatin1Char('/')))
                throw kw::Exception(QStringLiteral("файл данных %1 лежит вне папки шаблона %2")
                                        .arg(QDir::toNativeSeparators(templateFileName.trimmed()),
                                             QDir::toNativeSeparators(folder.isEmpty() ? folder_ : folder)));
            // The base class is given the resolved path, the same one that was checked, and not
            // the name that may lead through a link.
            FileName = real;
            TClientDataSet::doOpen();
        });
    }

private:
    QString folder_;
};

// Returns null for a component that holds no data set, or one of a class not defined here, so
// callers can try it on any child of the report. The cast goes sideways between two unrelated
// bases of the same object, which only dynamic_cast can do.
TTemplateDataSetInfo *infoOf(QObject *component)
{
    auto *c = qobject_cast<TQRDataSetComponent *>(component);
    return c ? dynamic_cast<TTemplateDataSetInfo *>(c->DataSet()) : nullptr;
}

// The cast is unchecked: the component must come from templateClass, or infoOf must have returned
// non-null for it.
TDataSet *dataSetOf(QObject *component)
{
    return static_cast<TQRDataSetComponent *>(component)->DataSet();
}

// The value of a parameter as the template stores it, by its data type.
kw::Variant paramValue(const TFormTextValue &v, const QString &dataType)
{
    const QString type = dataType.toLower();
    // The template stores a date as a plain number, so only DataType tells it from an ordinary
    // one: 45000.5 becomes a TDateTime with ftDateTime and stays a number with ftFloat. Text is
    // passed on as text whatever the type.
    const bool isDate = type == u"ftdate" || type == u"ftdatetime" || type == u"fttime" || type == u"fttimestamp";
    switch (v.kind) {
    case TFormTextValue::Kind::String:
        return kw::Variant(v.text);
    case TFormTextValue::Kind::Integer:
        if (isDate)
            return kw::Variant(TDateTime(double(v.integer)));
        return kw::Variant(v.integer);
    case TFormTextValue::Kind::Float:
        if (isDate)
            return kw::Variant(TDateTime(v.number));
        return kw::Variant(v.number);
    // A bare word is either Null, in any letter case, or is left to FormTextBoolean.
    case TFormTextValue::Kind::Ident:
        if (v.text.compare(QLatin1String("Null"), Qt::CaseInsensitive) == 0)
            return kw::Variant::null();
        return kw::Variant(FormTextBoolean(v));
    default:
        break;
    }
    // Reached by the kinds without a case above, such as a nested collection.
    throw kw::Exception(QStringLiteral("значение параметра: ожидается число, текст или True/False"));
}

std::vector<TTemplateParam> readParams(const TFormTextValue &v)
{
    if (v.kind != TFormTextValue::Kind::Collection)
        throw kw::Exception(QStringLiteral("ожидается список параметров < item ... end >"));
    std::vector<TTemplateParam> out;
    for (const auto &item : v.collection) {
        QString name, dataType;
        // Value is only remembered in the loop and converted after it, because its meaning depends
        // on DataType and the properties of an item may come in any order. The pointer refers into
        // v, which outlives the loop. If a property is repeated, the last one counts.
        const TFormTextValue *value = nullptr;
        for (const auto &[prop, val] : item) {
            if (prop.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
                name = FormTextString(val);
            else if (prop.compare(QLatin1String("DataType"), Qt::CaseInsensitive) == 0 &&
                     val.kind == TFormTextValue::Kind::Ident)
                dataType = val.text;
            else if (prop.compare(QLatin1String("Value"), Qt::CaseInsensitive) == 0)
                value = &val;
        }
        // One parameter without a name rejects the whole list; nothing is returned for the items
        // before it.
        if (name.trimmed().isEmpty())
            throw kw::Exception(QStringLiteral("у параметра нет имени (Name)"));
        // A parameter without a Value is kept and bound as null, so the query still gets it.
        out.push_back({name.trimmed(), value ? paramValue(*value, dataType) : kw::Variant::null()});
    }
    return out;
}

// Properties every template data set takes; false for the others.
bool commonProperty(QObject *o, const QString &p, const TFormTextValue &v)
{
    // Property names are compared in lower case here and in the setters below, so p must arrive in
    // lower case.
    TDataSet *ds = dataSetOf(o);
    if (p == u"active")
        infoOf(o)->activeAtStart = FormTextBoolean(v);
    else if (p == u"filter")
        ds->setFilter(FormTextString(v));
    else if (p == u"filtered")
        ds->setFiltered(FormTextBoolean(v));
    else
        return false;
    return true;
}

// Builds the registration entry for one class: a maker that puts a new T into a component, which
// takes it over through the unique_ptr, and a setter. The setter tries the common properties
// first, so own is not asked about active, filter or filtered; false means that neither part knows
// the property.
template <typename T>
TFormTextClass templateClass(TFormTextSetter own)
{
    return {[](QObject *Owner) -> QObject * { return new TQRDataSetComponent(std::make_unique<T>(), Owner); },
            [own = std::move(own)](QObject *o, const QString &p, const TFormTextValue &v) {
                return commonProperty(o, p, v) || own(o, p, v);
            },
            {}};
}

}  // namespace

void RegisterTemplateDataSetClasses()
{
    RegisterFormTextClass(
        QStringLiteral("TQuery"), templateClass<TTemplateQuery>([](QObject *o, const QString &p, const TFormTextValue &v) {
            // The cast holds because this setter is registered together with the maker of the same
            // class; the two setters below rely on the same pairing.
            auto *q = static_cast<TTemplateQuery *>(dataSetOf(o));
            if (p == u"sql.strings")
                q->sql = FormTextStrings(v).join(QLatin1Char('\n'));
            else if (p == u"paramdata" || p == u"params")
                q->params = readParams(v);
            else
                return false;  // DatabaseName among them: queries read the program's database
            return true;
        }));
    RegisterFormTextClass(
        QStringLiteral("TTable"), templateClass<TTemplateTable>([](QObject *o, const QString &p, const TFormTextValue &v) {
            // For TableType the word's position in the list of names is cast to TTableType, so the
            // list must keep the order of that enumeration.
            auto *t = static_cast<TTemplateTable *>(dataSetOf(o));
            if (p == u"databasename")
                t->DatabaseName = FormTextString(v);
            else if (p == u"tablename")
                t->TableName = FormTextString(v);
            else if (p == u"tabletype")
                t->TableType = TTableType(FormTextEnum(v, {"ttDefault", "ttParadox", "ttDBase", "ttFoxPro", "ttASCII"}));
            else if (p == u"indexname")
                t->setIndexName(FormTextString(v));
            else if (p == u"indexfieldnames")
                t->setIndexFieldNames(FormTextString(v));
            else
                return false;
            return true;
        }));
    RegisterFormTextClass(QStringLiteral("TClientDataSet"),
                          templateClass<TTemplateClientDataSet>([](QObject *o, const QString &p, const TFormTextValue &v) {
                              // The template's FileName goes to templateFileName and not to the
                              // property of the same name in the base class, which would skip the
                              // resolving in doOpen.
                              auto *c = static_cast<TTemplateClientDataSet *>(dataSetOf(o));
                              if (p == u"filename")
                                  c->templateFileName = FormTextString(v);
                              else if (p == u"indexfieldnames")
                                  c->setIndexFieldNames(FormTextString(v));
                              else
                                  return false;
                              return true;
                          }));
}

void PrepareTemplateDataSets(TQuickRep &Report, kw::fb::Database *Database, const QString &TemplateFile,
                             bool OpenDriven)
{
    // The data sets the run moves through (the report's, the sub-details') open
    // now as well, so one that fails stops the run before a preview shows.
    QList<const TDataSet *> driven;
    // Entries may be null, for example when the report has no data set. That does no harm, as the
    // list is only searched for data sets that exist.
    if (OpenDriven) {
        driven << Report.DataSet;
        for (const TQRSubDetail *sub : Report.findChildren<TQRSubDetail *>())
            driven << sub->DataSet;
        // So do those the elements print fields of (a heading's fields from a
        // query of its own): a closed one would print nothing.
        for (const TQRDBText *text : Report.findChildren<TQRDBText *>())
            driven << text->DataSet;
        for (const TQRDBImage *image : Report.findChildren<TQRDBImage *>())
            driven << image->DataSet;
    }
    const QString folder = QFileInfo(TemplateFile).absolutePath();
    // Opening is put off until the loop has given every data set its context, including those that
    // stay closed, so one opened later finds its database and folder too. A data set that is both
    // marked Active and driven is still listed once.
    QList<TDataSet *> toOpen;
    for (QObject *o : Report.children())
        if (TTemplateDataSetInfo *info = infoOf(o)) {
            info->setContext(Database, folder);
            if (info->activeAtStart || driven.contains(dataSetOf(o)))
                toOpen << dataSetOf(o);
        }
    // Data sets open in the order of the report's children. The first failure throws out of the
    // loop: those opened before it stay open and the rest are not tried. One that is already open
    // is left as it is.
    for (TDataSet *ds : toOpen)
        if (!ds->Active())
            ds->Open();
}
