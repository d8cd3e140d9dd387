#pragma once

// A simple XML document model: a document with a prolog (declaration, comments,
// document type, processing instructions, style sheets) and one root element;
// elements with ordered attributes ("properties") and ordered children (classic
// elements, comments, CDATA sections, text pieces, processing instructions).
// Text is read with QXmlStreamReader (no DTD loading, no external entities,
// entity expansion within the reader's limit) and written by the model itself.
//
// The nodes are the objects scripts hold. A child sits in one list at a time and
// is kept alive by it or by a script reference. Nesting deeper than MaxDepth is
// bad text; writing, copying and freeing deep trees built in code never recurse.

#include "platform/rtl/Variant.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace kw::script { class ScriptStream; }

namespace kw::xml {

class TJclSimpleXML;
class TJclSimpleXMLElem;
class TJclSimpleXMLElems;
class TJclSimpleXMLProp;
class TJclSimpleXMLProps;
class TJclSimpleXMLElemsProlog;
class TJclStringStream;
using ElemPtr = std::shared_ptr<TJclSimpleXMLElem>;
using PropPtr = std::shared_ptr<TJclSimpleXMLProp>;

constexpr int MaxDepth = 512;

// The document options, bit k for option k.
enum Option : unsigned {
    sxoAutoCreate = 1u << 0,                    // ItemNamed of a missing name adds it
    sxoAutoIndent = 1u << 1,                    // one item a line, indented
    sxoAutoEncodeValue = 1u << 2,               // characters the output encoding lacks as &#N;
    sxoAutoEncodeEntity = 1u << 3,              // & < > " written as entities
    sxoDoNotSaveProlog = 1u << 4,
    sxoTrimPrecedingTextWhitespace = 1u << 5,
    sxoTrimFollowingTextWhitespace = 1u << 6,
    sxoKeepWhitespace = 1u << 7,                // white-space-only text is kept
    sxoDoNotSaveBOM = 1u << 8,
    sxoCaseSensitive = 1u << 9,                 // names compare with case
};
constexpr unsigned OptionMask = 0x3FF;
constexpr unsigned DefaultOptions = sxoAutoIndent | sxoAutoEncodeValue | sxoAutoEncodeEntity;

enum class StringEncoding { Ansi, UTF8, UTF16, Auto };

// Raised for malformed text, unreadable files and bad arguments.
[[noreturn]] void raise(const QString &message, const char *cls = "EJclSimpleXMLError");

// ---- names and values -------------------------------------------------------------------

class TJclSimpleItem : public kw::VariantObject, public kw::script::ScriptFreeable
{
public:
    explicit TJclSimpleItem(const QString &cls = QStringLiteral("TJclSimpleItem")) : m_class(cls) {}
    QString className() const override { return m_class; }
    const QString &name() const { return m_name; }
    virtual void setName(const QString &n) { m_name = n; }
    void scriptFree() override { scriptMarks.freed = true; }

protected:
    QString m_class;
    QString m_name;
};

class TJclSimpleData : public TJclSimpleItem
{
public:
    explicit TJclSimpleData(const QString &cls = QStringLiteral("TJclSimpleData")) : TJclSimpleItem(cls) {}
    const QString &value() const { return m_value; }
    void setValue(const QString &v) { m_value = v; }
    qint64 intValue() const;      // -1 when the text is no integer
    void setIntValue(qint64 v);
    bool boolValue() const;       // false unless the text reads as true
    void setBoolValue(bool v);
    double floatValue() const;    // 0 when the text is no number
    void setFloatValue(double v);

protected:
    QString m_value;
};

class TJclSimpleXMLData : public TJclSimpleData
{
public:
    using TJclSimpleData::TJclSimpleData;
    const QString &nameSpace() const { return m_nameSpace; }
    void setNameSpace(const QString &ns) { m_nameSpace = ns; }
    QString fullName() const { return m_nameSpace.isEmpty() ? m_name : m_nameSpace + u':' + m_name; }
    // "prefix:name" sets both parts.
    void setFullName(const QString &qualified);

protected:
    QString m_nameSpace;
};

// ---- attributes ---------------------------------------------------------------------------

class TJclSimpleXMLProp : public TJclSimpleXMLData
{
public:
    TJclSimpleXMLProp() : TJclSimpleXMLData(QStringLiteral("TJclSimpleXMLProp")) {}
    // The element it was made for (or whose list holds it); nullptr when none.
    ElemPtr parent() const;
    std::shared_ptr<TJclSimpleXML> document() const;
    TJclSimpleXMLProps *list() const { return m_list; }
    void setMadeFor(const ElemPtr &e) { m_madeFor = e; }
    void scriptFree() override;
    QString text(unsigned options) const;   // name="value"

private:
    friend class TJclSimpleXMLProps;
    friend class TJclSimpleXMLElem;
    TJclSimpleXMLProps *m_list = nullptr;
    std::weak_ptr<TJclSimpleXMLElem> m_madeFor;
};

class TJclSimpleXMLProps : public kw::VariantObject, public kw::script::ScriptFreeable,
                           public std::enable_shared_from_this<TJclSimpleXMLProps>
{
public:
    QString className() const override { return QStringLiteral("TJclSimpleXMLProps"); }
    ~TJclSimpleXMLProps() override;
    void scriptFree() override;

    ElemPtr parent() const { return m_parent.lock(); }
    // A list made by a script names an element it does not belong to.
    void setParent(const ElemPtr &e) { m_parent = e; }
    int count() const { return int(m_items.size()); }
    PropPtr item(qint64 i) const;   // raises the range error
    // nullptr when missing (or a new property with the sxoAutoCreate option).
    PropPtr itemNamed(const QString &name);
    int indexOf(const QString &name) const;
    PropPtr add(const QString &name, const QString &value);
    PropPtr insert(qint64 index, const QString &name, const QString &value);
    void clear();
    void remove(qint64 index);
    void removeNamed(const QString &name);
    void take(TJclSimpleXMLProp *p);
    // Names listed come first in that order; the others follow as they stood.
    void sortProperties(const QStringList &order);
    QString value(const QString &name, const QString &def) const;
    qint64 intValue(const QString &name, qint64 def) const;
    bool boolValue(const QString &name, bool def) const;
    double floatValue(const QString &name, double def) const;
    const std::vector<PropPtr> &items() const { return m_items; }
    // Reads name="value" pairs (the inside of a start tag) and adds them.
    void loadFromText(const QString &text);
    QString saveToText(unsigned options) const;   // ' a="1" b="2"'

private:
    friend class TJclSimpleXMLElem;
    friend class TJclSimpleXMLProp;
    bool caseSensitive() const;
    std::weak_ptr<TJclSimpleXMLElem> m_parent;
    std::vector<PropPtr> m_items;
};

// ---- elements -----------------------------------------------------------------------------

enum class ElemKind { Classic, Comment, CData, Text, DocType, ProcessingInstruction, Sheet, MSOApplication };

class TJclSimpleXMLElem : public TJclSimpleXMLData, public std::enable_shared_from_this<TJclSimpleXMLElem>
{
public:
    explicit TJclSimpleXMLElem(ElemKind kind = ElemKind::Classic);
    ~TJclSimpleXMLElem() override;
    static QString classOf(ElemKind kind);
    ElemKind kind() const { return m_kind; }
    void setName(const QString &n) override;

