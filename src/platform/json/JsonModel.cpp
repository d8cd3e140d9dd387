/*
 * Keeps a JSON document as a tree of shared nodes, writes it as text and builds it from text. A
 * container owns its children by shared pointers, and each child points back with a raw
 * m_container, so both sides must change together: adopt and detach do this for single edits,
 * ParseAccess for fresh nodes of a parse. Text passes as events from the nlohmann parser to
 * Builder, which hangs new nodes under the innermost open container. Releasing, freeing and
 * writing use explicit lists instead of recursion, so deep nesting does not use up the call stack.
 */
#include "platform/json/JsonModel.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <iterator>

namespace kw::json {

namespace {

// Never returns, so code after a check such as the nil test in addPair may rely on the condition.
// The second argument is the exception class name the script error carries.
[[noreturn]] void fail(const QString &message, const char *cls = "Exception")
{
    throw kw::script::ScriptError(message, QString::fromLatin1(cls));
}

} // namespace

// ---- the nodes ---------------------------------------------------------------------------

TJSONAncestor::~TJSONAncestor() = default;

QString TJSONAncestor::className() const
{
    switch (m_kind) {
    case Kind::Bare: return QStringLiteral("TJSONAncestor");
    case Kind::String: return QStringLiteral("TJSONString");
    case Kind::Number: return QStringLiteral("TJSONNumber");
    case Kind::True: return QStringLiteral("TJSONTrue");
    case Kind::False: return QStringLiteral("TJSONFalse");
    case Kind::Null: return QStringLiteral("TJSONNull");
    case Kind::Pair: return QStringLiteral("TJSONPair");
    case Kind::Object: return QStringLiteral("TJSONObject");
    case Kind::Array: return QStringLiteral("TJSONArray");
    }
    return QStringLiteral("TJSONAncestor");
}

// Takes the node out of its container on both sides: removeChild drops the owning pointer, then
// the back pointer is cleared. Without keep, that second write could hit a node already destroyed.
// The node must be owned by a shared_ptr, as shared_from_this needs one. A node without a
// container is left alone.
void TJSONAncestor::detach()
{
    if (TJSONAncestor *c = m_container) {
        // the container may hold the last reference: keep the node for the caller
        NodePtr keep = shared_from_this();
        c->removeChild(this);
        m_container = nullptr;
    }
}

// Prepares child for this container; the caller then stores the pointer itself. The climb through
// m_container looks for child among this node and its ancestors: if array A holds B, adding A to B
// meets A one step up and fails. A child that holds nothing is compared with this node only, which
// keeps adding leaves cheap at any depth. Both checks come before detach, so a refused child stays
// where it was.
void TJSONAncestor::adopt(TJSONAncestor *child)
{
    // Only a node that holds something can be above this one.
    for (const TJSONAncestor *up = this; up && (up == this || !child->holdsNothing()); up = up->m_container)
        if (up == child)
            fail(QStringLiteral("Значение JSON нельзя вложить в само себя"), "EJSONException");
    if (kw::script::ObjectHandles::isFreed(child))
        fail(QStringLiteral("Invalid class typecast"), "EInvalidCast");
    child->detach();
    child->m_container = this;
}

// Empties the list without recursion. A use count of 1 means the list held the last reference, so
// the node is about to die and its children are taken over first. A node that someone else still
// holds keeps its children and only loses its container.
void TJSONAncestor::releaseAll(std::vector<NodePtr> &nodes)
{
    // Children of a node released here are moved onto the list first, so no node's
    // destructor ever releases a deep chain by itself.
    while (!nodes.empty()) {
        NodePtr n = std::move(nodes.back());
        nodes.pop_back();
        if (!n)
            continue;
        n->m_container = nullptr;
        if (n.use_count() == 1)
            n->takeChildren(nodes);
    }
}

// Unlike releaseAll, this takes the tree apart whoever still holds its nodes. A node referenced
// elsewhere stays in memory, but empty, without a container and marked as freed, which is how
// adopt can refuse it later.
void TJSONAncestor::scriptFree()
{
    detach();
    // Everything below is freed with the node, as its owner would free it; each node
    // goes as soon as its children are on the list, so the list stays short.
    std::vector<NodePtr> pending;
    takeChildren(pending);
    while (!pending.empty()) {
        NodePtr n = std::move(pending.back());
        pending.pop_back();
        if (!n)
            continue;
        n->scriptMarks.freed = true;
        n->m_container = nullptr;
        n->takeChildren(pending);
    }
    scriptMarks.freed = true;
}

QString TJSONLiteral::value() const
{
    switch (kind()) {
    case Kind::True: return QStringLiteral("true");
    case Kind::False: return QStringLiteral("false");
    default: return QStringLiteral("null");
    }
}

NodePtr makeTrue() { return std::make_shared<TJSONLiteral>(Kind::True); }
NodePtr makeFalse() { return std::make_shared<TJSONLiteral>(Kind::False); }
NodePtr makeNull() { return std::make_shared<TJSONLiteral>(Kind::Null); }

std::shared_ptr<TJSONNumber> TJSONNumber::fromDouble(double v)
{
    if (!std::isfinite(v))
        fail(QStringLiteral("Число %1 нельзя записать в JSON").arg(v), "EJSONException");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::make_shared<TJSONNumber>(QString::fromLatin1(buf, r.ptr - buf));
}

std::shared_ptr<TJSONNumber> TJSONNumber::fromInt(qint64 v)
{
    return std::make_shared<TJSONNumber>(QString::number(v));
}

// Reads the kept text with a decimal point whatever the locale. Text that does not begin with a
// number gives 0.
double TJSONNumber::asDouble() const
{
    const QByteArray t = text().trimmed().toLatin1();
    double d = 0;
    const char *b = t.constData();
    const char *e = b + t.size();
    // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over.
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves d alone: too large gives an infinity, too small zero
        const qsizetype ex = t.indexOf('e') >= 0 ? t.indexOf('e') : t.indexOf('E');
        // A minus after the exponent letter tells underflow from overflow: 1e-400 gives 0, -1e400
        // gives minus infinity.
        const bool tiny = ex >= 0 && t.indexOf('-', ex) > ex;
        const bool negative = t.startsWith('-');
        d = tiny ? 0.0 : HUGE_VAL;
        return negative ? -d : d;
    }
    return r.ec == std::errc() ? d : 0.0;
}

