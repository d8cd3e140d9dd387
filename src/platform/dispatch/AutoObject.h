#pragma once

// Automation objects: late-bound objects whose members come from a type
// library. A class record (TAutoClass) binds a coclass of the library to the
// code of its members, keyed by dispatch id and kind; every object of the class
// shares it. Calls are checked and converted against the member's declaration
// (arguments to the declared types, omitted trailing arguments from their
// defaults) and run inside the automation error frame: whatever a member
// raises reaches the caller as EOleException with the object's program
// identifier as its source, never as a window.

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/TypeLibrary.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kw {

class TAutoObject;

// The arguments of one call, converted to the declared types and completed
// with the defaults of omitted trailing parameters.
class TAutoArgs
{
public:
    TAutoArgs(const TlMember &member, QList<Variant> values)
        : m_member(&member)
        , m_values(std::move(values))
    {
    }
    const TlMember &member() const { return *m_member; }
    qsizetype count() const { return m_values.size(); }
    const Variant &operator[](qsizetype i) const { return m_values[i]; }

    QString text(qsizetype i) const { return m_values[i].toString(); }
    bool boolean(qsizetype i) const { return m_values[i].toBool(); }
    int integer(qsizetype i) const { return m_values[i].toInt(); }
    double real(qsizetype i) const { return m_values[i].toDouble(); }
    TDateTime dateTime(qsizetype i) const { return m_values[i].toDateTime(); }
    // A record id: the double rounded to a 64-bit integer, a tie to even.
    qint64 id(qsizetype i) const { return roundAutomationId(m_values[i].toDouble()); }

    // The argument as a C++ type (QString, bool, int, double, qint64 as an id,
    // TDateTime, Variant).
    template <class T>
    T as(qsizetype i) const
    {
        if constexpr (std::is_same_v<T, QString>)
            return text(i);
        else if constexpr (std::is_same_v<T, bool>)
            return boolean(i);
        else if constexpr (std::is_same_v<T, int>)
            return integer(i);
        else if constexpr (std::is_same_v<T, double>)
            return real(i);
        else if constexpr (std::is_same_v<T, qint64>)
            return id(i);
        else if constexpr (std::is_same_v<T, TDateTime>)
            return dateTime(i);
        else
            return T(m_values[i]);
    }

private:
    const TlMember *m_member;
    QList<Variant> m_values;
};

// The code of one member.
using TAutoMethod = std::function<Variant(TAutoObject &self, const TAutoArgs &args)>;

// A class of automation objects: its coclass, the chain of its interface, and
// the code of the members. Build it once (a function-level static) and share it.
class TAutoClass
{
public:
    // base: a class whose interface this one's derives from; its members' code is
    // taken over (and may then be replaced member by member).
    TAutoClass(const TypeLibrary &library, const QString &coClassName, const TAutoClass *base = nullptr);
    TAutoClass(const TAutoClass &) = delete;
    TAutoClass &operator=(const TAutoClass &) = delete;

    const TypeLibrary &library() const { return *m_library; }
    const TlCoClass &coClass() const { return *m_coClass; }
    const TlInterface &defaultInterface() const { return *m_chain.last(); }
    // The interface and its ancestors, the root first.
    const QList<const TlInterface *> &chain() const { return m_chain; }
    QString progId() const { return m_library->progId(*m_coClass); }

    // Every member of the chain, the root interface's first.
    const QList<const TlMember *> &members() const { return m_members; }
    // The dispatch id of a member name (letter case ignored), Dispatch::DispIdUnknown when none.
    int dispIdOfName(const QString &name) const;
    // The member of this id and kind (the most derived interface first), nullptr when none.
    const TlMember *member(int dispId, DispatchKind kind) const;
    // A member by name and kind, nullptr when none.
    const TlMember *member(const QString &name, DispatchKind kind) const;
    // A member by its D-Bus interface (the library interface's name) and D-Bus method name.
    const TlMember *busMember(const QString &interfaceName, const QString &busName) const;

    // Sets (or replaces) the code of a member; std::logic_error when the chain has
    // no such member.
    void implement(const QString &name, DispatchKind kind, TAutoMethod method);
    void implement(const TlMember &member, TAutoMethod method);
    // The same for a member function of the object's class: its parameters are
    // taken from the converted arguments in order (qint64 as a record id), its
    // result becomes the member's result.
    template <class T, class R, class... A>
    void bind(const QString &name, DispatchKind kind, R (T::*fn)(A...))
    {
        bindCall<T, R, A...>(name, kind, fn);
    }
    template <class T, class R, class... A>
    void bind(const QString &name, DispatchKind kind, R (T::*fn)(A...) const)
    {
        bindCall<T, R, A...>(name, kind, fn);
    }
    template <class F>
    void bind(const QString &name, F fn)
    {
        bind(name, DispatchKind::Method, fn);
    }
    const TAutoMethod *implementation(const TlMember &member) const;

private:
    template <class T, class R, class... A, class F>
    void bindCall(const QString &name, DispatchKind kind, F fn);

    const TypeLibrary *m_library;
    const TlCoClass *m_coClass;
    QList<const TlInterface *> m_chain;
    QList<const TlMember *> m_members;
    QHash<const TlMember *, TAutoMethod> m_code;
};

class TAutoObject : public Dispatch, public std::enable_shared_from_this<TAutoObject>
{
public:
    explicit TAutoObject(const TAutoClass &autoClass);
    ~TAutoObject() override;
    TAutoObject(const TAutoObject &) = delete;
    TAutoObject &operator=(const TAutoObject &) = delete;

    const TAutoClass &autoClass() const { return *m_class; }
    QString progId() const { return m_class->progId(); }
    // "T" + the coclass name unless a class says otherwise.
    QString className() const override;

    // Called once after construction, before the first call; a failure makes
    // the creation fail.
    virtual void Initialize() {}

    int dispIdOfName(const QString &name) const override;
    // Runs a member. A method call reaches a property's get (and a get a
    // parameterless method) when the object has no member of the asked kind.
    // Argument failures raise EOleArgumentError, an unknown member
    // EOleSysError(MemberNotFound), a failure of the member EOleException.
    Variant invoke(int dispId, DispatchKind kind, DispatchParams &params) override;
    // The same for a member already looked up (the D-Bus bridge's typed calls).
    Variant invokeMember(const TlMember &member, const QList<Variant> &args);

    // Creates an object of class T (a TAutoObject constructible without arguments)
    // and initialises it; a failure of Initialize is raised as the error frame
    // raises a member's.
    template <class T>
    static std::shared_ptr<T> create()
    {
        std::shared_ptr<T> object;
        runInitialize([&object]() -> TAutoObject & {
            object = std::make_shared<T>();
            return *object;
        });
        return object;
    }

    // The error frame: runs body; any exception becomes EOleException with its
    // message, the code of a failing EOleSysError or else DispatchCode::Unexpected,
    // and source as its source.
    static Variant guarded(const QString &source, const std::function<Variant()> &body);

private:
    static void runInitialize(const std::function<TAutoObject &()> &make);
    const TlMember *resolve(int dispId, DispatchKind kind) const;

    const TAutoClass *m_class;
};

// The argument of a member converted to its declared type; EOleArgumentError
// (TypeMismatch) when it cannot be.
Variant convertAutomationArgument(const Variant &value, const TlParam &param, const TlMember &member);
// Checks the count and converts every argument, filling omitted trailing ones
// with their defaults.
QList<Variant> convertAutomationArguments(const TlMember &member, const QList<Variant> &args);

template <class T, class R, class... A, class F>
void TAutoClass::bindCall(const QString &name, DispatchKind kind, F fn)
{
    implement(name, kind, [fn](TAutoObject &self, const TAutoArgs &args) -> Variant {
        T &object = static_cast<T &>(self);
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> Variant {
            if constexpr (std::is_void_v<R>) {
                std::invoke(fn, object, args.as<std::decay_t<A>>(qsizetype(I))...);
                return Variant();
            } else if constexpr (std::is_convertible_v<R, std::shared_ptr<VariantObject>>) {
                return Variant(std::shared_ptr<VariantObject>(std::invoke(fn, object, args.as<std::decay_t<A>>(qsizetype(I))...)));
            } else {
                return Variant(std::invoke(fn, object, args.as<std::decay_t<A>>(qsizetype(I))...));
            }
        }(std::index_sequence_for<A...>{});
    });
}

} // namespace kw