    // The element whose list holds this one; nullptr for a root or a loose element.
    TJclSimpleXMLElem *parent() const;
    TJclSimpleXMLElems *list() const { return m_list; }
    std::shared_ptr<TJclSimpleXML> document() const;
    void setDocument(const std::shared_ptr<TJclSimpleXML> &doc) { m_doc = doc; }
    unsigned options() const;

    // The children and attributes (made on first use).
    TJclSimpleXMLElems &items();
    std::shared_ptr<TJclSimpleXMLElems> itemsPtr();
    TJclSimpleXMLProps &properties();
    std::shared_ptr<TJclSimpleXMLProps> propertiesPtr();
    bool hasItems() const;
    int childCount() const;
    const ElemPtr &childAt(int i) const;   // no range check
    bool hasProperties() const;

    // The upper-cased name, kept until the name changes.
    const QString &upperName() const;

    // Copies name, value, attributes and children of another element.
    void assign(const TJclSimpleXMLElem &other);
    void clear();   // children and attributes
    // Text of this element as XML; level is put before each line when indenting.
    QString saveToString(const QString &level = QString()) const;
    // Replaces this element by the one element the text holds.
    void loadFromString(const QString &text);
    QByteArray binaryValue() const;   // the value read as hexadecimal bytes
    int childIndex(const TJclSimpleXMLElem *child) const;
    int namedIndex(const TJclSimpleXMLElem *child) const;