// Whole numbers are read directly, since a double would lose digits above 2^53: 9007199254740993
// stays exact. Other forms go through asDouble and are cut towards zero, so 1.9e3 gives 1900 and
// -2.7 gives -2.
qint64 TJSONNumber::asInt() const
{
    bool ok = false;
    const qint64 i = text().trimmed().toLongLong(&ok);
    if (ok)
        return i;
    const double d = std::trunc(asDouble());
    // The text nan is a number to from_chars, and converting NaN to an integer is undefined, so it
    // becomes 0.
    if (std::isnan(d))
        return 0;
    // The constant is 2^63, one above the largest qint64, which a double cannot hold exactly.
    // Values at or beyond either end are clamped, because the cast is undefined outside the range.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

// Goes through the setters, so the name and value leave any container they were in and point back
// to this pair.
TJSONPair::TJSONPair(const std::shared_ptr<TJSONString> &name, const NodePtr &value) : TJSONAncestor(Kind::Pair)
{
    setName(name);
    setValue(value);
}

// Each container class empties itself in its own destructor: by the time the base destructor runs,
// the derived members are gone and a virtual takeChildren would no longer reach them.
TJSONPair::~TJSONPair()
{
    std::vector<NodePtr> kids;
    takeChildren(kids);
    releaseAll(kids);
}

// The new name is adopted before the old one is let go, so a refusal leaves the pair unchanged.
// The old name loses its back pointer first, since someone else may still hold it and must not see
// this pair as its container. A null name is allowed and leaves the pair unnamed.
void TJSONPair::setName(const std::shared_ptr<TJSONString> &name)
{
    if (name == m_name)
        return;
    if (name)
        adopt(name.get());
    std::vector<NodePtr> old;
    if (m_name) {
        m_name->m_container = nullptr;
        old.push_back(std::move(m_name));
    }
    m_name = name;
    releaseAll(old);
}

// Same order as setName, with one more condition: a pair cannot be a value. A null value is
// allowed, and toJSON writes it as null.
void TJSONPair::setValue(const NodePtr &value)
{
    if (value == m_value)
        return;
    if (value) {
        if (!value->isValue())
            fail(QStringLiteral("Значением пары JSON может быть только значение"), "EJSONException");
        adopt(value.get());
    }
    std::vector<NodePtr> old;
    if (m_value) {
        m_value->m_container = nullptr;
        old.push_back(std::move(m_value));
    }
    m_value = value;
    releaseAll(old);
}

// Drops only the owning pointer; the child's m_container is cleared by detach, which calls this.
void TJSONPair::removeChild(TJSONAncestor *child)
{
    if (m_name.get() == child)
        m_name.reset();
    if (m_value.get() == child)
        m_value.reset();
}

void TJSONPair::takeChildren(std::vector<NodePtr> &out)
{
    if (m_name)
        out.push_back(std::move(m_name));
    if (m_value)
        out.push_back(std::move(m_value));
    m_name.reset();
    m_value.reset();
}

TJSONObject::~TJSONObject()
{
    std::vector<NodePtr> kids;
    takeChildren(kids);
    releaseAll(kids);
}

std::shared_ptr<TJSONPair> TJSONObject::get(qint64 i) const
{
    if (i < 0 || i >= qint64(m_pairs.size()))
        return nullptr;
    return m_pairs[size_t(i)];
}

// A linear search with exact, case-sensitive comparison. Names need not be unique: with duplicates
// the first pair is returned, and pairs without a name are passed over.
std::shared_ptr<TJSONPair> TJSONObject::getByName(const QString &name) const
{
    for (const auto &p : m_pairs)
        if (p->name() && p->nameText() == name)
            return p;
    return nullptr;
}

// Adding a pair that is already in this object moves it to the end, because adopt detaches it
// before the append.
void TJSONObject::addPair(const std::shared_ptr<TJSONPair> &pair)
{
    if (!pair)
        fail(QStringLiteral("Пара JSON не создана (nil)"), "EJSONException");
    adopt(pair.get());
    m_pairs.push_back(pair);
}

// Removes the first match only. The local pointer keeps the pair alive once the object has dropped
// it, so the caller gets it whole and free to be added elsewhere.
std::shared_ptr<TJSONPair> TJSONObject::removePair(const QString &name)
{
    std::shared_ptr<TJSONPair> p = getByName(name);
    if (p)
        p->detach();
    return p;
}

void TJSONObject::removeChild(TJSONAncestor *child)
{
    for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it)
        if (it->get() == child) {
            m_pairs.erase(it);
            return;
        }
}

