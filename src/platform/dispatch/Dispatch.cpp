/*
 * Turns calls by member name into calls by dispatch id and gives status codes their message text.
 * The by-name helpers look the id up through requireId() and hand it to the object's own invoke()
 * with the kind of access, so an unknown name raises before invoke() is reached. The exception
 * constructors build on one another, each passing message and code down and keeping only what it
 * adds.
 */
#include "platform/dispatch/Dispatch.h"

namespace kw {

EOleSysError::EOleSysError(const QString &message, std::uint32_t code)
    : EOleError(message)
    , m_code(code)
{
}

EOleSysError::EOleSysError(std::uint32_t code)
    : EOleError([code] {
        // The base class needs its text before m_code is set, so the lambda works from the
        // parameter. A code without a known text is shown as eight zero-padded hex digits: 5 gives
        // "OLE error 00000005".
        const QString m = systemMessage(code);
        return m.isEmpty() ? QStringLiteral("OLE error %1").arg(code, 8, 16, QLatin1Char('0')) : m;
    }())
    , m_code(code)
{
}

QString EOleSysError::systemMessage(std::uint32_t code)
{
    switch (code) {
    case DispatchCode::Fail: return QStringLiteral("Неопознанная ошибка");
    case DispatchCode::NotImplemented: return QStringLiteral("Не реализовано");
    case DispatchCode::UnknownInterface: return QStringLiteral("Неизвестный интерфейс.");
    case DispatchCode::MemberNotFound: return QStringLiteral("Член группы не найден.");
    case DispatchCode::ParamNotFound: return QStringLiteral("Параметр не найден.");
    case DispatchCode::TypeMismatch: return QStringLiteral("Несоответствие типов.");
    case DispatchCode::UnknownName: return QStringLiteral("Неизвестное имя.");
    case DispatchCode::Exception: return QStringLiteral("Исключение.");
    case DispatchCode::Overflow: return QStringLiteral("Выход за пределы допустимого диапазона.");
    case DispatchCode::BadParamCount: return QStringLiteral("Недопустимое число параметров.");
    case DispatchCode::ParamNotOptional: return QStringLiteral("Параметр является обязательным.");
    case DispatchCode::Unexpected: return QStringLiteral("Разрушительный сбой");
    case DispatchCode::ClassNotRegistered: return QStringLiteral("Класс не зарегистрирован");
    default: return QString();
    }
}

EOleException::EOleException(const QString &message, std::uint32_t code, const QString &source,
                             const QString &helpFile, int helpContext)
    : EOleSysError(message, code)
    , m_source(source)
    , m_helpFile(helpFile)
    , m_helpContext(helpContext)
{
}

int Dispatch::requireId(const QString &name) const
{
    const int id = dispIdOfName(name);
    // Only this one value means that the member is absent; other negative ids are passed on to
    // invoke().
    if (id == DispIdUnknown)
        throw EOleSysError(DispatchCode::UnknownName);
    return id;
}

Variant Dispatch::call(const QString &name, DispatchParams &params)
{
    return invoke(requireId(name), DispatchKind::Method, params);
}

Variant Dispatch::call(const QString &name, const QList<Variant> &args)
{
    // No byRef flags are set, so each argument counts as by value, and changes the callee makes in
    // p are lost with it.
    DispatchParams p{args, {}};
    return call(name, p);
}

Variant Dispatch::get(const QString &name)
{
    DispatchParams p;
    return invoke(requireId(name), DispatchKind::PropertyGet, p);
}

void Dispatch::put(const QString &name, const Variant &value)
{
    // The new value travels as the only argument, and what invoke() returns is dropped.
    DispatchParams p{{value}, {}};
    invoke(requireId(name), DispatchKind::PropertyPut, p);
}

} // namespace kw
