#pragma once

// A small JSON document model: strings, numbers (their text kept as written),
// true, false, null, pairs, objects (pairs in order, repeated names kept) and
// arrays. The nodes are the objects scripts hold; a node sits in at most one
// container, which keeps it alive, and a script reference keeps it alive too.
//
// Nothing here recurses on the native stack: parsing stops at a fixed nesting
// depth, and writing, freeing and releasing walk the tree with explicit stacks,
// so trees of any depth built in code are written and freed safely.

#include "platform/rtl/Variant.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"

#include <QString>
#include <memory>
#include <vector>

namespace kw::json {

class TJSONAncestor;
class TJSONString;
class TJSONPair;
class TJSONObject;
class TJSONArray;
using NodePtr = std::shared_ptr<TJSONAncestor>;

// Deeper nesting than this is refused by the parser as bad text.
constexpr int MaxDepth = 512;

enum class Kind { Bare, String, Number, True, False, Null, Pair, Object, Array };

class TJSONAncestor : public kw::VariantObject,
                      public kw::script::ScriptFreeable,
                      public kw::script::ScriptTextual,
                      public std::enable_shared_from_this<TJSONAncestor>
{
public:
    ~TJSONAncestor() override;
    Kind kind() const { return m_kind; }
    QString className() const override;

    // The value's own text: a string's characters, a number's text, "true",
    // "false", "null"; empty for pairs, objects, arrays and bare objects.
    virtual QString value() const { return QString(); }
    // JSON null (the null literal, or a string made without a value).
    virtual bool isNull() const { return m_kind == Kind::Null; }
    // Pairs, objects, arrays and bare nodes are no values (a pair cannot sit in an array).
    bool isValue() const { return m_kind != Kind::Pair && m_kind != Kind::Bare; }

    // Compact JSON text of the node and everything below it.
    QString toJSON() const;

    // The pair, object or array that holds the node, or nullptr.
    TJSONAncestor *container() const { return m_container; }
    // Takes the node out of its container (nothing when it has none).
    void detach();

    // Free from a script: out of its container first, then the node and all it
    // holds are marked freed and emptied.
    void scriptFree() override;
    QString scriptText() const override { return toJSON(); }

protected:
    explicit TJSONAncestor(Kind k) : m_kind(k) {}
    // Puts child under this node: out of its old container first; raises when the
    // child is this node or holds it.
    void adopt(TJSONAncestor *child);
    // The container's side of detach: forgets the child.
    virtual void removeChild(TJSONAncestor *child) = 0;
    // Moves the children out (for the non-recursive release and free).
    virtual void takeChildren(std::vector<NodePtr> &out) = 0;
    // Whether the node holds nothing (and so cannot hold any other node).
    virtual bool holdsNothing() const { return true; }
    static void releaseAll(std::vector<NodePtr> &nodes);

private:
    friend class TJSONPair;
    friend class TJSONObject;
    friend class TJSONArray;
    friend struct ParseAccess;
    Kind m_kind;
    TJSONAncestor *m_container = nullptr;
};

// A bare object of a named class (TJSONAncestor.Create, TJSONValue.Create).
class TJSONBare : public TJSONAncestor
{
public:
    explicit TJSONBare(const QString &cls) : TJSONAncestor(Kind::Bare), m_class(cls) {}
    QString className() const override { return m_class; }

protected:
    void removeChild(TJSONAncestor *) override {}
    void takeChildren(std::vector<NodePtr> &) override {}

private:
    QString m_class;
};

class TJSONString : public TJSONAncestor
{
public:
    // Without a value the string is null ("null" in JSON text).
    TJSONString() : TJSONAncestor(Kind::String), m_null(true) {}
    explicit TJSONString(const QString &text) : TJSONAncestor(Kind::String), m_text(text) {}
    QString value() const override { return m_text; }
    bool isNull() const override { return m_null; }
    const QString &text() const { return m_text; }

protected:
    TJSONString(Kind k, const QString &text, bool null) : TJSONAncestor(k), m_text(text), m_null(null) {}
    void removeChild(TJSONAncestor *) override {}
    void takeChildren(std::vector<NodePtr> &) override {}

private:
    QString m_text;
    bool m_null = false;
};

class TJSONNumber : public TJSONString
{
public:
    TJSONNumber() : TJSONString(Kind::Number, QString(), true) {}
    // The number's text exactly as it stands in JSON ("12.5", "1e300", "-3").
    explicit TJSONNumber(const QString &text) : TJSONString(Kind::Number, text, false) {}
    static std::shared_ptr<TJSONNumber> fromDouble(double v);   // raises for NaN and infinities
    static std::shared_ptr<TJSONNumber> fromInt(qint64 v);
    qint64 asInt() const;       // integer text exactly, other numbers truncated
    double asDouble() const;
};

// true, false and null.
class TJSONLiteral : public TJSONAncestor
{
public:
    explicit TJSONLiteral(Kind k) : TJSONAncestor(k) {}
    QString value() const override;

protected:
    void removeChild(TJSONAncestor *) override {}
    void takeChildren(std::vector<NodePtr> &) override {}
};

class TJSONPair : public TJSONAncestor
{
public:
    TJSONPair() : TJSONAncestor(Kind::Pair) {}
    TJSONPair(const std::shared_ptr<TJSONString> &name, const NodePtr &value);
    ~TJSONPair() override;
    const std::shared_ptr<TJSONString> &name() const { return m_name; }
    const NodePtr &pairValue() const { return m_value; }
    QString nameText() const { return m_name ? m_name->text() : QString(); }
    void setName(const std::shared_ptr<TJSONString> &name);
    void setValue(const NodePtr &value);   // a value, or nullptr

protected:
    void removeChild(TJSONAncestor *child) override;
    void takeChildren(std::vector<NodePtr> &out) override;
    bool holdsNothing() const override { return !m_name && !m_value; }

private:
    std::shared_ptr<TJSONString> m_name;
    NodePtr m_value;
};

class TJSONObject : public TJSONAncestor
{
public:
    TJSONObject() : TJSONAncestor(Kind::Object) {}
    ~TJSONObject() override;
    int size() const { return int(m_pairs.size()); }
    // nullptr out of range.
    std::shared_ptr<TJSONPair> get(qint64 i) const;
    // The first pair of that name (names compare exactly), nullptr when none.
    std::shared_ptr<TJSONPair> getByName(const QString &name) const;
    void addPair(const std::shared_ptr<TJSONPair> &pair);
    // Takes the first pair of that name out and hands it over; nullptr when none.
    std::shared_ptr<TJSONPair> removePair(const QString &name);
    const std::vector<std::shared_ptr<TJSONPair>> &pairs() const { return m_pairs; }