void TJSONObject::takeChildren(std::vector<NodePtr> &out)
{
    for (auto &p : m_pairs)
        out.push_back(std::move(p));
    m_pairs.clear();
}

TJSONArray::~TJSONArray()
{
    std::vector<NodePtr> kids;
    takeChildren(kids);
    releaseAll(kids);
}

// An index outside the array gives null rather than an error, the same answer as TJSONObject::get.
NodePtr TJSONArray::get(qint64 i) const
{
    if (i < 0 || i >= qint64(m_items.size()))
        return nullptr;
    return m_items[size_t(i)];
}

// The checks run before adopt, so a refused value stays in its present container. Pairs are
// refused: they have a place in objects only.
void TJSONArray::add(const NodePtr &value)
{
    if (!value)
        fail(QStringLiteral("Значение JSON не создано (nil)"), "EJSONException");
    if (!value->isValue())
        fail(QStringLiteral("Элементом массива JSON может быть только значение"), "EJSONException");
    adopt(value.get());
    m_items.push_back(value);
}

void TJSONArray::removeChild(TJSONAncestor *child)
{
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if (it->get() == child) {
            m_items.erase(it);
            return;
        }
}

void TJSONArray::takeChildren(std::vector<NodePtr> &out)
{
    for (auto &v : m_items)
        out.push_back(std::move(v));
    m_items.clear();
}

// ---- text out --------------------------------------------------------------------------

QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (u < 0x20)
                out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