    // Processing instructions: the target is the name, the rest the value; style
    // sheets and office applications keep their attributes as properties.
    void scriptFree() override;

private:
    friend class TJclSimpleXMLElems;
    friend class TJclSimpleXML;
    friend struct Release;
    ElemKind m_kind;
    TJclSimpleXMLElems *m_list = nullptr;
    mutable int m_index = -1;   // place in m_list while it is numbered
    std::weak_ptr<TJclSimpleXML> m_doc;
    std::shared_ptr<TJclSimpleXMLElems> m_items;
    std::shared_ptr<TJclSimpleXMLProps> m_props;
    mutable QString m_upper;
    mutable bool m_upperValid = false;
};

class TJclSimpleXMLElems : public kw::VariantObject, public kw::script::ScriptFreeable,
                           public std::enable_shared_from_this<TJclSimpleXMLElems>
{
public:
    QString className() const override { return QStringLiteral("TJclSimpleXMLElems"); }
    ~TJclSimpleXMLElems() override;
    void scriptFree() override;

    ElemPtr parent() const { return m_parent.lock(); }
    TJclSimpleXMLElem *parentRaw() const { return m_parentRaw; }
    // A list made by a script names an element (and its document) it does not belong to.
    void setLooseParent(const ElemPtr &e);
    int count() const { return int(m_items.size()); }
    ElemPtr item(qint64 i) const;   // raises the range error
    ElemPtr itemNamed(const QString &name);   // nullptr, or a new one with sxoAutoCreate
    ElemPtr add(ElemKind kind, const QString &name, const QString &value = QString());
    ElemPtr insert(ElemKind kind, const QString &name, qint64 index);
    // Puts an element (taken out of its list first) at index (-1: at the end).
    ElemPtr insertElem(const ElemPtr &e, qint64 index = -1);
    void clear();
    void remove(qint64 index);
    void removeNamed(const QString &name);
    int removeElem(const TJclSimpleXMLElem *e);   // its former index, -1 when not here
    void move(qint64 from, qint64 to);
    int indexOf(const QString &name) const;
    int indexOf(const TJclSimpleXMLElem *e) const;
    QString value(const QString &name, const QString &def) const;
    qint64 intValue(const QString &name, qint64 def) const;
    double floatValue(const QString &name, double def) const;
    bool boolValue(const QString &name, bool def) const;
    void sort();   // by name, stable
    // The elements of one name, in order.
    std::vector<ElemPtr> named(const QString &name) const;
    const std::vector<ElemPtr> &items() const { return m_items; }
    // Parses a sequence of items (elements, comments, text) and appends them.
    void loadFromString(const QString &text);
    QString saveToString(const QString &level) const;
    bool matches(const TJclSimpleXMLElem &e, const QString &name) const;
    unsigned options() const;

private:
    friend class TJclSimpleXMLElem;
    friend class TJclSimpleXML;
    friend struct Release;
    void renumber() const;
    void adopt(const ElemPtr &e);
    std::weak_ptr<TJclSimpleXMLElem> m_parent;
    TJclSimpleXMLElem *m_parentRaw = nullptr;   // valid while m_parent lives
    std::weak_ptr<TJclSimpleXML> m_doc;          // for a list made without a parent
    std::vector<ElemPtr> m_items;
    mutable bool m_numbered = false;
};

// The elements of one name in a list, as one list.
class TJclSimpleXMLNamedElems : public TJclSimpleItem
{
public:
    TJclSimpleXMLNamedElems(const std::shared_ptr<TJclSimpleXMLElems> &elems, const QString &name)
        : TJclSimpleItem(QStringLiteral("TJclSimpleXMLNamedElems")), m_elems(elems)
    {
        m_name = name;
    }
    const std::shared_ptr<TJclSimpleXMLElems> &elems() const { return m_elems; }
    std::vector<ElemPtr> list() const;
    int count() const { return int(list().size()); }
    ElemPtr item(qint64 i) const;
    ElemPtr add(ElemKind kind, const QString &value = QString());
    ElemPtr addFirst();
    void clear();
    void remove(qint64 index);
    void move(qint64 from, qint64 to);
    int indexOf(const QString &value) const;   // by value among the named elements
    int indexOf(const TJclSimpleXMLElem *e) const;

private:
    std::shared_ptr<TJclSimpleXMLElems> m_elems;
};

// ---- the prolog and the document --------------------------------------------------------

class TJclSimpleXMLElemsProlog : public kw::VariantObject, public kw::script::ScriptFreeable
{
public:
    QString className() const override { return QStringLiteral("TJclSimpleXMLElemsProlog"); }
    void scriptFree() override;
    std::shared_ptr<TJclSimpleXML> document() const { return m_doc.lock(); }
    void setDocument(const std::shared_ptr<TJclSimpleXML> &d) { m_doc = d; }
    int count() const { return int(m_items.size()); }
    const std::vector<ElemPtr> &items() const { return m_items; }
    ElemPtr addComment(const QString &value);
    ElemPtr addDocType(const QString &value);
    ElemPtr addStyleSheet(const QString &type, const QString &href);
    ElemPtr addMSOApplication(const QString &progId);
    ElemPtr addProcessingInstruction(const QString &target, const QString &value);
    void clear();
    QString version() const { return QStringLiteral("1.0"); }
    QString encoding;
    bool standalone = false;
    // The declaration and the items, one a line when indenting.
    QString saveToString(unsigned options) const;
    // Reads a prolog text (declaration and items before the root).
    void loadFromString(const QString &text);

private:
    friend class TJclSimpleXML;
    std::weak_ptr<TJclSimpleXML> m_doc;
    std::vector<ElemPtr> m_items;
};

class TJclSimpleXML : public kw::VariantObject, public kw::script::ScriptFreeable,
                      public std::enable_shared_from_this<TJclSimpleXML>
{
public:
    // Made through create() so that its parts know it.
    static std::shared_ptr<TJclSimpleXML> create();
    TJclSimpleXML();
    ~TJclSimpleXML() override;
    QString className() const override { return QStringLiteral("TJclSimpleXML"); }
    void scriptFree() override;

    const ElemPtr &root() const { return m_root; }
    void setRoot(const ElemPtr &root);
    const std::shared_ptr<TJclSimpleXMLElemsProlog> &prolog() const { return m_prolog; }
    void setProlog(const std::shared_ptr<TJclSimpleXMLElemsProlog> &p) { m_prolog = p; }
    unsigned options() const { return m_options; }
    void setOptions(unsigned o) { m_options = o & OptionMask; }
    QString indentString = QStringLiteral("  ");
    QString baseIndentString;
    int codePage() const { return m_codePage; }

    // Replaces prolog and root by the document the text holds; on bad text raises
    // with the line and column and keeps the old document.
    void loadFromString(const QString &text);
    // Bytes in the given encoding; seAuto looks for a byte-order mark, then the
    // declared encoding, then takes UTF-8 (or Windows-1251 when the bytes are no UTF-8).
    void loadFromBytes(const QByteArray &bytes, StringEncoding enc = StringEncoding::Auto, int codePage = 0);
    void loadFromFile(const QString &fileName, StringEncoding enc = StringEncoding::Auto, int codePage = 0);
    QString saveToString() const;
    // The text declaring the encoding it is written in.
    QString saveToStringEncoding(StringEncoding enc, int codePage = 0) const;
    QByteArray saveToBytes(StringEncoding enc = StringEncoding::Auto, int codePage = 0) const;
    void saveToFile(const QString &fileName, StringEncoding enc = StringEncoding::Auto, int codePage = 0) const;

private:
    struct Target
    {
        StringEncoding enc;
        int codePage;
        QString declared;
    };
    Target target(StringEncoding enc, int codePage) const;
    ElemPtr m_root;
    std::shared_ptr<TJclSimpleXMLElemsProlog> m_prolog;
    unsigned m_options = DefaultOptions;
    int m_codePage = 65001;
};

// ---- character streams ----------------------------------------------------------------------

// Characters over a byte stream in one encoding. seAuto finds out the encoding from
// a byte-order mark (SkipBOM) and reads Windows-1251 without one; writing in seAuto
// writes UTF-8.
class TJclStringStream : public kw::VariantObject, public kw::script::ScriptFreeable
{
public:
    TJclStringStream(const std::shared_ptr<kw::script::ScriptStream> &stream, bool ownsStream,
                     StringEncoding enc = StringEncoding::Auto, int codePage = 1251);
    QString className() const override { return QStringLiteral("TJclStringStream"); }
    void scriptFree() override;

