/*
 * Runs one SQL text against Firebird: it expands macros, finds the parameter markers, prepares the
 * statement, packs the values into an input message, executes, and decodes the rows that come
 * back. Changing the text or a macro just closes the cursor and clears a parsed flag;
 * ensureParsed() and prepare() redo the work when a later call needs it. execQuery() already
 * fetches the first row, and next() overwrites the same row buffer, so value() and the as...
 * methods read the current row alone. The generation number of the connection tells whether the
 * statement's handles still belong to it.
 */
#include "platform/fb/Query.h"

#include "platform/fb/FbClient.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/rtl/Exception.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace kw::fb {

using namespace detail;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;

namespace {

// Added when a TDateTime day number becomes an ISC_DATE and subtracted on the way back: day 2 is
// sent as 15020 and read as 2 again.
constexpr int kIscDateOffset = 15018;  // ISC_DATE of 1899-12-30
constexpr double kTimeUnitsPerDay = 864000000.0;  // 1/10000 s
constexpr unsigned kCharSetOctets = 1;
constexpr unsigned kCharSetUtf8 = 4;

// Powers of ten in integers, so that scaling a decimal loses no digits. Zero or a negative n gives
// 1, and n may be at most 18, since 10 to the 19th no longer fits in a qint64.
qint64 pow10(int n)
{
    qint64 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// One distinct parameter, not one marker: a name used twice in the text has a single InParam. When
// isBytes is set, bytes holds the value and the Variant stays null, so a test for NULL has to look
// at isBytes first.
struct InParam {
    QString name;  // upper-cased; empty for "?"
    Variant value = Variant::null();
    QByteArray bytes;  // set by setParamBytes
    bool isBytes = false;
};

// How one parameter travels to the engine.
struct Wire {
    // The order of the members matters, because wireFor() fills the struct by position: {SqlInt64,
    // 0, 8, -4, 0} is an eight-byte integer with four decimals. The default comparison decides in
    // execQuery() whether the message layout of the last run can be used again.
    unsigned type = 0;
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charSet = 0;
    bool operator==(const Wire &) const = default;
};

// Copies the bytes out instead of casting the pointer, because the message is a plain byte buffer
// and a cast read would break the aliasing rules of C++. The caller must know that a T lies at
// that offset.
template <class T>
T readAt(const unsigned char *buf, unsigned off)
{
    T v;
    std::memcpy(&v, buf + off, sizeof v);
    return v;
}

template <class T>
void writeAt(unsigned char *buf, unsigned off, T v)
{
    std::memcpy(buf + off, &v, sizeof v);
}

// Turns the metadata of one message item into a FieldInfo; prepare() uses it for output columns
// and input parameters alike.
FieldInfo describe(IMessageMetadata *meta, unsigned i)
{
    Status st;
    FieldInfo f;
    f.name = QString::fromUtf8(meta->getAlias(&st, i));
    f.fieldName = QString::fromUtf8(meta->getField(&st, i));
    f.relation = QString::fromUtf8(meta->getRelation(&st, i));
    f.owner = QString::fromUtf8(meta->getOwner(&st, i));
    // The lowest bit of an engine type is its nullable flag. It is masked off here so that the
    // type can be compared with the Sql... constants; nullability is asked for separately.
    f.sqlType = int(meta->getType(&st, i) & ~1u);
    f.subType = meta->getSubType(&st, i);
    f.scale = meta->getScale(&st, i);
    f.length = int(meta->getLength(&st, i));
    f.charSet = int(meta->getCharSet(&st, i));
    f.nullable = meta->isNullable(&st, i);
    // The engine gives lengths in bytes, while limits for people count characters. For texts the
    // length is divided by the widest character of the set: 40 bytes in UTF-8 make a charLength of
    // 10. Other types keep the byte length.
    f.charLength = f.length;
    if (f.sqlType == SqlText || f.sqlType == SqlVarying) {
        const int cs = f.charSet & 0xFF;
        const int bytesPerChar = cs == 4 ? 4 : cs == 3 ? 3 : (cs == 5 || cs == 6 || cs == 8 || cs == 44 || cs == 57 || cs == 67 || cs == 68 || cs == 69) ? 2 : 1;
        f.charLength = f.length / bytesPerChar;
    }
    return f;
}

// Octets are read as Latin-1, which maps each byte to the character of the same number, so binary
// data survives the trip through QString and toLatin1() gives the bytes back. Any other character
// set is read as UTF-8.
QString decodeText(const char *p, int n, int charSet)
{
    if ((charSet & 0xFF) == int(kCharSetOctets))
        return QString::fromLatin1(p, n);
    return QString::fromUtf8(p, n);
}

}  // namespace

// State in three layers, each built from the one before: the parsed text with its parameters, the
// prepared statement with its metadata, and the wire form of the last execution.
// releaseStatement() drops the last two and leaves the parameter values alone, so a query can be
// prepared again without setting them anew.
struct Query::Impl {
    // text
    bool parsed = false;
    QString expanded;
    sql::ParsedParams parsedParams;
    QVector<InParam> params;
    // Maps each marker in the text to its entry in params. For the markers :A, ?, :A the params
    // are A and an unnamed one, and this list is 0, 1, 0. Metadata and wire arrays follow the
    // markers, while setParam() takes an index into params.
    QVector<int> placeholderParam;
    QMap<QString, InParam> stash;  // values of named parameters a macro took away
    // statement
    IStatement *stmt = nullptr;
    // The connection's generation at the time of prepare(). A different number on the Database
    // means that it was closed or restored since, and the handles here must no longer be used for
    // calls to the server.
    quint64 generation = 0;
    // The marker form of the text that stmt was prepared from. It is set as the last step of
    // prepare(), and prepare() compares it with the present text to see whether the statement
    // still fits.
    QString preparedText;
    IMessageMetadata *inMeta = nullptr;
    IMessageMetadata *outMeta = nullptr;
    QVector<FieldInfo> outFields;
    // Byte positions in outBuf of a column's data and of its two-byte null indicator, as the
    // output metadata lays them out.
    QVector<unsigned> outOffset, outNullOffset;
    std::vector<unsigned char> outBuf;
    int stmtType = 0;
    // the wire form of the parameters
    IMessageMetadata *wireMeta = nullptr;
    // The layout that wireMeta and inBuf were built for. Its lengths may exceed those of the
    // present texts, because a longer buffer is kept for shorter values.
    QVector<Wire> wire;
    QVector<unsigned> wireOffset, wireNullOffset;
    std::vector<unsigned char> inBuf;
    QVector<FieldInfo> inFields;