// Walks the tree with its own stack; a frame's next counts how often the node was visited. For
// {"a":[1,2]} open writes the brace, the first visit writes "a": through the pair, the pair's
// first visit opens the array, and its items follow with a comma before the second. When next
// passes the last child, the closing bracket is written and the frame is popped.
QString TJSONAncestor::toJSON() const
{
    QString out;
    struct Frame
    {
        const TJSONAncestor *node;
        size_t next;
    };
    std::vector<Frame> stack;
    // Writes a leaf whole, or the opening of a container and remembers it.
    auto open = [&](const TJSONAncestor *n) {
        if (!n) {
            out += QLatin1String("null");
            return;
        }
        switch (n->m_kind) {
        case Kind::Bare: break;
        case Kind::String: {
            auto *s = static_cast<const TJSONString *>(n);
            out += s->isNull() ? QStringLiteral("null") : quoted(s->text());
            break;
        }
        case Kind::Number: {
            auto *s = static_cast<const TJSONString *>(n);
            // A number's text goes out exactly as kept, without quotes or reformatting.
            out += s->isNull() ? QStringLiteral("null") : s->text();
            break;
        }
        case Kind::True: out += QLatin1String("true"); break;
        case Kind::False: out += QLatin1String("false"); break;
        case Kind::Null: out += QLatin1String("null"); break;
        case Kind::Pair: {
            auto *p = static_cast<const TJSONPair *>(n);
            out += quoted(p->nameText());
            out += u':';
            stack.push_back({n, 0});
            break;
        }
        case Kind::Object:
            out += u'{';
            stack.push_back({n, 0});
            break;
        case Kind::Array:
            out += u'[';
            stack.push_back({n, 0});
            break;
        }
    };
    open(this);
    while (!stack.empty()) {
        const TJSONAncestor *n = stack.back().node;
        // The index is copied and advanced before open is called: open may push a frame and move
        // the vector's storage, which would leave a reference into it dangling.
        const size_t i = stack.back().next++;
        if (n->m_kind == Kind::Pair) {
            // A pair has a single child, its value: the first visit opens it and the second pops
            // the pair.
            if (i == 0)
                open(static_cast<const TJSONPair *>(n)->pairValue().get());
            else
                stack.pop_back();
        } else if (n->m_kind == Kind::Object) {
            const auto &pairs = static_cast<const TJSONObject *>(n)->pairs();
            if (i < pairs.size()) {
                if (i > 0)
                    out += u',';
                open(pairs[i].get());
            } else {
                out += u'}';
                stack.pop_back();
            }
        } else {
            const auto &items = static_cast<const TJSONArray *>(n)->items();
            if (i < items.size()) {
                if (i > 0)
                    out += u',';
                open(items[i].get());
            } else {
                out += u']';
                stack.pop_back();
            }
        }
    }
    return out;
}

// ---- parsing ---------------------------------------------------------------------------

// New nodes of a parse go straight into their new containers: none of them sits
// anywhere yet, so there is nothing to take them out of and no loop to look for.
struct ParseAccess
{
    // For nodes with no container yet: no detach or loop check takes place here, so a node that
    // already sits in a tree must go through adopt instead.
    static void append(TJSONArray &a, const NodePtr &v)
    {
        v->m_container = &a;
        a.m_items.push_back(v);
    }
    static void append(TJSONObject &o, const std::shared_ptr<TJSONPair> &p)
    {
        p->m_container = &o;
        o.m_pairs.push_back(p);
    }
};

namespace {

using Json = nlohmann::json;

// Feeds the parser's events into new nodes. The parser itself keeps its own state
// on the heap; the builder refuses nesting deeper than MaxDepth.
class Builder
{
public:
    NodePtr root;
    // Raw pointers are enough, since each open container is already attached under root, which
    // owns it.
    std::vector<TJSONAncestor *> open;   // objects and arrays being filled
    // One key is enough for all levels: in {"a":{"b":1}} the inner object is attached under "a" on
    // its start event, before "b" replaces the key.
    QString m_key;
    // Where the text ended when the outermost value closed (counted by the input).
    const char *const *cursor = nullptr;
    const char *end = nullptr;

