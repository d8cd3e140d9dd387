/*
 * Gives scripts objects for database connections, transactions, queries with their fields,
 * parameters and macros, and datasets. Scripts edit plain string lists, and these are carried over
 * to the real objects only at certain moments: when connecting, starting, preparing, executing or
 * opening. Database and transaction objects either own their target or borrow it from the program.
 * A query object adds its own row state, and values assigned to fields lie in an overlay that
 * lasts until the row changes. The functions at the end convert between these objects and Variant.
 */
#include "grids/kwFibScriptObjects.h"

#include "platform/script/ScriptValue.h"

namespace kw::fibscript {

using kw::Variant;

namespace {

[[noreturn]] void gone(const QString &what)
{
    throw kw::fb::FbError::usage(QStringLiteral("%1 больше не существует").arg(what));
}

// "name=value" words of a parameter list; the name without an "isc_dpb_" prefix, lower case.
bool splitWord(const QString &line, QString &name, QString &value)
{
    // Only the first equals sign splits, so a value may contain more of them. "isc_dpb_user_name =
    // ANNA" gives the name "user_name" and the value "ANNA"; a line without the sign is a name
    // with an empty value.
    const qsizetype eq = line.indexOf(u'=');
    name = (eq < 0 ? line : line.left(eq)).trimmed().toLower();
    if (name.startsWith(QLatin1String("isc_dpb_")))
        name = name.mid(8);
    value = eq < 0 ? QString() : line.mid(eq + 1).trimmed();
    return !name.isEmpty();
}

}  // namespace

// --- database ---------------------------------------------------------------------------------

FibDatabaseObject::FibDatabaseObject(const QString &cls)
    : ScriptComponent(cls), dbParams(std::make_shared<ScriptStringList>()), owned_(std::make_unique<TFIBDatabase>()),
      db_(owned_.get())
{
    // A script's connection never reconnects behind the script's back.
    owned_->setRestoreWait(-1);
}

// owned_ stays empty here, so destroying the script object leaves the borrowed connection alone.
FibDatabaseObject::FibDatabaseObject(TFIBDatabase *borrowed, const QString &cls)
    : ScriptComponent(cls), dbParams(std::make_shared<ScriptStringList>()), db_(borrowed)
{
}

FibDatabaseObject::~FibDatabaseObject() = default;

TFIBDatabase &FibDatabaseObject::database() const
{
    if (!db_)
        gone(QStringLiteral("База данных"));
    return *db_;
}

// Hands the known words to the connection and rebuilds the list without its password line. Lines
// with other names, or with none, stay in the list but are not passed on.
void FibDatabaseObject::applyDBParams()
{
    TFIBDatabase &db = database();
    QStringList kept;
    for (const QString &line : std::as_const(dbParams->items)) {
        QString name, value;
        if (!splitWord(line, name, value)) {
            kept << line;
            continue;
        }
        if (name == QLatin1String("password")) {
            db.setPassword(value);
            continue;  // the secret stays in the connection only
        }
        if (name == QLatin1String("user_name") || name == QLatin1String("user"))
            db.setUserName(value);
        else if (name == QLatin1String("lc_ctype"))
            db.setCharSet(value);
        else if (name == QLatin1String("sql_role_name"))
            db.setRoleName(value);
        kept << line;
    }
    dbParams->items = kept;
    dbParams->objects.clear();
}

void FibDatabaseObject::setConnected(bool on)
{
    TFIBDatabase &db = database();
    // Parameters are applied only on the way from closed to open, so edits made while connected
    // wait for the next connect.
    if (on == db.connected())
        return;
    if (on) {
        applyDBParams();
        db.open();
    } else {
        db.close();
    }
}

// --- transaction ------------------------------------------------------------------------------

FibTransactionObject::FibTransactionObject(const QString &cls)
    : ScriptComponent(cls), trParams(std::make_shared<ScriptStringList>()), owned_(std::make_unique<TFIBTransaction>()),
      tr_(owned_.get())
{
}

FibTransactionObject::FibTransactionObject(TFIBTransaction *borrowed, const QString &cls)
    : ScriptComponent(cls), trParams(std::make_shared<ScriptStringList>()), tr_(borrowed)
{
    // Copies the current parameters, so the script sees what the borrowed transaction uses and
    // applyParams later writes the same words back if nobody edits them.
    if (borrowed)
        trParams->items = borrowed->params();
}

FibTransactionObject::~FibTransactionObject()
{
    // An owned transaction still active is rolled back by its destructor; its database
    // object (kept in databaseRef) outlives it, as members are destroyed in reverse order.
    owned_.reset();
}

TFIBTransaction &FibTransactionObject::transaction() const
{
    if (!tr_)
        gone(QStringLiteral("Транзакция"));
    return *tr_;
}

void FibTransactionObject::applyParams()
{
    TFIBTransaction &tr = transaction();
    // The parameters of a running transaction are left as they are.
    if (tr.active())
        return;
    QStringList words;
    for (const QString &w : std::as_const(trParams->items))
        if (!w.trimmed().isEmpty())
            words << w.trimmed();
    // An empty list clears the parameters of an owned transaction, but a borrowed one keeps those
    // it already has.
    if (!words.isEmpty() || owns())
        tr.setParams(words);
}

void FibTransactionObject::start()
{
    applyParams();
    TFIBTransaction &tr = transaction();
    // Checked after applyParams, so the defaults apply only when neither the script's list nor the
    // transaction itself supplied parameters.
    if (tr.params().isEmpty())
        tr.setParams({QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    tr.start();
}

// --- query ------------------------------------------------------------------------------------

FibQueryObject::FibQueryObject(const QString &cls)
    : ScriptComponent(cls), sql(std::make_shared<ScriptStringList>()), query_(std::make_unique<TFIBQuery>())
{
}

FibQueryObject::~FibQueryObject() = default;

// Brings the query's SQL in line with the script's list before use. Unchanged text leaves an open
// cursor alone; changed text closes it first through close(), so the overlay and the old field
// values go with it.
TFIBQuery &FibQueryObject::synced()
{
    const QString text = sql->text();
    if (text != query_->sql()) {
        if (query_->isOpen())
            close();
        query_->setSQL(text);
    }
    return *query_;
}

void FibQueryObject::prepare()
{
    synced().prepare();
}

void FibQueryObject::execQuery()
{
    TFIBQuery &q = synced();
    if (q.isOpen())
        close();
    // Assigned and old field values belong to the previous row and would otherwise show up over
    // the new result.
    fieldOverlay.clear();
    clearFieldOld();
    ++rowSerial_;
    q.execQuery();
    bof_ = true;
    // Execution already stands on the first row. With goToFirstRecordOnExecute off, a select is
    // only marked as standing before it, and checkRow refuses field access until next() is called.
    beforeFirst_ = !goToFirstRecordOnExecute && q.isSelect();
}

// Moves to the next row. After a select of two rows with goToFirstRecordOnExecute off, the first
// call only lifts the mark and shows row 1, the second fetches row 2 and the third runs past the
// end. With no rows, the first call returns false.
bool FibQueryObject::next()
{
    if (query_->isOpen() && (!query_->database() || !query_->database()->connected()))
        throw kw::fb::FbError::usage(QStringLiteral("Нет подключения к базе данных"));
    fieldOverlay.clear();
    clearFieldOld();
    ++rowSerial_;
    if (beforeFirst_) {
        // The first row was read by the execution; Next only shows it.
        beforeFirst_ = false;
        return !query_->eof();
    }
    bof_ = false;
    return query_->next();
}

void FibQueryObject::close()
{
    fieldOverlay.clear();
    clearFieldOld();
    ++rowSerial_;
    beforeFirst_ = false;
    bof_ = true;
    query_->close();
}

void FibQueryObject::clearFieldOld()
{
    // Field keys begin with F, parameter keys with P and macro keys with M, so the old values of
    // parameters and macros survive a change of row. A macro named FROM has the key MFROM and is
    // kept too.
    for (auto it = oldValues.begin(); it != oldValues.end();)
        it = it.key().startsWith(u'F') ? oldValues.erase(it) : std::next(it);
}

bool FibQueryObject::eof() const
{
    // Before the first row the answer is false even for an empty result; the end shows only after
    // next().
    return !beforeFirst_ && query_->eof();
}

void FibQueryObject::checkRow() const
{
    if (beforeFirst_)
        throw kw::fb::FbError::usage(QStringLiteral("Запрос не стоит на записи: вызовите Next"));
}

// --- field, parameter or macro ----------------------------------------------------------------

Variant FibVarObject::value() const
{
    TFIBQuery &q = query->query();
    switch (kind) {
    case Field:
        query->checkRow();
        if (const auto it = query->fieldOverlay.constFind(index); it != query->fieldOverlay.constEnd())
            return it.value();
        if (!q.isOpen() || q.eof())
            return Variant::null();
        return q.value(index);
    case Param:
        return q.param(index);
    case Macro:
        return Variant(q.macroValue(name));
    }
    return {};
}

QString FibVarObject::key() const
{
    switch (kind) {
    case Field:
        return QStringLiteral("F%1").arg(index);
    case Param:
        return QStringLiteral("P%1").arg(index);
    case Macro:
        break;
    }
    // Macros are keyed by upper-case name, so spellings that differ only in case share one old
    // value.
    return QStringLiteral("M") + name.toUpper();
}

void FibVarObject::keepOld()
{
    // Must run before the change, as it reads the current value. Each call overwrites the last:
    // after 1, 2 and 3 are assigned in turn, the old value is 2. For a field before the first row,
    // value() throws and nothing is stored.
    query->oldValues.insert(key(), value());
}

Variant FibVarObject::oldValue() const
{
    const auto it = query->oldValues.constFind(key());
    return it == query->oldValues.constEnd() ? value() : it.value();
}

bool FibVarObject::isNull() const
{
    return value().isEmptyOrNull();
}

void FibVarObject::setValue(const Variant &v)
{
    keepOld();
    TFIBQuery &q = query->query();
    switch (kind) {
    case Field:
        query->checkRow();
        // The assignment stays in the overlay and does not reach the database; moving, executing
        // or closing discards it.
        query->fieldOverlay.insert(index, v.isEmpty() ? Variant::null() : v);
        break;
    case Param:
        q.setParam(index, v.isEmpty() ? Variant::null() : v);
        break;
    case Macro:
        q.setMacro(name, v.toString());
        break;
    }
}

void FibVarObject::setBytes(const QByteArray &bytes)
{
    keepOld();
    switch (kind) {
    case Param:
        query->query().setParamBytes(index, bytes);
        break;
    case Field:
        query->checkRow();
        // Latin-1 maps each byte to one character and back, so bytes() returns exactly the bytes
        // stored here. Macros are text and use UTF-8 in both directions.
        query->fieldOverlay.insert(index, Variant(QString::fromLatin1(bytes)));
        break;
    case Macro:
        query->query().setMacro(name, QString::fromUtf8(bytes));
        break;
    }
}

QByteArray FibVarObject::bytes() const
{
    TFIBQuery &q = query->query();
    if (kind == Field) {
        query->checkRow();
        if (const auto it = query->fieldOverlay.constFind(index); it != query->fieldOverlay.constEnd())
            return it.value().isEmptyOrNull() ? QByteArray() : it.value().toString().toLatin1();
        if (!q.isOpen() || q.eof())
            return {};
        return q.asBytes(index);
    }
    const Variant v = value();
    if (v.isEmptyOrNull())
        return {};
    // A blob of any subtype but 1, the text subtype, is taken as one character per byte; other
    // parameters and macros become UTF-8.
    if (info().sqlType == kw::fb::SqlBlob && info().subType != 1)
        return v.toString().toLatin1();
    return v.toString().toUtf8();
}

kw::fb::FieldInfo FibVarObject::info() const
{
    TFIBQuery &q = query->query();
    switch (kind) {
    case Field:
        return q.fieldInfo(index);
    case Param:
        return q.paramInfo(index);
    case Macro:
        break;
    }
    // A macro has no column behind it, so it is described as plain varying text under its own
    // name.
    kw::fb::FieldInfo f;
    f.name = name;
    f.sqlType = kw::fb::SqlVarying;
    return f;
}

// --- dataset ----------------------------------------------------------------------------------

void FibScriptDataSet::doOpen()
{
    // The hook runs before the base class opens, while the SQL can still be replaced.
    if (beforeOpen)
        beforeOpen();
    TFbDataSet::doOpen();
}

FibDataSetObject::FibDataSetObject(const QString &cls)
    : ScriptDataSet(std::make_shared<FibScriptDataSet>(), cls), selectSQL(std::make_shared<ScriptStringList>())
{
    // The lines are read when the dataset opens; the dataset lives no longer than this object.
    FibScriptDataSet &ds = fbDataSet();
    // The hook keeps this raw pointer, so selectSQL must go on holding the same list; change its
    // lines, not the list object.
    ScriptStringList *lines = selectSQL.get();
    ds.beforeOpen = [&ds, lines] {
        const QString text = lines->text();
        if (text != ds.SelectSQL())
            ds.setSelectSQL(text);
    };
}

// --- values -----------------------------------------------------------------------------------

Variant wrapDatabase(TFIBDatabase *db, const QString &cls)
{
    // No database becomes a NULL value, not an object whose every use would throw.
    if (!db)
        return Variant::null();
    return Variant(std::shared_ptr<kw::VariantObject>(std::make_shared<FibDatabaseObject>(db, cls)));
}

Variant wrapTransaction(TFIBTransaction *tr, const QString &cls)
{
    if (!tr)
        return Variant::null();
    return Variant(std::shared_ptr<kw::VariantObject>(std::make_shared<FibTransactionObject>(tr, cls)));
}

namespace {

// Returns null when v holds no object, but throws EInvalidCast when it holds one of another class.
// The local shared_ptr ends here, so the result stays valid only while something else, such as v,
// owns the object.
template <class T>
T *objectOf(const Variant &v)
{
    const std::shared_ptr<kw::VariantObject> o = kw::script::toObject(v);
    if (!o)
        return nullptr;
    T *t = dynamic_cast<T *>(o.get());
    if (!t)
        throw kw::script::ScriptError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return t;
}

}  // namespace

FibDatabaseObject *databaseObjectOf(const Variant &v)
{
    return objectOf<FibDatabaseObject>(v);
}

FibTransactionObject *transactionObjectOf(const Variant &v)
{
    return objectOf<FibTransactionObject>(v);
}

TFIBDatabase *databaseOf(const Variant &v)
{
    FibDatabaseObject *o = databaseObjectOf(v);
    // Null means that no object was given; an object without a database throws from database()
    // instead.
    return o ? &o->database() : nullptr;
}

TFIBTransaction *transactionOf(const Variant &v)
{
    FibTransactionObject *o = transactionObjectOf(v);
    return o ? &o->transaction() : nullptr;
}

QString characterSetName(TFIBDatabase *db, int charSet)
{
    if (!db || !db->connected())
        return {};
    // A short read-only transaction of its own keeps the lookup apart from whatever the script has
    // running.
    TFIBTransaction tr(db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                            QStringLiteral("nowait")});
    // Only the low byte is the character set number: 308 is looked up as 52. The name column is
    // padded with blanks, hence the trim below.
    const Variant name = FIBQueryValue(
        QStringLiteral("select rdb$character_set_name from rdb$character_sets where rdb$character_set_id = ?"),
        {Variant(qint32(charSet & 0xFF))}, &tr);
    return name.isEmptyOrNull() ? QString() : name.toString().trimmed();
}

}  // namespace kw::fibscript