    // Parses the characters of data from pos, count of them (0: to the end), as one
    // JSON object and appends its pairs. Returns the characters consumed, or a
    // negative number for bad text (the object is then left as it was).
    int parse(const QString &data, qint64 pos = 0, qint64 count = 0);

protected:
    void removeChild(TJSONAncestor *child) override;
    void takeChildren(std::vector<NodePtr> &out) override;
    bool holdsNothing() const override { return m_pairs.empty(); }

private:
    friend struct ParseAccess;
    std::vector<std::shared_ptr<TJSONPair>> m_pairs;
};

class TJSONArray : public TJSONAncestor
{
public:
    TJSONArray() : TJSONAncestor(Kind::Array) {}
    ~TJSONArray() override;
    int size() const { return int(m_items.size()); }
    NodePtr get(qint64 i) const;   // nullptr out of range
    void add(const NodePtr &value);
    const std::vector<NodePtr> &items() const { return m_items; }

protected:
    void removeChild(TJSONAncestor *child) override;
    void takeChildren(std::vector<NodePtr> &out) override;
    bool holdsNothing() const override { return m_items.empty(); }

private:
    friend struct ParseAccess;
    std::vector<NodePtr> m_items;
};

NodePtr makeTrue();
NodePtr makeFalse();
NodePtr makeNull();

// Parses a whole JSON text (white space around it allowed); nullptr for bad text,
// for nesting deeper than MaxDepth, or for anything after the value.
NodePtr parseValue(const QString &text);
NodePtr parseValueUtf8(const char *data, size_t size);

// A JSON string literal of the text (quotes, escapes of '"', '\' and control
// characters; other characters as they are).
QString quoted(const QString &text);

} // namespace kw::json
