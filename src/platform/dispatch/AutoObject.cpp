/*
 * Turns a loosely typed call into a run of a member's code: the arguments are counted and
 * converted to their declared types, omitted ones come from defaults, and the result is converted
 * on the way back. A class record finds the members and their code and is shared by its objects.
 * Calls come in by id and kind, or with the member already found, and both ways meet in
 * invokeMember. Errors in lookup and arguments leave as they were raised, while whatever the
 * member's code raises passes through guarded and leaves as EOleException.
 */
#include "platform/dispatch/AutoObject.h"

#include "platform/dispatch/ComServer.h"

#include <stdexcept>

namespace kw {

namespace {

QString typeWord(const TlType &t)
{
    switch (t.base) {
    case TlBaseType::Text: return QStringLiteral("строка");
    case TlBaseType::Boolean: return QStringLiteral("логическое значение");
    case TlBaseType::Integer:
    case TlBaseType::Enum: return QStringLiteral("целое число");
    case TlBaseType::Double: return QStringLiteral("число");
    case TlBaseType::DateTime: return QStringLiteral("дата");
    case TlBaseType::Interface: return QStringLiteral("объект ") + t.name;
    case TlBaseType::Variant:
    case TlBaseType::Void: break;
    }
    return QStringLiteral("значение");
}

// Converts a value to a declared type; EVariantError (or EOleSysError) when impossible.
Variant toDeclared(const Variant &v, const TlType &t)
{
    switch (t.base) {
    case TlBaseType::Void: return Variant();
    case TlBaseType::Variant: return v;
    case TlBaseType::Text:
        // An array or object is refused as text. The exception has no message because its catchers
        // supply one: convertAutomationArgument writes its own, and guarded puts a system message
        // in place of an empty one.
        if (v.isArray() || v.isObject())
            throw EVariantError(QString());
        return v.toString();
    case TlBaseType::Boolean:
        if (v.isArray() || v.isObject())
            throw EVariantError(QString());
        return v.toBool();
    case TlBaseType::Integer:
    case TlBaseType::Enum:
        return v.toInt();
    case TlBaseType::Double: return v.toDouble();
    case TlBaseType::DateTime: return v.toDateTime();
    case TlBaseType::Interface:
        // Empty and Null both stand for "no object" and leave as Null. Any other value has to hold
        // a Dispatch.
        if (v.isEmptyOrNull())
            return Variant::null();
        if (std::dynamic_pointer_cast<Dispatch>(v.object()))
            return v;
        throw EVariantError(QString());
    }
    return v;
}

QString messageOf(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

} // namespace

// ---------------------------------------------------------------------------
// Arguments

Variant convertAutomationArgument(const Variant &value, const TlParam &param, const TlMember &member)
{
    // The cause of the failure is dropped here; the caller gets the parameter, the member and the
    // expected type instead.
    try {
        return toDeclared(value, param.type);
    } catch (const std::exception &) {
        throw EOleArgumentError(QStringLiteral("Параметр %1 члена %2: ожидается %3")
                                    .arg(param.name, member.name, typeWord(param.type)),
                                DispatchCode::TypeMismatch, param.name);
    }
}

// With three parameters, the last one defaulted, two arguments give two converted values plus the
// default, while one argument fails at the second parameter with ParamNotOptional. The result
// holds exactly one value for each declared parameter, so a member's code can index up to the
// declared count.
QList<Variant> convertAutomationArguments(const TlMember &member, const QList<Variant> &args)
{
    if (args.size() > member.params.size())
        throw EOleArgumentError(QStringLiteral("Член %1 принимает параметров: %2, передано: %3")
                                    .arg(member.name)
                                    .arg(member.params.size())
                                    .arg(args.size()),
                                DispatchCode::BadParamCount, QString());
    QList<Variant> out;
    out.reserve(member.params.size());
    for (qsizetype i = 0; i < member.params.size(); ++i) {
        const TlParam &p = member.params[i];
        if (i < args.size()) {
            out.append(convertAutomationArgument(args[i], p, member));
        } else if (p.hasDefault()) {
            // The default is taken as the library holds it, without a pass through toDeclared.
            out.append(p.defaultValue);
        } else {
            throw EOleArgumentError(QStringLiteral("Не задан обязательный параметр %1 члена %2").arg(p.name, member.name),
                                    DispatchCode::ParamNotOptional, p.name);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// TAutoClass

TAutoClass::TAutoClass(const TypeLibrary &library, const QString &coClassName, const TAutoClass *base)
    : m_library(&library)
    , m_coClass(library.findCoClass(coClassName))
{
    if (!m_coClass)
        throw std::logic_error("automation class: unknown coclass " + coClassName.toStdString());
    // The chain runs from the root down, so m_members ends with the most derived members and the
    // backward searches below meet a redeclared member before the inherited one. The entries point
    // into the library, which therefore has to outlive this record.
    m_chain = library.chain(m_coClass->defaultInterface);
    for (const TlInterface *i : m_chain)
        for (const TlMember &m : i->members)
            m_members.append(&m);
    if (base) {
        // Code is keyed by the member's address, so a base contributes only if it was built on the
        // same library object. Code bound to the base later does not reach this class.
        for (auto it = base->m_code.cbegin(); it != base->m_code.cend(); ++it)
            if (m_members.contains(it.key()))
                m_code.insert(it.key(), it.value());
    }
}

// The kind is not looked at: for a property with separate get and put entries, the one declared
// last supplies the id.
int TAutoClass::dispIdOfName(const QString &name) const
{
    for (auto it = m_members.crbegin(); it != m_members.crend(); ++it)
        if ((*it)->name.compare(name, Qt::CaseInsensitive) == 0)
            return (*it)->dispId;
    return Dispatch::DispIdUnknown;
}

const TlMember *TAutoClass::member(int dispId, DispatchKind kind) const
{
    for (auto it = m_members.crbegin(); it != m_members.crend(); ++it)
        if ((*it)->dispId == dispId && (*it)->kind == kind)
            return *it;
    return nullptr;
}

const TlMember *TAutoClass::member(const QString &name, DispatchKind kind) const
{
    for (auto it = m_members.crbegin(); it != m_members.crend(); ++it)
        if ((*it)->kind == kind && (*it)->name.compare(name, Qt::CaseInsensitive) == 0)
            return *it;
    return nullptr;
}

// An empty interface name matches the whole chain. Unlike the searches by name, this comparison
// respects letter case, as D-Bus names do.
const TlMember *TAutoClass::busMember(const QString &interfaceName, const QString &busName) const
{
    for (auto it = m_members.crbegin(); it != m_members.crend(); ++it)
        if ((interfaceName.isEmpty() || (*it)->interfaceName == interfaceName) && (*it)->busName() == busName)
            return *it;
    return nullptr;
}

// When a derived interface redeclares a name, the code goes to the derived entry and the inherited
// entry stays as it was.
void TAutoClass::implement(const QString &name, DispatchKind kind, TAutoMethod method)
{
    const TlMember *m = member(name, kind);
    if (!m)
        throw std::logic_error("automation class " + m_coClass->name.toStdString() + ": no member " +
                               name.toStdString());
    m_code.insert(m, std::move(method));
}

void TAutoClass::implement(const TlMember &m, TAutoMethod method)
{
    if (!m_members.contains(&m))
        throw std::logic_error("automation class " + m_coClass->name.toStdString() + ": foreign member " +
                               m.name.toStdString());
    m_code.insert(&m, std::move(method));
}

// The pointer leads into the hash, so use it before the next implement call on this class.
const TAutoMethod *TAutoClass::implementation(const TlMember &m) const
{
    const auto it = m_code.constFind(&m);
    return it == m_code.cend() ? nullptr : &it.value();
}

// ---------------------------------------------------------------------------
// TAutoObject

TAutoObject::TAutoObject(const TAutoClass &autoClass)
    : m_class(&autoClass)
{
    ComServer().CountObject(true);
}

TAutoObject::~TAutoObject()
{
    // If this was the last counted object, the server's last-release handler runs from inside this
    // destructor, after the derived parts are gone.
    ComServer().CountObject(false);
}

QString TAutoObject::className() const
{
    return QStringLiteral("T") + m_class->coClass().name;
}

int TAutoObject::dispIdOfName(const QString &name) const
{
    return m_class->dispIdOfName(name);
}

// Falls back only between methods and property gets; a put has to match exactly. A get reaches a
// method only when nothing is required of the caller, whereas a method call may reach a get with
// parameters, and the argument check then decides.
const TlMember *TAutoObject::resolve(int dispId, DispatchKind kind) const
{
    if (const TlMember *m = m_class->member(dispId, kind))
        return m;
    // Late-bound callers often cannot tell a property from a method.
    if (kind == DispatchKind::Method)
        return m_class->member(dispId, DispatchKind::PropertyGet);
    if (kind == DispatchKind::PropertyGet) {
        const TlMember *m = m_class->member(dispId, DispatchKind::Method);
        if (m && m->requiredCount() == 0)
            return m;
    }
    return nullptr;
}

Variant TAutoObject::invoke(int dispId, DispatchKind kind, DispatchParams &params)
{
    const TlMember *m = resolve(dispId, kind);
    if (!m)
        throw EOleSysError(DispatchCode::MemberNotFound);
    return invokeMember(*m, params.args);
}

Variant TAutoObject::invokeMember(const TlMember &member, const QList<Variant> &args)
{
    // Conversion comes first and outside the frame, so bad arguments arrive as EOleArgumentError
    // even for a member without code, and missing code arrives as EOleSysError.
    TAutoArgs converted(member, convertAutomationArguments(member, args));
    const TAutoMethod *code = m_class->implementation(member);
    if (!code)
        throw EOleSysError(DispatchCode::NotImplemented);
    // The object stays alive while its member runs, also when a client lets go of
    // it meanwhile (members that wait keep serving other calls).
    const std::shared_ptr<TAutoObject> keep = weak_from_this().lock();
    // The result is converted inside the frame, so a value that does not fit the declared result
    // type counts as a failure of the member.
    return guarded(progId(), [&] { return toDeclared((*code)(*this, converted), member.result); });
}

Variant TAutoObject::guarded(const QString &source, const std::function<Variant()> &body)
{
    try {
        return body();
    } catch (const EOleException &e) {
        // An error from a nested call is already framed: its source stays, and only an empty one
        // is filled in.
        throw EOleException(e.message(), e.errorCode(), e.source().isEmpty() ? source : e.source(), e.helpFile(),
                            e.helpContext());
    } catch (const EOleSysError &e) {
        // The top bit marks a failure code. 0x80004005 is kept, while a code such as 1 would read
        // as success and is replaced by Unexpected.
        const bool failing = (e.errorCode() & 0x80000000u) != 0;
        throw EOleException(e.message(), failing ? e.errorCode() : DispatchCode::Unexpected, source);
    } catch (const std::exception &e) {
        QString text = messageOf(e);
        if (text.isEmpty())
            text = EOleSysError::systemMessage(DispatchCode::Unexpected);
        throw EOleException(text, DispatchCode::Unexpected, source);
    } catch (...) {
        throw EOleException(EOleSysError::systemMessage(DispatchCode::Unexpected), DispatchCode::Unexpected, source);
    }
}

void TAutoObject::runInitialize(const std::function<TAutoObject &()> &make)
{
    // The outer frame covers construction, when there is no object yet to ask for its program
    // identifier, so its source is empty. The inner frame covers Initialize and names the object,
    // and the outer one then leaves that source alone.
    guarded(QString(), [&] {
        TAutoObject &object = make();
        const QString source = object.progId();
        guarded(source, [&] {
            object.Initialize();
            return Variant();
        });
        return Variant();
    });
}

} // namespace kw
