#pragma once

// Late-bound calls: an object whose methods and properties are found by name at run
// time and called with Variant arguments, some of which the callee may change
// (by-reference arguments). Scripts and the automation layer talk to objects through
// this interface; objects served to other programs implement it.

#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <cstdint>

namespace kw {

enum class DispatchKind { Method, PropertyGet, PropertyPut };

// Arguments of one call, in their natural order (the first argument first).
// byRef[i] says the callee may change args[i] and the caller takes the new value
// back; a missing flag counts as false.
struct DispatchParams
{
    QList<Variant> args;
    QList<bool> byRef;

    bool isByRef(qsizetype i) const { return i >= 0 && i < byRef.size() && byRef[i]; }
};

// Status codes of late-bound calls (the classic HRESULT values).
namespace DispatchCode {
constexpr std::uint32_t Fail = 0x80004005u;
constexpr std::uint32_t NotImplemented = 0x80004001u;
constexpr std::uint32_t UnknownInterface = 0x80020001u;
constexpr std::uint32_t MemberNotFound = 0x80020003u;
constexpr std::uint32_t ParamNotFound = 0x80020004u;
constexpr std::uint32_t TypeMismatch = 0x80020005u;
constexpr std::uint32_t UnknownName = 0x80020006u;
constexpr std::uint32_t Exception = 0x80020009u;
constexpr std::uint32_t Overflow = 0x8002000Au;
constexpr std::uint32_t BadParamCount = 0x8002000Eu;
constexpr std::uint32_t ParamNotOptional = 0x8002000Fu;
constexpr std::uint32_t Unexpected = 0x8000FFFFu;          // any failure inside an automation member
constexpr std::uint32_t ClassNotRegistered = 0x80040154u;  // no factory for a program identifier
} // namespace DispatchCode

// A failure of a late-bound call.
class EOleError : public Exception
{
public:
    using Exception::Exception;
};

// A failure with a status code. systemMessage() gives the text known for a code
// (empty when none is known).
class EOleSysError : public EOleError
{
public:
    EOleSysError(const QString &message, std::uint32_t code);
    explicit EOleSysError(std::uint32_t code); // message from the code
    std::uint32_t errorCode() const { return m_code; }
    static QString systemMessage(std::uint32_t code);

private:
    std::uint32_t m_code;
};

// An argument that cannot take its parameter's type (TypeMismatch), or a missing
// or surplus one (ParamNotOptional, BadParamCount). parameter() names the
// parameter concerned (empty for a surplus argument).
class EOleArgumentError : public EOleSysError
{
public:
    EOleArgumentError(const QString &message, std::uint32_t code, const QString &parameter)
        : EOleSysError(message, code)
        , m_parameter(parameter)
    {
    }
    const QString &parameter() const { return m_parameter; }

private:
    QString m_parameter;
};

// An exception reported by the called object itself, with its description, source
// and help reference.
class EOleException : public EOleSysError
{
public:
    EOleException(const QString &message, std::uint32_t code, const QString &source = QString(),
                  const QString &helpFile = QString(), int helpContext = 0);
    const QString &source() const { return m_source; }
    const QString &helpFile() const { return m_helpFile; }
    int helpContext() const { return m_helpContext; }

private:
    QString m_source;
    QString m_helpFile;
    int m_helpContext;
};

class Dispatch : public VariantObject
{
public:
    static constexpr int DispIdUnknown = -1;

    // The id of a method or property name (compared without case by convention),
    // DispIdUnknown when the object has no such member.
    virtual int dispIdOfName(const QString &name) const = 0;
    // Runs a member. By-reference arguments may be changed in params.args. Failures
    // are raised as EOleException (reported by the object) or EOleSysError.
    virtual Variant invoke(int dispId, DispatchKind kind, DispatchParams &params) = 0;

    // Conveniences by name; an unknown name raises EOleSysError(UnknownName).
    Variant call(const QString &name, DispatchParams &params);
    Variant call(const QString &name, const QList<Variant> &args = {});
    Variant get(const QString &name);
    void put(const QString &name, const Variant &value);

private:
    int requireId(const QString &name) const;
};

// A byte stream carried in a Variant (the stream form of automation values).
class StreamObject : public VariantObject
{
public:
    virtual QIODevice *device() = 0;
    QString className() const override { return QStringLiteral("TStream"); }
};

} // namespace kw