    const std::shared_ptr<kw::script::ScriptStream> &stream() const { return m_stream; }
    bool ownsStream() const { return m_owns; }
    StringEncoding encoding() const { return m_enc; }
    int bufferSize = 4096;
    qint64 position() const;
    qint64 peekPosition() const { return position(); }
    void flush() {}
    qint64 seek(qint64 offset, int origin);
    bool peekChar(QChar &c);
    bool readChar(QChar &c);
    bool writeChar(QChar c);
    // Count characters into buffer from Start (1-based), growing it as needed.
    int readString(QString &buffer, int start, int count);
    int writeString(const QString &buffer, int start, int count);
    QString readAll();
    void write(const QString &text);
    int skipBOM();
    int writeBOM();

private:
    bool decodeOne(QChar &c, qint64 &bytes);
    QByteArray encode(const QString &text) const;
    std::shared_ptr<kw::script::ScriptStream> m_stream;
    bool m_owns;
    StringEncoding m_enc;
    int m_codePage;
    QChar m_pendingLow;   // second half of a character read in two parts
};

// Text of one encoding for a code page number (1251, 866, 20866, 28591, 65001, 1200,
// 1201); raises for a code page it does not know.
QString decodeBytes(const QByteArray &bytes, int codePage);
QByteArray encodeText(const QString &text, int codePage, bool *lossy = nullptr);
// The code page a declared encoding name stands for; 0 when unknown.
int codePageOfName(const QString &encodingName);
QString nameOfCodePage(int codePage);

// Locale-aware upper case (as names compare in searches).
QString upperCase(const QString &s);

} // namespace kw::xml
