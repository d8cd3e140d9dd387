#pragma once

// The description of an automation library: its interfaces with their members
// (dispatch ids, kinds, parameters with defaults, results) in the order of the
// interface, the creatable classes (coclasses) and the enumerations. Automation
// objects find their members in it, the D-Bus bridge describes objects from it
// (introspection) and checks calls against it.

#include "platform/dispatch/Dispatch.h"
#include "platform/rtl/Variant.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <memory>

namespace kw {

// The types members take and return.
enum class TlBaseType {
    Void,       // no result
    Text,       // BSTR
    Boolean,    // VARIANT_BOOL
    Integer,    // 32-bit signed
    Double,     // 8-byte float (also every record id)
    DateTime,   // OLE date: days since 1899-12-30
    Variant,    // any value, arrays included
    Interface,  // an object implementing the named interface
    Enum,       // a 32-bit value of the named enumeration
};

struct TlType
{
    TlBaseType base = TlBaseType::Void;
    QString name;  // the interface or enumeration

    bool isVoid() const { return base == TlBaseType::Void; }
    static TlType voidType() { return {}; }
    static TlType text() { return {TlBaseType::Text, {}}; }
    static TlType boolean() { return {TlBaseType::Boolean, {}}; }
    static TlType integer() { return {TlBaseType::Integer, {}}; }
    static TlType real() { return {TlBaseType::Double, {}}; }
    static TlType dateTime() { return {TlBaseType::DateTime, {}}; }
    static TlType variant() { return {TlBaseType::Variant, {}}; }
    static TlType interface(const QString &name) { return {TlBaseType::Interface, name}; }
    static TlType enumeration(const QString &name) { return {TlBaseType::Enum, name}; }
    // The type as a Pascal-like declaration names it ("WideString", "ITMSrv"...).
    QString displayName() const;
};

struct TlParam
{
    QString name;
    TlType type;
    // The value an omitted argument takes; Unassigned for a required parameter.
    Variant defaultValue;

    bool hasDefault() const { return !defaultValue.isEmpty(); }
};

struct TlMember
{
    QString name;
    int dispId = 0;
    DispatchKind kind = DispatchKind::Method;
    QList<TlParam> params;
    TlType result;
    QString interfaceName;  // the interface that declares it

    // The D-Bus method name: the name for methods, "get_" / "put_" + name for properties.
    QString busName() const;
    int requiredCount() const;
};

struct TlInterface
{
    QString name;
    QUuid guid;
    QString parent;  // empty: derives from IDispatch
    QString helpString;
    QList<TlMember> members;  // own members, in the order of the interface

    // Builders: a method, a property with get and put (same dispatch id, the put
    // taking one parameter of the property's type) and a get-only property.
    TlInterface &method(const QString &name, int dispId, const QList<TlParam> &params = {},
                        const TlType &result = TlType::voidType());
    TlInterface &property(const QString &name, int dispId, const TlType &type);
    TlInterface &propertyGet(const QString &name, int dispId, const TlType &type);
};

struct TlCoClass
{
    QString name;
    QUuid guid;
    QString defaultInterface;
    QString helpString;
};

struct TlEnum
{
    QString name;
    QUuid guid;
    QList<QPair<QString, int>> values;
};

class TypeLibrary
{
public:
    TypeLibrary(const QString &name, const QUuid &guid, int majorVersion, int minorVersion, const QString &helpString);

    const QString &name() const { return m_name; }
    const QUuid &guid() const { return m_guid; }
    int majorVersion() const { return m_major; }
    int minorVersion() const { return m_minor; }
    const QString &helpString() const { return m_help; }

    TlInterface &addInterface(const QString &name, const QUuid &guid, const QString &parent, const QString &helpString);
    void addCoClass(const QString &name, const QUuid &guid, const QString &defaultInterface, const QString &helpString);
    void addEnum(const QString &name, const QUuid &guid, const QList<QPair<QString, int>> &values);

    const QList<TlInterface> &interfaces() const { return m_interfaces; }
    const QList<TlCoClass> &coClasses() const { return m_coClasses; }
    const QList<TlEnum> &enums() const { return m_enums; }

    // Look-ups by name, letter case ignored; nullptr when absent.
    const TlInterface *findInterface(const QString &name) const;
    const TlCoClass *findCoClass(const QString &name) const;
    const TlEnum *findEnum(const QString &name) const;
    // The coclass whose default interface this is.
    const TlCoClass *coClassOf(const QString &interfaceName) const;
    // The interface and its ancestors, the root first; raises std::logic_error for
    // an unknown or circular parent.
    QList<const TlInterface *> chain(const QString &interfaceName) const;
    // "<library>.<coclass>".
    QString progId(const TlCoClass &coClass) const { return m_name + QLatin1Char('.') + coClass.name; }

    // D-Bus: the signature of a type ("s", "b", "i", "d", "o", "v"; empty for Void).
    static QString busSignature(const TlType &type);
    // The introspection of an object implementing the interface: one D-Bus interface
    // per interface of the chain, named prefix + "." + interface name, with every
    // member (properties as get_X / put_X), results named "Value" and annotations
    // (prefix + ".DispId", ".Default.<parameter>", ".Type", ".Guid", ".HelpString").
    QString introspection(const QString &interfaceName, const QString &prefix) const;

private:
    QString m_name;
    QUuid m_guid;
    int m_major;
    int m_minor;
    QString m_help;
    QList<TlInterface> m_interfaces;
    QList<TlCoClass> m_coClasses;
    QList<TlEnum> m_enums;
};

// The record id an automation id argument names: the double rounded to the nearest
// 64-bit integer, a tie to the even one. EOleSysError(Overflow) outside that range
// or for NaN.
qint64 roundAutomationId(double value);

} // namespace kw