    bool null() { return put(makeNull()); }
    bool boolean(bool v) { return put(v ? makeTrue() : makeFalse()); }
    bool number_integer(Json::number_integer_t v) { return put(std::make_shared<TJSONNumber>(QString::number(v))); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(std::make_shared<TJSONNumber>(QString::number(v))); }
    // Takes the source text instead of the converted double, so 1.10 keeps its zero and an integer
    // too large for 64 bits keeps all its digits.
    bool number_float(Json::number_float_t, const Json::string_t &s)
    {
        return put(std::make_shared<TJSONNumber>(QString::fromLatin1(s.data(), qsizetype(s.size()))));
    }
    bool string(Json::string_t &s) { return put(std::make_shared<TJSONString>(QString::fromUtf8(s.data(), qsizetype(s.size())))); }
    bool binary(Json::binary_t &) { return false; }
    bool start_object(std::size_t) { return push(std::make_shared<TJSONObject>()); }
    bool key(Json::string_t &s)
    {
        m_key = QString::fromUtf8(s.data(), qsizetype(s.size()));
        return true;
    }
    bool end_object() { return pop(); }
    bool start_array(std::size_t) { return push(std::make_shared<TJSONArray>()); }
    bool end_array() { return pop(); }
    // Returning false ends the parse with a false result instead of an exception; push uses the
    // same way out at the depth limit.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    // Attaches a finished node to the innermost open container, or makes it the root when none is
    // open. In an object the value is wrapped in a pair with the last key read. Repeated keys each
    // get their own pair.
    bool put(const NodePtr &v)
    {
        if (open.empty()) {
            root = v;
            return true;
        }
        TJSONAncestor *top = open.back();
        if (top->kind() == Kind::Array)
            ParseAccess::append(*static_cast<TJSONArray *>(top), v);
        else
            ParseAccess::append(*static_cast<TJSONObject *>(top),
                                std::make_shared<TJSONPair>(std::make_shared<TJSONString>(m_key), v));
        return true;
    }
    bool push(const NodePtr &c)
    {
        if (open.size() >= size_t(MaxDepth))
            return false;
        // Attached before it is opened: put looks at the top of the list, which must still be the
        // parent.
        put(c);
        open.push_back(c.get());
        return true;
    }
    bool pop()
    {
        // Only closing the outermost container records the end, at the point just after its
        // bracket. A root that is a plain value never gets here, so end stays null for it.
        open.pop_back();
        if (open.empty() && cursor)
            end = *cursor;
        return true;
    }
};

// A character iterator that records how far the parser has read.
struct CountingIterator
{
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    const char *p = nullptr;
    // A pointer to a shared variable, because the parser works on its own copies of the iterator
    // and each must report to the same place.
    const char **reached = nullptr;

    reference operator*() const { return *p; }
    CountingIterator &operator++()
    {
        ++p;
        if (reached)
            *reached = p;
        return *this;
    }
    CountingIterator operator++(int)
    {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator &o) const { return p == o.p; }
    bool operator!=(const CountingIterator &o) const { return p != o.p; }
};

} // namespace

// Accepts exactly one value: the strict flag makes any text after it other than white space an
// error. Failure gives a null pointer, whereas the JSON literal null gives a node of kind Null.
NodePtr parseValueUtf8(const char *data, size_t size)
{
    Builder b;
    bool ok = false;
    try {
        ok = Json::sax_parse(data, data + size, &b, Json::input_format_t::json, true);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok || !b.open.empty())
        return nullptr;
    return b.root;
}

NodePtr parseValue(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return parseValueUtf8(utf8.constData(), size_t(utf8.size()));
}

// Reads one object from data at pos and appends its pairs to those already here, without replacing
// equal names. Returns how many UTF-16 units were consumed, or -1, in which case this object is
// unchanged. Text after the closing brace is left unread, so a caller can go on from pos plus the
// result.
int TJSONObject::parse(const QString &data, qint64 pos, qint64 count)
{
    if (pos < 0 || count < 0 || pos > data.size())
        return -1;
    // A count of 0, or one reaching past the end, means the rest of the text.
    if (count == 0 || pos + count > data.size())
        count = data.size() - pos;
    const QByteArray utf8 = QStringView(data).mid(pos, count).toUtf8();
    const char *reached = utf8.constData();
    Builder b;
    b.cursor = &reached;
    CountingIterator first{utf8.constData(), &reached};
    CountingIterator last{utf8.constData() + utf8.size(), nullptr};
    bool ok = false;
    try {
        ok = Json::sax_parse(first, last, &b, Json::input_format_t::json, false);
    } catch (const std::exception &) {
        ok = false;
    }
    // Arrays and plain values are refused here, before any pair is moved.
    if (!ok || !b.root || b.root->kind() != Kind::Object || !b.end)
        return -1;
    auto parsed = std::static_pointer_cast<TJSONObject>(b.root);
    std::vector<std::shared_ptr<TJSONPair>> pairs = parsed->m_pairs;
    for (auto &p : pairs) {
        p->m_container = nullptr;
        p->m_container = this;
        m_pairs.push_back(p);
    }
    // The temporary object must not keep the pairs: its destructor would clear their m_container,
    // which now points to this object.
    parsed->m_pairs.clear();
    // Characters (UTF-16 units) the consumed bytes stand for.
    int units = 0;
    for (const char *c = utf8.constData(); c < b.end; ++c) {
        const uchar u = uchar(*c);
        // Continuation bytes (10xxxxxx) add nothing. A lead byte from 0xF0 starts a four-byte
        // character, which is a surrogate pair in UTF-16 and counts 2. So {"a":"ж"} is 10 bytes
        // but returns 9.
        if ((u & 0xC0) != 0x80)
            units += u >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace kw::json
