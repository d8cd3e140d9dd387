/*
 * Holds the description of an automation library in memory and renders it as D-Bus introspection
 * XML. The builders append to plain lists, and the look-ups scan those lists and return pointers
 * into them, so the library should be filled before such pointers are kept. introspection() takes
 * the interfaces from chain(), root first, and writes their members with busName() and
 * busSignature(). roundAutomationId() stands apart from the library and only converts a number.
 */
#include "platform/dispatch/TypeLibrary.h"

#include <QSet>

#include <cmath>
#include <stdexcept>

namespace kw {

namespace {

// The indent of six spaces fits an annotation inside a method; callers at interface level cut two
// of them off. Only the value is escaped, so the name must already be fit for an XML attribute.
// Both go through one arg() call, so a "%2" inside the name is not taken for a place marker.
QString annotation(const QString &name, const QString &value)
{
    return QStringLiteral("      <annotation name=\"%1\" value=\"%2\"/>\n").arg(name, value.toHtmlEscaped());
}

QString defaultText(const Variant &v)
{
    // Booleans are written out here so that their text does not depend on toString().
    if (v.isBoolean())
        return v.booleanValue() ? QStringLiteral("true") : QStringLiteral("false");
    return v.toString();
}

} // namespace

QString TlType::displayName() const
{
    switch (base) {
    case TlBaseType::Void: return QString();
    case TlBaseType::Text: return QStringLiteral("WideString");
    case TlBaseType::Boolean: return QStringLiteral("WordBool");
    case TlBaseType::Integer: return QStringLiteral("Integer");
    case TlBaseType::Double: return QStringLiteral("Double");
    case TlBaseType::DateTime: return QStringLiteral("TDateTime");
    case TlBaseType::Variant: return QStringLiteral("OleVariant");
    case TlBaseType::Interface:
    case TlBaseType::Enum: return name;
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new base type is not handled.
    return QString();
}

QString TlMember::busName() const
{
    switch (kind) {
    case DispatchKind::PropertyGet: return QStringLiteral("get_") + name;
    case DispatchKind::PropertyPut: return QStringLiteral("put_") + name;
    case DispatchKind::Method: break;
    }
    return name;
}

// Counts the parameters without a default wherever they stand: (a, b = 1, c) gives 2.
int TlMember::requiredCount() const
{
    int n = 0;
    for (const TlParam &p : params)
        if (!p.hasDefault())
            ++n;
    return n;
}

TlInterface &TlInterface::method(const QString &memberName, int id, const QList<TlParam> &params, const TlType &result)
{
    // The last field is the interface's own name, recorded as the declaring one; the parameter is
    // called memberName so as not to hide it.
    members.append(TlMember{memberName, id, DispatchKind::Method, params, result, name});
    return *this;
}

TlInterface &TlInterface::property(const QString &memberName, int id, const TlType &type)
{
    // A property takes two entries under one id, the get before the put, and introspection()
    // writes them in that order.
    propertyGet(memberName, id, type);
    members.append(TlMember{memberName, id, DispatchKind::PropertyPut, {TlParam{QStringLiteral("Value"), type, {}}},
                            TlType::voidType(), name});
    return *this;
}

TlInterface &TlInterface::propertyGet(const QString &memberName, int id, const TlType &type)
{
    members.append(TlMember{memberName, id, DispatchKind::PropertyGet, {}, type, name});
    return *this;
}

TypeLibrary::TypeLibrary(const QString &name, const QUuid &guid, int majorVersion, int minorVersion,
                         const QString &helpString)
    : m_name(name)
    , m_guid(guid)
    , m_major(majorVersion)
    , m_minor(minorVersion)
    , m_help(helpString)
{
}

TlInterface &TypeLibrary::addInterface(const QString &name, const QUuid &guid, const QString &parent,
                                       const QString &helpString)
{
    m_interfaces.append(TlInterface{name, guid, parent, helpString, {}});
    // The reference points into m_interfaces, and the next addInterface() may move the elements,
    // so finish the members of one interface before adding another.
    return m_interfaces.last();
}

void TypeLibrary::addCoClass(const QString &name, const QUuid &guid, const QString &defaultInterface,
                             const QString &helpString)
{
    m_coClasses.append(TlCoClass{name, guid, defaultInterface, helpString});
}

void TypeLibrary::addEnum(const QString &name, const QUuid &guid, const QList<QPair<QString, int>> &values)
{
    m_enums.append(TlEnum{name, guid, values});
}

namespace {

template <class T>
const T *findByName(const QList<T> &list, const QString &name)
{
    // The first match wins: of two names that differ only in letter case, the one added later is
    // not found.
    for (const T &item : list)
        if (item.name.compare(name, Qt::CaseInsensitive) == 0)
            return &item;
    return nullptr;
}

} // namespace

const TlInterface *TypeLibrary::findInterface(const QString &name) const
{
    return findByName(m_interfaces, name);
}

const TlCoClass *TypeLibrary::findCoClass(const QString &name) const
{
    return findByName(m_coClasses, name);
}

const TlEnum *TypeLibrary::findEnum(const QString &name) const
{
    return findByName(m_enums, name);
}

const TlCoClass *TypeLibrary::coClassOf(const QString &interfaceName) const
{
    // Several coclasses may share a default interface; the one added first is returned.
    for (const TlCoClass &c : m_coClasses)
        if (c.defaultInterface.compare(interfaceName, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

QList<const TlInterface *> TypeLibrary::chain(const QString &interfaceName) const
{
    QList<const TlInterface *> out;
    QSet<QString> seen;
    QString name = interfaceName;
    // An empty parent ends the walk, and an empty interfaceName gives an empty list.
    while (!name.isEmpty()) {
        const TlInterface *i = findInterface(name);
        if (!i)
            throw std::logic_error("type library: unknown interface " + name.toStdString());
        // The set compares letter case while findInterface() does not, so it holds the declared
        // spelling i->name. With the spelling in name, a parent written "IBASE" for "IBase" would
        // not be recognised at once.
        if (seen.contains(i->name))
            throw std::logic_error("type library: circular parent of " + name.toStdString());
        seen.insert(i->name);
        // The walk goes from child to parent, so prepending puts the root first: C with parent B
        // with parent A gives A, B, C.
        out.prepend(i);
        name = i->parent;
    }
    return out;
}

QString TypeLibrary::busSignature(const TlType &type)
{
    switch (type.base) {
    case TlBaseType::Void: return QString();
    case TlBaseType::Text: return QStringLiteral("s");
    case TlBaseType::Boolean: return QStringLiteral("b");
    // Enumerations share the signature of integers, as dates share that of doubles; the ".Type"
    // annotations of introspection() keep them apart.
    case TlBaseType::Integer:
    case TlBaseType::Enum: return QStringLiteral("i");
    case TlBaseType::Double:
    case TlBaseType::DateTime: return QStringLiteral("d");
    case TlBaseType::Variant: return QStringLiteral("v");
    case TlBaseType::Interface: return QStringLiteral("o");
    }
    return QString();
}

QString TypeLibrary::introspection(const QString &interfaceName, const QString &prefix) const
{
    QString xml;
    // Notes the types whose signature alone does not tell them: dates, interfaces and
    // enumerations. Others give an empty string, which adds nothing to the XML.
    const auto typeNote = [&](const TlType &t, const QString &what) {
        if (t.base == TlBaseType::DateTime)
            return annotation(prefix + QStringLiteral(".Type.") + what, QStringLiteral("Date"));
        if (t.base == TlBaseType::Interface || t.base == TlBaseType::Enum)
            return annotation(prefix + QStringLiteral(".Type.") + what, t.name);
        return QString();
    };
    for (const TlInterface *i : chain(interfaceName)) {
        xml += QStringLiteral("  <interface name=\"%1.%2\">\n").arg(prefix, i->name);
        // mid(2) drops two of the six leading spaces, as this annotation sits one level higher
        // than those of a method.
        xml += annotation(prefix + QStringLiteral(".Guid"), i->guid.toString(QUuid::WithBraces).toUpper())
                   .mid(2);
        if (!i->helpString.isEmpty())
            xml += annotation(prefix + QStringLiteral(".HelpString"), i->helpString).mid(2);
        for (const TlMember &m : i->members) {
            xml += QStringLiteral("    <method name=\"%1\">\n").arg(m.busName());
            xml += annotation(prefix + QStringLiteral(".DispId"), QString::number(m.dispId));
            for (const TlParam &p : m.params) {
                if (p.hasDefault())
                    xml += annotation(prefix + QStringLiteral(".Default.") + p.name, defaultText(p.defaultValue));
                xml += typeNote(p.type, p.name);
            }
            // A put also has a parameter called "Value", but its result is void, so the two notes
            // do not meet in one method.
            if (!m.result.isVoid())
                xml += typeNote(m.result, QStringLiteral("Value"));
            // A second pass, so that the annotations of a method come before its arguments. The
            // arguments keep the order of params, which is their order in the call.
            for (const TlParam &p : m.params)
                xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                           .arg(p.name, busSignature(p.type));
            if (!m.result.isVoid())
                xml += QStringLiteral("      <arg name=\"Value\" type=\"%1\" direction=\"out\"/>\n")
                           .arg(busSignature(m.result));
            xml += QStringLiteral("    </method>\n");
        }
        xml += QStringLiteral("  </interface>\n");
    }
    return xml;
}

qint64 roundAutomationId(double value)
{
    // 2^63: the first double outside the 64-bit range.
    constexpr double limit = 9223372036854775808.0;
    // nearbyint() follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives
    // 4.
    const double r = std::nearbyint(value);
    // Checked before the cast, because converting a double outside the range of qint64 is
    // undefined. The bounds differ: -2^63 is a valid qint64 and passes, 2^63 is not and raises,
    // and the infinities fail the same comparisons.
    if (std::isnan(r) || r >= limit || r < -limit)
        throw EOleSysError(DispatchCode::Overflow);
    return qint64(r);
}

} // namespace kw
