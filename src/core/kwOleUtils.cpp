/*
 * Calls methods by name on objects held in variants, and copies a stream held in a variant to a Qt
 * device. A call first resolves the object, checks and copies the arguments, looks up the method's
 * number and then invokes it. Failures of the invocation are raised again with the method's name
 * in front, and by-reference arguments are copied back only after success.
 */
#include "core/kwOleUtils.h"

#include <QIODevice>

using kw::Variant;
using kw::VarType;

namespace {

constexpr int kMaxArgs = 32;

std::shared_ptr<kw::Dispatch> dispatchOf(const Variant &v)
{
    // An object that does not implement kw::Dispatch gives null here, just like a variant holding
    // no object; AsDispatch turns both into an error.
    if (v.isObject())
        if (auto d = std::dynamic_pointer_cast<kw::Dispatch>(v.object()))
            return d;
    return nullptr;
}

// The kinds a late-bound call can carry; anything else is refused.
bool passable(const Variant &v)
{
    switch (v.type()) {
    case VarType::Integer:
    case VarType::Double:
    case VarType::Currency:
    case VarType::Date:
    case VarType::Boolean:
    case VarType::Int64:
    case VarType::UString:
        return true;
    case VarType::Dispatch:
        return true; // any object reference (dispatch or other interface)
    default:
        return false;
    }
}

} // namespace

std::shared_ptr<kw::Dispatch> AsDispatch(const Variant &Value)
{
    auto d = dispatchOf(Value);
    if (!d)
        throw kw::EOleError(QStringLiteral("IDispatch not found in Variant parameter (function AsDispatch)"));
    return d;
}

int GetDispIDOfName(const Variant &Value, const QString &Name)
{
    const auto d = AsDispatch(Value);
    // The lookup uses at most the first 255 characters, while the error message quotes the full
    // name.
    const int id = d->dispIdOfName(Name.left(255));
    if (id == kw::Dispatch::DispIdUnknown)
        throw kw::EOleError(QStringLiteral("Метод %1 не найден в указанном объекте").arg(Name));
    return id;
}

bool IsByRefParam(int Index, const QList<bool> &ByRefParams)
{
    // The flag list may be shorter than the argument list; arguments without a flag are passed by
    // value.
    return Index >= 0 && Index < ByRefParams.size() && ByRefParams[Index];
}

Variant InvokeOLEMethod(const Variant &Obj, const QString &MethodName, QList<Variant> &Params,
                        const QList<bool> &ByRefParams)
{
    const auto disp = AsDispatch(Obj);
    // The limit is inclusive: 32 arguments pass, 33 are refused before anything is called.
    if (Params.size() > kMaxArgs)
        throw kw::EConvertError(QStringLiteral("Ошибка проверки диапазона"));

    kw::DispatchParams call;
    call.args.reserve(Params.size());
    call.byRef.reserve(Params.size());
    // The arguments go into a separate list, so Params stays as it was if a check or the call
    // itself throws.
    for (qsizetype i = 0; i < Params.size(); ++i) {
        if (!passable(Params[i]))
            throw kw::EOleError(QStringLiteral("Неправильное значение параметра в AssignVariant"));
        call.args.append(Params[i]);
        call.byRef.append(IsByRefParam(int(i), ByRefParams));
    }

    // Looked up outside the try block, so an unknown method is reported in the words of
    // GetDispIDOfName, without the prefix.
    const int id = GetDispIDOfName(Obj, MethodName);
    const QString prefix = QStringLiteral("Ошибка выполнения метода ") + MethodName + QStringLiteral(": ");
    Variant result;
    // The handlers go from specific to general. With the kw::Exception handler first, errors
    // derived from it would lose their own code, source and help data.
    try {
        result = disp->invoke(id, kw::DispatchKind::Method, call);
    } catch (const kw::EOleException &e) {
        throw kw::EOleException(prefix + e.message(), e.errorCode(), e.source(), e.helpFile(), e.helpContext());
    } catch (const kw::EOleSysError &e) {
        // The text is taken from the error code rather than from the exception's message. A code
        // without a system text is shown as eight hex digits, so 5 gives "OLE error 00000005".
        QString text = kw::EOleSysError::systemMessage(e.errorCode());
        if (text.isEmpty())
            text = QStringLiteral("OLE error %1").arg(e.errorCode(), 8, 16, QLatin1Char('0'));
        throw kw::EOleSysError(prefix + text, e.errorCode());
    } catch (const kw::Exception &e) {
        // Any other failure inside the object counts as an exception it reported.
        throw kw::EOleException(prefix + e.message(), kw::DispatchCode::Exception);
    } catch (const std::exception &e) {
        throw kw::EOleException(prefix + QString::fromUtf8(e.what()), kw::DispatchCode::Exception);
    }
    // Arguments not flagged by reference keep the caller's values, whatever the method did to its
    // copies.
    for (qsizetype i = 0; i < Params.size() && i < call.args.size(); ++i)
        if (call.byRef[i]) {
            // The callee may have left any kind there; strings come back as strings.
            Params[i] = call.args[i];
        }
    return result;
}

void CopyOleStreamToStream(const Variant &Source, QIODevice &Destination)
{
    std::shared_ptr<kw::StreamObject> stream;
    if (Source.isObject())
        stream = std::dynamic_pointer_cast<kw::StreamObject>(Source.object());
    QIODevice *src = stream ? stream->device() : nullptr;
    if (!src)
        throw kw::EOleError(QStringLiteral("IStream not found in Variant parameter (function CopyOleStreamToStream)"));
    // A seekable source is copied from its start, wherever it stood before; a sequential one
    // cannot be rewound and gives what is still unread. Destination is written from its current
    // position and is not rewound afterwards.
    if (!src->isSequential())
        src->seek(0);
    char buf[64 * 1024];
    for (;;) {
        const qint64 got = src->read(buf, sizeof buf);
        if (got <= 0)
            break;
        // A short write counts as a failure. The blocks already written stay in Destination.
        if (Destination.write(buf, got) != got)
            throw kw::Exception(QStringLiteral("Ошибка записи в поток"));
    }
}