    // Frees the metadata and the statement and sets the pointers to null, so a second call does no
    // harm. It does not touch the cursor: callers first call close(), or drop rs_ themselves as
    // checkGeneration() does. Clearing outFields also makes any later column index out of range.
    void releaseStatement()
    {
        if (wireMeta)
            wireMeta->release();
        wireMeta = nullptr;
        wire.clear();
        if (inMeta)
            inMeta->release();
        inMeta = nullptr;
        if (outMeta)
            outMeta->release();
        outMeta = nullptr;
        if (stmt)
            stmt->release();
        stmt = nullptr;
        outFields.clear();
        inFields.clear();
        preparedText.clear();
    }
    ~Impl() { releaseStatement(); }
};

Query::Query(Database *db, Transaction *tr, QObject *parent)
    : QObject(parent), db_(db), d_(std::make_unique<Impl>())
{
    setTransaction(tr);
}

Query::~Query()
{
    // A destructor that lets an exception out ends the program, so an error while closing the
    // cursor is swallowed. The statement is released afterwards by the destructor of Impl.
    try {
        close();
    } catch (...) {
    }
}

void Query::setDatabase(Database *db)
{
    if (db == db_)
        return;
    // The cursor and the statement belong to the old connection, so both go while db_ still points
    // to it; close() needs that pointer to choose how the cursor is freed.
    close();
    d_->releaseStatement();
    db_ = db;
}

void Query::setTransaction(Transaction *tr)
{
    if (tr == tr_)
        return;
    close();
    tr_ = tr;
    // A query without a database takes the default one of its transaction. One set earlier is
    // kept, even if the new transaction has another default.
    if (!db_ && tr)
        db_ = tr->defaultDatabase();
}

// Throws in every case, so code after a call to it is not reached. The Database hears of the error
// first, when there is one. Usage errors are mostly thrown directly and then do not pass through
// noteError().
void Query::fail(const FbError &e) const
{
    if (db_)
        db_->noteError(e);
    throw e;
}

// Setting the same text again does nothing, and an open cursor then stays open. A new text closes
// it, but macro values and named parameter values are kept for the new text.
void Query::setSQL(const QString &sql)
{
    if (sql == sql_)
        return;
    close();
    sql_ = sql;
    d_->parsed = false;
}

QString Query::expandedSQL() const { return sql::expandMacros(sql_, macroValues_); }

bool Query::hasMacro(const QString &name) const
{
    const QString up = name.toUpper();
    for (const sql::Macro &m : sql::findMacros(sql_))
        if (m.name == up)
            return true;
    return false;
}

void Query::setMacro(const QString &name, const QString &value)
{
    // The cursor is closed even if the value turns out to be the same. The statement is not
    // released here: prepare() keeps it when the expanded text gives the same SQL as before.
    close();
    macroValues_[name.toUpper()] = value;
    d_->parsed = false;
}

// A value set by setMacro() wins over the default written in the SQL text. An unknown macro gives
// an empty string and no error, so hasMacro() is needed to tell the two apart.
QString Query::macroValue(const QString &name) const
{
    const QString up = name.toUpper();
    const auto it = macroValues_.constFind(up);
    if (it != macroValues_.constEnd())
        return *it;
    for (const sql::Macro &m : sql::findMacros(sql_))
        if (m.name == up)
            return m.defaultValue;
    return {};
}

void Query::resetMacro(const QString &name)
{
    close();
    macroValues_.remove(name.toUpper());
    d_->parsed = false;
}

void Query::resetMacros()
{
    close();
    macroValues_.clear();
    d_->parsed = false;
}

// Brings params and placeholderParam in line with the text after macro expansion. When a macro
// change leaves the expanded text as it was, the parameters are not rebuilt, and unnamed ones keep
// their values too.
void Query::ensureParsed()
{
    if (d_->parsed)
        return;
    const QString expanded = expandedSQL();
    if (expanded != d_->expanded || d_->parsedParams.sql.isEmpty()) {
        d_->expanded = expanded;
        d_->parsedParams = sql::parseParams(expanded);
        // Named values go to the stash before the list is rebuilt, and remain there while a macro
        // hides their parameter. If :D vanishes with one macro value and returns with the next, it
        // has its old value again. Unnamed markers have no key to be found by and start as null.
        for (const InParam &o : std::as_const(d_->params))
            if (!o.name.isEmpty())
                d_->stash[o.name] = o;
        d_->params.clear();
        d_->placeholderParam.clear();
        // Placeholders come in text order. A name already seen reuses its entry, while each "?"
        // gets an entry of its own, since an empty name is never looked up among params.
        for (const QString &name : d_->parsedParams.placeholders) {
            int index = -1;
            if (!name.isEmpty())
                for (int i = 0; i < d_->params.size(); ++i)
                    if (d_->params[i].name == name) {
                        index = i;
                        break;
                    }
            if (index < 0) {
                InParam p;
                p.name = name;
                // Keep the value of a parameter of the same name.
                const auto kept = d_->stash.constFind(name);
                if (kept != d_->stash.constEnd())
                    p = *kept;
                d_->params.append(p);
                index = int(d_->params.size()) - 1;
            }
            d_->placeholderParam.append(index);
        }
    }
    d_->parsed = true;
}

int Query::paramCount()
{
    ensureParsed();
    return int(d_->params.size());
}

QString Query::paramName(int index)
{
    ensureParsed();
    if (index < 0 || index >= d_->params.size())
        throw FbError::usage(QStringLiteral("Параметр с индексом %1 не найден").arg(index));
    return d_->params[index].name;
}

// Accepts the name with or without a leading colon, so ":id" and "id" both find ID. The
// upper-cased form is tried on all parameters before the looser comparison, so an exact match
// wins. Returns -1 when there is none.
int Query::paramIndex(const QString &name)
{
    ensureParsed();
    QString up = name.startsWith(QLatin1Char(':')) ? name.mid(1) : name;
    up = up.toUpper();
    for (int i = 0; i < d_->params.size(); ++i)
        if (d_->params[i].name == up)
            return i;
    for (int i = 0; i < d_->params.size(); ++i)  // quoted names keep their case
        if (d_->params[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Stores the value without touching the cursor or the server; execQuery() converts it, so a value
// of the wrong kind is reported there. Setting a Variant also discards bytes given earlier by
// setParamBytes().
void Query::setParam(int index, const Variant &value)
{
    ensureParsed();
    if (index < 0 || index >= d_->params.size())
        throw FbError::usage(QStringLiteral("Параметр с индексом %1 не найден").arg(index));
    d_->params[index].value = value;
    d_->params[index].isBytes = false;
    d_->params[index].bytes.clear();
}

void Query::setParam(const QString &name, const Variant &value)
{
    const int i = paramIndex(name);
    if (i < 0)
        throw FbError::usage(QStringLiteral("Параметр %1 не найден").arg(name));
    setParam(i, value);
}

void Query::setParams(const QList<Variant> &values)
{
    // Surplus values are ignored, and parameters beyond the end of the list keep what they had:
    // two values for three parameters leave the third unchanged.
    const int n = std::min<int>(paramCount(), int(values.size()));
    for (int i = 0; i < n; ++i)
        setParam(i, values[i]);
}

void Query::setParamBytes(int index, const QByteArray &bytes)
{
    // setParam() goes first because it checks the index and clears the bytes and the flag; called
    // after the next two lines it would undo them.
    setParam(index, Variant::null());
    d_->params[index].bytes = bytes;
    d_->params[index].isBytes = true;
}

Variant Query::param(int index)
{
    ensureParsed();
    if (index < 0 || index >= d_->params.size())
        throw FbError::usage(QStringLiteral("Параметр с индексом %1 не найден").arg(index));
    const InParam &p = d_->params[index];
    return p.isBytes ? Variant(QString::fromLatin1(p.bytes)) : p.value;
}

void Query::clearParams()
{
    ensureParsed();
    for (InParam &p : d_->params) {
        p.value = Variant::null();
        p.isBytes = false;
        p.bytes.clear();
    }
}

// Drops everything tied to an earlier connection. The cursor pointer is simply forgotten, with no
// call to close it, and eof_ is set so that the getters answer null instead of reading a stale
// row. Parameter values stay, and the next prepare() builds a new statement.
void Query::checkGeneration()
{
    if (d_->stmt && db_ && d_->generation != db_->generation()) {
        // The connection was closed or restored: the old handles are gone.
        rs_ = nullptr;
        hasSingleRow_ = false;
        eof_ = true;
        d_->releaseStatement();
    }
}

bool Query::prepared() const { return d_->stmt != nullptr; }

void Query::unprepare()
{
    close();
    d_->releaseStatement();
}

// Gives a running transaction or throws. With autoStart_ on, an idle one is started here, so
// preparing a statement, or merely asking for its fields, can start a transaction.
Transaction *Query::activeTransaction()
{
    if (!tr_)
        throw FbError::usage(QStringLiteral("У запроса не указана транзакция"));
    if (!tr_->active()) {
        if (!autoStart_)
            throw FbError::usage(QStringLiteral("Транзакция не активна"));
        tr_->start();
    }
    return tr_;
}

// Cheap to call repeatedly: with an unchanged text and connection it returns before close(), so
// fieldCount() or isSelect() can be used in the middle of a fetch without losing the cursor. A
// changed text closes the cursor and prepares anew.
void Query::prepare()
{
    if (!db_)
        throw FbError::usage(QStringLiteral("У запроса не указана база данных"));
    // First: a lost connection whose restore is due is restored here, and the
    // statement of the old connection is then prepared again.
    if (db_->isConnectionLost())
        db_->attachment();
    checkGeneration();
    ensureParsed();
    if (d_->stmt && d_->preparedText == d_->parsedParams.sql)
        return;
    close();
    d_->releaseStatement();
    if (d_->parsedParams.sql.trimmed().isEmpty())
        throw FbError::usage(QStringLiteral("Пустой текст запроса"));
    Firebird::IAttachment *att = db_->attachment();
    Transaction *tr = activeTransaction();
    const QByteArray text = d_->parsedParams.sql.toUtf8();
    traceSql(TraceKind::Prepare, d_->parsedParams.sql);
    try {
        // The prefetch flag brings the statement's type and metadata along with the prepare, which
        // saves round trips for the calls that follow. The offsets are copied into plain lists so
        // that reading a column needs no call to the client library.
        run([&] {
            Status st;
            d_->stmt = att->prepare(&st, tr->handle(), unsigned(text.size()), text.constData(),
                                    unsigned(db_->sqlDialect()), IStatement::PREPARE_PREFETCH_METADATA);
            d_->stmtType = int(d_->stmt->getType(&st));
            d_->inMeta = d_->stmt->getInputMetadata(&st);
            d_->outMeta = d_->stmt->getOutputMetadata(&st);
            const unsigned outCount = d_->outMeta->getCount(&st);
            d_->outFields.clear();
            d_->outOffset.clear();
            d_->outNullOffset.clear();
            for (unsigned i = 0; i < outCount; ++i) {
                d_->outFields.append(describe(d_->outMeta, i));
                d_->outOffset.append(d_->outMeta->getOffset(&st, i));
                d_->outNullOffset.append(d_->outMeta->getNullOffset(&st, i));
            }
            d_->outBuf.assign(d_->outMeta->getMessageLength(&st) + 8, 0);
            const unsigned inCount = d_->inMeta->getCount(&st);
            d_->inFields.clear();
            for (unsigned i = 0; i < inCount; ++i)
                d_->inFields.append(describe(d_->inMeta, i));
        });
    } catch (const FbError &e) {
        // The failure may have come after the statement or some metadata was obtained. Releasing
        // all of it leaves stmt null, which makes the next call prepare from the start.
        d_->releaseStatement();
        fail(e);
    }
    // execQuery() uses one marker number for both placeholderParam and inFields, so the two must
    // have equal length. The server's count is saved first because releaseStatement() empties
    // inFields.
    if (d_->inFields.size() != d_->placeholderParam.size()) {
        const auto n = d_->inFields.size();
        d_->releaseStatement();
        throw FbError::usage(QStringLiteral("Число параметров запроса (%1) не совпадает с описанием сервера (%2)")
                                 .arg(d_->placeholderParam.size())
                                 .arg(n));
    }
    d_->generation = db_->generation();
    d_->preparedText = d_->parsedParams.sql;
}

int Query::statementType()
{
    prepare();
    return d_->stmtType;
}

bool Query::isSelect()
{
    const int t = statementType();
    return t == isc_info_sql_stmt_select || t == isc_info_sql_stmt_select_for_upd;
}

namespace {

// Chooses how a value travels for a parameter of the given description.
Wire wireFor(const FieldInfo &target, const Variant &v, bool isBytes, const QByteArray &bytes, QByteArray &text)
{
    // Starts from the target's own description; returning it unchanged sends the value in exactly
    // the type the engine expects. Otherwise w is replaced by a type that holds the value as it
    // is, and the engine converts it.
    Wire w;
    w.type = unsigned(target.sqlType);
    w.subType = target.subType;
    w.length = unsigned(target.length);
    w.scale = target.scale;
    w.charSet = unsigned(target.charSet);
    const bool targetInt = target.sqlType == SqlShort || target.sqlType == SqlLong || target.sqlType == SqlInt64;
    const bool targetText = target.sqlType == SqlText || target.sqlType == SqlVarying;
    if (isBytes) {
        // Raw bytes go out as octets, so no character set conversion is applied to them. A blob
        // target keeps its own type, as its contents travel apart from the message.
        text = bytes;
        if (target.sqlType == SqlBlob)
            return w;
        w.type = SqlVarying;
        w.subType = 0;
        w.scale = 0;
        w.charSet = kCharSetOctets;
        w.length = unsigned(std::max<qsizetype>(1, text.size()));
        return w;
    }
    // The value will be sent as NULL, so no conversion is needed and the target's type serves as
    // it is.
    if (v.isEmptyOrNull())
        return w;
    switch (v.type()) {
    case VarType::UString: {
        const QString s = v.toString();
        const bool octets = (target.charSet & 0xFF) == int(kCharSetOctets) ||
                            (target.sqlType == SqlBlob && target.subType != 1);
        text = octets ? s.toLatin1() : s.toUtf8();
        if (target.sqlType == SqlBlob)
            return w;
        w.type = SqlVarying;
        w.subType = 0;
        w.scale = 0;
        w.charSet = octets ? kCharSetOctets : kCharSetUtf8;
        // The declared length is that of this very text, but at least 1, so an empty text never
        // declares a column of length zero. Its real length of 0 is written in front of the data.
        w.length = unsigned(std::max<qsizetype>(1, text.size()));
        return w;
    }
    case VarType::Boolean:
        if (target.sqlType == SqlBoolean)
            return w;
        w = {SqlInt64, 0, 8, 0, 0};
        return w;
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Double:
    case VarType::Currency:
        // A NUMERIC target gets an integer of the same scale, and execQuery() does the scaling and
        // rounding itself. For a scale of -2 the number 12.5 travels as 1250.
        if (targetInt && target.scale < 0) {
            w = {SqlInt64, 0, 8, target.scale, 0};
            return w;
        }
        if (target.sqlType == SqlBlob || targetText) {
            text = v.toString().toUtf8();
            if (target.sqlType == SqlBlob)
                return w;
            w = {SqlVarying, 0, unsigned(std::max<qsizetype>(1, text.size())), 0, kCharSetUtf8};
            return w;
        }
        // The target is neither text, blob nor a scaled integer. A Currency goes as its raw
        // integer with four decimals, so 1.5 is sent as 15000 with scale -4 and no binary fraction
        // comes in between.
        if (v.type() == VarType::Double)
            w = {SqlDouble, 0, 8, 0, 0};
        else if (v.type() == VarType::Currency)
            w = {SqlInt64, 0, 8, -4, 0};
        else
            w = {SqlInt64, 0, 8, 0, 0};
        return w;
    case VarType::Date:
        // DATE and TIME targets receive just their part of the value. Anything else gets a full
        // timestamp, and the engine converts it to what the target needs.
        if (target.sqlType == SqlDate || target.sqlType == SqlTime)
            return w;
        w = {SqlTimestamp, 0, 8, 0, 0};
        return w;
    default:
        throw FbError::usage(QStringLiteral("Неподдерживаемый тип значения параметра: %1").arg(v.typeName()));
    }
}

// The longest text a VARCHAR of a message holds.
constexpr qsizetype kMaxVaryingBytes = 32765;

// Characters of a UTF-8 text (code points, as the engine counts them).
qsizetype utf8Chars(const QByteArray &t)
{
    // Continuation bytes of UTF-8 have the form 10xxxxxx and are skipped, so the count is of
    // leading bytes: a Cyrillic letter followed by a Latin one is three bytes and gives 2.
    qsizetype n = 0;
    for (const char c : t)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// What a parameter is in a message for people: the column it is written to (as the
// engine describes it, or as the statement's text shows it), else its name or position.
QString parameterWhat(const FieldInfo &target, const QString &column, const QString &name, int position)
{
    if (!target.fieldName.isEmpty() && !target.relation.isEmpty())
        return QStringLiteral("поле %1 таблицы %2").arg(target.fieldName, target.relation);
    // The column found in the statement's text comes as table and field joined by a dot: T.NAME is
    // split at the last dot into table T and field NAME. Without such a dot the parameter's name
    // is used, and an unnamed one is numbered from 1.
    const int dot = column.lastIndexOf(u'.');
    if (dot > 0)
        return QStringLiteral("поле %1 таблицы %2").arg(column.mid(dot + 1), column.left(dot));
    if (!name.isEmpty())
        return QStringLiteral("параметр %1").arg(name);
    return QStringLiteral("параметр %1").arg(position + 1);
}

// Why a text cannot go: its limit and length, in characters or bytes.
struct TextRefusal {
    int limit = 0;
    int actual = 0;
    bool bytes = false;
};

// A text travels as a VARCHAR of the length it needs. It must fit what the statement
// expects there (a text column or parameter: its declared characters; anything else: what
// a VARCHAR of a message holds), else it is refused by name and nothing is sent. Blanks
// beyond the limit are dropped, as the engine drops them itself.
std::optional<TextRefusal> checkTextFits(const FieldInfo &target, Wire &w, QByteArray &text)
{
    if (w.type != SqlVarying)
        return std::nullopt;
    const bool octets = w.charSet == kCharSetOctets;
    const bool targetText = target.sqlType == SqlText || target.sqlType == SqlVarying;
    const bool targetOctets = (target.charSet & 0xFF) == int(kCharSetOctets);
    if (targetText) {
        const qsizetype limit = targetOctets ? target.length : target.charLength;
        const bool inBytes = targetOctets || octets;
        auto length = [&] { return inBytes ? text.size() : utf8Chars(text); };
        qsizetype actual = length();
        // For a limit of 10, a text of 12 characters ending in two blanks is cut to 10 and passes.
        // With one blank at the end it stops at 11 and is refused, reporting the full length of
        // 12, because text is cut only after the check. A blank is one byte in UTF-8, so end and
        // actual can fall together.
        if (actual > limit) {
            qsizetype end = text.size();
            while (end > 0 && text[end - 1] == ' ' && actual > limit) {
                --end;
                --actual;
            }
            if (actual > limit)
                return TextRefusal{int(limit), int(length()), inBytes};
            text.truncate(end);
            w.length = unsigned(std::max<qsizetype>(1, text.size()));
        }
    }
    // Checked for every VARCHAR, whatever the target. It also ensures that the length fits the
    // two-byte prefix written in front of the text.
    if (text.size() > kMaxVaryingBytes)
        return TextRefusal{int(kMaxVaryingBytes), int(text.size()), true};
    return std::nullopt;
}

}  // namespace

void Query::execQuery()
{
    // An explicit close is needed because prepare() returns early for an unchanged statement and
    // would leave the old cursor open. The transaction and attachment handles are fetched after
    // prepare(), which may have restored the connection and so replaced them.
    close();
    prepare();
    Transaction *tr = activeTransaction();
    Firebird::ITransaction *tra = tr->handle();
    Firebird::IAttachment *att = db_->attachment();

    traceSql(TraceKind::Execute, d_->parsedParams.sql);
    // The wire form of the parameters; rebuilt only when it changes.
    const int n = int(d_->placeholderParam.size());
    QVector<Wire> wire(n);
    QVector<QByteArray> texts(n);
    // All values are converted and measured before anything is written or sent, so a refused text
    // creates no blob and runs no statement. The converted bytes stay in texts for the packing
    // step below.
    for (int i = 0; i < n; ++i) {
        const InParam &p = d_->params[d_->placeholderParam[i]];
        wire[i] = wireFor(d_->inFields[i], p.value, p.isBytes, p.bytes, texts[i]);
        if (const std::optional<TextRefusal> r = checkTextFits(d_->inFields[i], wire[i], texts[i])) {
            const QStringList columns = sql::placeholderColumns(d_->expanded);
            // The columns read from the text are used only if there is one for each marker; with
            // another count they could not be matched by position, and the message falls back to
            // the parameter's name or number.
            const QString column = columns.size() == n ? columns[i] : QString();
            close();
            fail(FbError::valueTooLong(parameterWhat(d_->inFields[i], column, p.name, d_->placeholderParam[i]),
                                       r->limit, r->actual, r->bytes));
        }
    }
    try {
        run([&] {
            Status st;
            bool rebuild = !d_->wireMeta || d_->wire.size() != n;
            if (!rebuild)
                for (int i = 0; i < n && !rebuild; ++i) {
                    const Wire &a = wire[i];
                    const Wire &b = d_->wire[i];
                    // Texts change length from run to run, and a new layout for each would be
                    // wasteful. After a run with "abc" the length is 3: "ab" fits and reuses the
                    // buffer, "abcd" forces a rebuild. Any other difference in type, scale or
                    // character set rebuilds as well.
                    if (a.type == SqlVarying && b.type == SqlVarying && a.charSet == b.charSet &&
                        a.length <= b.length)
                        wire[i].length = b.length;  // a longer buffer takes shorter texts
                    else if (!(a == b))
                        rebuild = true;
                }
            if (rebuild) {
                if (d_->wireMeta)
                    d_->wireMeta->release();
                // Set to null before the new layout is built: if the builder fails halfway, the
                // next execution finds no wireMeta and rebuilds, instead of using a released
                // object.
                d_->wireMeta = nullptr;
                Firebird::IMetadataBuilder *b = d_->inMeta->getBuilder(&st);
                std::unique_ptr<Firebird::IMetadataBuilder, Releaser<Firebird::IMetadataBuilder>> guard(b);
                for (int i = 0; i < n; ++i) {
                    const Wire &w = wire[i];
                    // The added bit marks the item as nullable, so that the null indicator written
                    // below is honoured for any parameter.
                    b->setType(&st, unsigned(i), w.type | 1u);
                    b->setSubType(&st, unsigned(i), w.subType);
                    b->setLength(&st, unsigned(i), w.length);
                    b->setScale(&st, unsigned(i), w.scale);
                    b->setCharSet(&st, unsigned(i), w.charSet);
                }
                d_->wireMeta = b->getMetadata(&st);
                d_->wire = wire;
                d_->wireOffset.resize(n);
                d_->wireNullOffset.resize(n);
                for (int i = 0; i < n; ++i) {
                    d_->wireOffset[i] = d_->wireMeta->getOffset(&st, unsigned(i));
                    d_->wireNullOffset[i] = d_->wireMeta->getNullOffset(&st, unsigned(i));
                }
                d_->inBuf.assign(d_->wireMeta->getMessageLength(&st) + 8, 0);
            }
            unsigned char *buf = d_->inBuf.data();
            for (int i = 0; i < n; ++i) {
                const InParam &p = d_->params[d_->placeholderParam[i]];
                const Wire &w = d_->wire[i];
                const unsigned off = d_->wireOffset[i];
                const bool null = !p.isBytes && p.value.isEmptyOrNull();
                // The indicator is -1 for NULL and 0 for a value. It is written on every run
                // because the buffer is reused; for NULL the old data bytes may stay, as the
                // indicator overrides them.
                writeAt<short>(buf, d_->wireNullOffset[i], null ? -1 : 0);
                if (null)
                    continue;
                const Variant &v = p.value;
                switch (w.type) {
                case SqlVarying: {
                    const QByteArray &t = texts[i];
                    // A VARCHAR is a two-byte length followed by the bytes, without a terminator.
                    // What an earlier, longer text left behind lies past that length and is not
                    // read.
                    writeAt<unsigned short>(buf, off, static_cast<unsigned short>(t.size()));
                    std::memcpy(buf + off + 2, t.constData(), size_t(t.size()));
                    break;
                }
                case SqlText: {
                    // a CHAR parameter keeps its own type only for octets
                    const QByteArray &t = texts[i];
                    std::memset(buf + off, ' ', w.length);
                    std::memcpy(buf + off, t.constData(), std::min<size_t>(size_t(t.size()), w.length));
                    break;
                }
                case SqlBlob: {
                    const QByteArray &t = texts[i].isNull() && !p.isBytes ? v.toString().toUtf8() : texts[i];
                    ISC_QUAD id{};
                    // A blob does not fit in the message: it is created in the same transaction,
                    // filled in pieces, and just its id goes into the buffer. 70000 bytes are
                    // written as 32768, 32768 and 4464. It is closed before the statement that
                    // refers to it runs.
                    Firebird::IBlob *blob = att->createBlob(&st, tra, &id, 0, nullptr);
                    for (qsizetype pos = 0; pos < t.size(); pos += 32768) {
                        const qsizetype chunk = std::min<qsizetype>(32768, t.size() - pos);
                        blob->putSegment(&st, unsigned(chunk), t.constData() + pos);
                    }
                    blob->close(&st);
                    writeAt<ISC_QUAD>(buf, off, id);
                    break;
                }
                case SqlInt64:
                case SqlLong:
                case SqlShort: {
                    qint64 value;
                    if (w.scale < 0) {
                        const qint64 factor = pow10(-w.scale);
                        if (v.type() == VarType::Currency) {
                            // raw has 4 decimals
                            const qint64 raw = v.toCurrency().raw();
                            if (-w.scale >= 4)
                                value = raw * pow10(-w.scale - 4);
                            else {
                                const qint64 div = pow10(4 + w.scale);
                                // Rounds half away from zero, in integers. With scale -2, div is
                                // 100: raw 12345 (1.2345) gives 123 with remainder 45 and stays
                                // 123, raw 12350 becomes 124, and -12350 becomes -124.
                                value = raw / div + ((raw % div) * 2 >= div ? 1 : (raw % div) * 2 <= -div ? -1 : 0);
                            }
                        } else if (v.isOrdinal()) {
                            value = v.toInt64() * factor;
                        } else {
                            const double d = std::round(v.toDouble() * double(factor));
                            // Written as a negated comparison so that NaN is refused too, since
                            // every comparison with NaN is false. The bound lies just below the
                            // largest qint64, which keeps the cast that follows defined.
                            if (!(std::fabs(d) < 9.2e18))
                                throw FbError::usage(QStringLiteral("Значение параметра %1 вне допустимого диапазона").arg(i + 1));
                            value = qint64(d);
                        }
                    } else if (v.type() == VarType::Boolean) {
                        value = v.toBool() ? 1 : 0;
                    } else {
                        value = v.toInt64();
                    }
                    if (w.type == SqlInt64)
                        writeAt<qint64>(buf, off, value);
                    else if (w.type == SqlLong)
                        writeAt<qint32>(buf, off, qint32(value));
                    else
                        writeAt<qint16>(buf, off, qint16(value));
                    break;
                }
                case SqlDouble:
                    writeAt<double>(buf, off, v.toDouble());
                    break;
                case SqlFloat:
                    writeAt<float>(buf, off, float(v.toDouble()));
                    break;
                case SqlBoolean:
                    writeAt<unsigned char>(buf, off, v.toBool() ? 1 : 0);
                    break;
                case SqlDate:
                case SqlTime:
                case SqlTimestamp: {
                    const TDateTime dt = v.toDateTime();
                    const ISC_DATE date = ISC_DATE(qint64(dt.datePart().value()) + kIscDateOffset);
                    // Rounded to whole milliseconds, then expressed in tenths of them. Just before
                    // midnight this can reach a full day: 23:59:59.9996 becomes 864000000 units. A
                    // timestamp therefore carries the quotient into the date and keeps the
                    // remainder, while a TIME wraps to zero.
                    const ISC_TIME time = ISC_TIME(std::llround(dt.timePart().value() * kTimeUnitsPerDay / 10.0) * 10);
                    if (w.type == SqlDate)
                        writeAt<ISC_DATE>(buf, off, date);
                    else if (w.type == SqlTime)
                        writeAt<ISC_TIME>(buf, off, time % ISC_TIME(kTimeUnitsPerDay));
                    else {
                        writeAt<ISC_DATE>(buf, off, date + ISC_DATE(time / ISC_TIME(kTimeUnitsPerDay)));
                        writeAt<ISC_TIME>(buf, off + 4, time % ISC_TIME(kTimeUnitsPerDay));
                    }
                    break;
                }
                default:
                    throw FbError::usage(
                        QStringLiteral("Неподдерживаемый тип параметра %1 (%2)").arg(i + 1).arg(w.type));
                }
            }
            const bool cursor = d_->stmtType == isc_info_sql_stmt_select ||
                                d_->stmtType == isc_info_sql_stmt_select_for_upd;
            if (cursor) {
                IResultSet *rs = d_->stmt->openCursor(&st, tra, d_->wireMeta, buf, d_->outMeta, 0);
                // The cursor is stored before the first fetch, so that close() in the handler can
                // free it if that fetch fails. The fetch puts the query on its first row, or sets
                // eof_ when there is none; next() is for the second row onwards.
                rs_ = rs;
                eof_ = rs->fetchNext(&st, d_->outBuf.data()) != Firebird::IStatus::RESULT_OK;
            } else {
                d_->stmt->execute(&st, tra, d_->wireMeta, buf, d_->outMeta, d_->outBuf.data());
                // A statement without a cursor can still return one row, such as an INSERT with
                // RETURNING. That row is already in outBuf and readable by value() until next() or
                // close() ends it.
                hasSingleRow_ = !d_->outFields.isEmpty();
                eof_ = !hasSingleRow_;
            }
        });
    } catch (const FbError &e) {
        close();
        fail(e);
    } catch (const Exception &e) {
        // Other exceptions, such as a Variant that cannot be converted, become usage errors so
        // that callers meet a single type. This handler must follow the one for FbError, which
        // derives from Exception and would otherwise be caught here and lose its codes.
        close();
        throw FbError::usage(e.message());
    }
    // A select is left uncommitted because its cursor lives in the transaction and still has rows
    // to give.
    if (autoCommit_ && !isSelect() && tr->active())
        tr->commit();
}

// Moves to the next row and returns false when there is none. Without a cursor it ends at once,
// which also finishes the single row of a RETURNING statement. A failed fetch closes the cursor
// before the error goes out.
bool Query::next()
{
    // A cursor of a closed or restored connection is gone, and so is one whose connection
    // object was destroyed: the client library must not be asked for its rows.
    checkGeneration();
    if (rs_ && !db_)
        rs_ = nullptr;
    if (!rs_) {
        eof_ = true;
        hasSingleRow_ = false;
        return false;
    }
    auto *rs = static_cast<IResultSet *>(rs_);
    try {
        run([&] {
            Status st;
            eof_ = rs->fetchNext(&st, d_->outBuf.data()) != Firebird::IStatus::RESULT_OK;
        });
    } catch (const FbError &e) {
        close();
        fail(e);
    }
    return !eof_;
}

// Ends the cursor but keeps the statement and parameters, so execQuery() can run again without
// preparing. With no cursor open it just resets the row flags, which makes it cheap to call from
// every setter.
void Query::close()
{
    hasSingleRow_ = false;
    eof_ = true;
    if (!rs_)
        return;
    auto *rs = static_cast<IResultSet *>(rs_);
    // Cleared before the server is called, so whatever happens next, this cursor is not closed a
    // second time.
    rs_ = nullptr;
    if (db_ && d_->generation == db_->generation() && db_->connected()) {
        try {
            Status st;
            rs->close(&st);
            // A successful close frees the cursor object as well, so release() must not follow. It
            // is left for a cursor that could not be closed or whose connection is no longer the
            // current one.
            return;
        } catch (const Firebird::FbException &e) {
            // the transaction ended: the cursor is gone with it; or the server ended
            // the connection, which is then given up before the cursor is freed
            abandonIfLost(db_, FbError::fromStatus(e.getStatus()));
        }
    }
    rs->release();
}

qint64 Query::rowsAffected()
{
    if (!d_->stmt)
        return 0;
    return run([&] {
        Status st;
        return qint64(d_->stmt->getAffectedRecords(&st));
    });
}

int Query::fieldCount()
{
    prepare();
    return int(d_->outFields.size());
}

FieldInfo Query::fieldInfo(int index)
{
    prepare();
    if (index < 0 || index >= d_->outFields.size())
        throw FbError::usage(QStringLiteral("Поле с индексом %1 не найдено").arg(index));
    return d_->outFields[index];
}

QList<FieldInfo> Query::fields()
{
    prepare();
    return QList<FieldInfo>(d_->outFields.begin(), d_->outFields.end());
}

// Takes an index into params, as setParam() does, and looks for its first marker. A name used in
// several places is thus described by its first use, although the engine may expect another type
// at a later one.
FieldInfo Query::paramInfo(int index)
{
    prepare();
    for (int i = 0; i < d_->placeholderParam.size(); ++i)
        if (d_->placeholderParam[i] == index)
            return d_->inFields[i];
    throw FbError::usage(QStringLiteral("Параметр с индексом %1 не найден").arg(index));
}

int Query::fieldIndex(const QString &name) const
{
    // Prepares on demand so that columns can be looked up before execution; the method is const
    // for callers, hence the cast. Names are compared by the column's alias, without regard to
    // case, and the first match wins.
    if (!d_->stmt)
        const_cast<Query *>(this)->prepare();
    for (int i = 0; i < d_->outFields.size(); ++i)
        if (d_->outFields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool Query::isNull(int index) const
{
    // Tested before the index, so with no current row even an invalid index answers true and does
    // not throw. value() and asBytes() ask here first, which keeps them from reading a buffer that
    // holds no row.
    if (eof_)
        return true;
    if (index < 0 || index >= d_->outFields.size())
        throw FbError::usage(QStringLiteral("Поле с индексом %1 не найдено").arg(index));
    return readAt<short>(d_->outBuf.data(), d_->outNullOffset[index]) != 0;
}

// Gives the stored bytes without decoding; a CHAR comes at its full byte length, padding included.
// Types other than text and blob are rendered by value(), which in turn calls back here for blobs
// alone, so the two cannot call each other endlessly.
QByteArray Query::asBytes(int index) const
{
    if (isNull(index))
        return {};
    const FieldInfo &f = d_->outFields[index];
    const unsigned char *buf = d_->outBuf.data();
    const unsigned off = d_->outOffset[index];
    switch (f.sqlType) {
    case SqlVarying:
        return QByteArray(reinterpret_cast<const char *>(buf + off + 2), readAt<unsigned short>(buf, off));
    case SqlText:
        return QByteArray(reinterpret_cast<const char *>(buf + off), f.length);
    case SqlBlob: {
        ISC_QUAD id = readAt<ISC_QUAD>(buf, off);
        QByteArray out;
        try {
            run([&] {
                Status st;
                Firebird::IAttachment *att = db_->attachment();
                // The row holds just the blob's id, so reading the contents needs the connection
                // and the transaction at this moment, not only the buffer.
                Firebird::IBlob *blob = att->openBlob(&st, tr_->handle(), &id, 0, nullptr);
                char chunk[32768];
                for (;;) {
                    unsigned got = 0;
                    const int r = blob->getSegment(&st, sizeof chunk, chunk, &got);
                    // RESULT_SEGMENT means that the segment was longer than the chunk and its rest
                    // comes with the next call, so its data is appended like that of a complete
                    // one. Another result ends the loop.
                    if (r == Firebird::IStatus::RESULT_OK || r == Firebird::IStatus::RESULT_SEGMENT)
                        out.append(chunk, int(got));
                    else
                        break;
                }
                blob->close(&st);
            });
        } catch (const FbError &e) {
            fail(e);
        }
        return out;
    }
    default:
        return value(index).toString().toUtf8();
    }
}

Variant Query::value(int index) const
{
    if (isNull(index))
        return Variant::null();
    const FieldInfo &f = d_->outFields[index];
    const unsigned char *buf = d_->outBuf.data();
    const unsigned off = d_->outOffset[index];
    switch (f.sqlType) {
    case SqlVarying:
        return decodeText(reinterpret_cast<const char *>(buf + off + 2), readAt<unsigned short>(buf, off), f.charSet);
    case SqlText: {
        int n = f.length;
        const char *p = reinterpret_cast<const char *>(buf + off);
        // A UTF-8 CHAR(5) holding AB arrives as 20 bytes, AB and 18 blanks. The blanks are always
        // cut for UTF-8, and if trimming is off the text is then filled up to 5 characters again.
        if (trimChar_ || (f.charSet & 0xFF) == int(kCharSetUtf8))
            while (n > 0 && p[n - 1] == ' ')
                --n;
        QString s = decodeText(p, n, f.charSet);
        // UTF8 pads to four bytes a character: the value is the declared number of characters
        if (!trimChar_ && s.size() < f.charLength)
            s += QString(f.charLength - s.size(), QLatin1Char(' '));
        return s;
    }
    case SqlShort:
    case SqlLong:
    case SqlInt64: {
        const qint64 raw = f.sqlType == SqlShort ? readAt<qint16>(buf, off)
                           : f.sqlType == SqlLong ? readAt<qint32>(buf, off)
                                                  : readAt<qint64>(buf, off);
        if (f.scale == 0)
            return f.sqlType == SqlInt64 ? Variant(qint64(raw)) : Variant(qint32(raw));
        // Up to four decimals fit a Currency exactly: raw 12345 with scale -2 becomes 1234500 in
        // units of 1/10000, that is 123.45. Smaller integer types and finer scales go through a
        // double instead.
        if (f.sqlType == SqlInt64 && f.scale >= -4 && f.scale < 0)
            return Variant(Currency::fromRaw(raw * pow10(4 + f.scale)));
        return Variant(double(raw) / std::pow(10.0, -f.scale));
    }
    case SqlFloat:
        return Variant(double(readAt<float>(buf, off)));
    case SqlDouble:
        return Variant(readAt<double>(buf, off));
    case SqlBoolean:
        return Variant(readAt<unsigned char>(buf, off) != 0);
    case SqlDate:
        return Variant(TDateTime(double(qint64(readAt<ISC_DATE>(buf, off)) - kIscDateOffset)));
    case SqlTime:
        // The integer division by 10 drops anything finer than a millisecond before the value
        // becomes a fraction of a day: 432000000 units give 0.5, which is noon.
        return Variant(TDateTime(double(readAt<ISC_TIME>(buf, off) / 10) / (kTimeUnitsPerDay / 10.0)));
    case SqlTimestamp: {
        const double days = double(qint64(readAt<ISC_DATE>(buf, off)) - kIscDateOffset);
        const double time = double(readAt<ISC_TIME>(buf, off + 4) / 10) / (kTimeUnitsPerDay / 10.0);
        return Variant(TDateTime::compose(TDateTime(days), TDateTime(time)));
    }
    case SqlBlob: {
        const QByteArray bytes = asBytes(index);
        // Subtype 1 is a text blob and is decoded by its character set. Other blobs become Latin-1
        // text with one character per byte, matching how execQuery() sends a string to them.
        return f.subType == 1 ? Variant(decodeText(bytes.constData(), int(bytes.size()), f.charSet))
                              : Variant(QString::fromLatin1(bytes));
    }
    case SqlNull:
        return Variant::null();
    default:
        throw FbError::usage(QStringLiteral("Неподдерживаемый тип поля %1 (%2)").arg(f.name).arg(f.sqlType));
    }
}

Variant Query::value(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw FbError::usage(QStringLiteral("Поле %1 не найдено").arg(name));
    return value(i);
}

// NULL becomes an empty string here, and zero in the two numeric getters that follow. Callers that
// must tell NULL from a real empty or zero value have to ask isNull().
QString Query::asString(int index) const
{
    const Variant v = value(index);
    return v.isNull() ? QString() : v.toString();
}

qint64 Query::asInt64(int index) const
{
    const Variant v = value(index);
    return v.isNull() ? 0 : v.toInt64();
}

double Query::asDouble(int index) const
{
    const Variant v = value(index);
    return v.isNull() ? 0.0 : v.toDouble();
}

// Copies the current row, so the list remains valid after next() overwrites the buffer. Blob
// columns are read in full. With no current row it holds one null for each column.
QList<Variant> Query::row() const
{
    QList<Variant> out;
    out.reserve(d_->outFields.size());
    for (int i = 0; i < d_->outFields.size(); ++i)
        out.append(value(i));
    return out;
}

}  // namespace kw::fb
