/*
 * Runs a mail command's script in one of two hosts and hands the multi-parser its outcome through
 * two static hooks. Both runners build a fresh host per call and pass the caller's variables
 * through the same conversion, so no script state carries over between calls. They report failure
 * differently: the Windows Script runner returns error text, the engine runner throws.
 */
#include "scripting/MailCommandScripts.h"

#include "mail/MultiParserUnit.h"
#include "platform/rtl/Exception.h"
#include "scripting/ActiveScriptUnit.h"
#include "scripting/FastScriptUnit.h"

#include <QVariant>

namespace {

kw::Variant toScriptValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return kw::Variant(value.toLongLong());
    // Other types go as text, booleans and fractions included: true arrives as "true", 2.5 as
    // "2.5".
    default:
        return kw::Variant(value.toString());
    }
}

// No error window: the script's error comes back as text.
QString runActiveScript(const QString &FileName, const QVariantMap &Variables)
{
    TActiveScript host;
    host.UseGlobalException = false;
    for (auto it = Variables.constBegin(); it != Variables.constEnd(); ++it)
        host.SetVariable(it.key(), toScriptValue(it.value()));
    host.ExecScript(FileName);
    // An empty return means success; otherwise the position follows the message.
    if (host.ErrorMsg().isEmpty())
        return QString();
    return host.ErrorMsg() + QStringLiteral("\r\n в позиции ") + host.ErrorPos();
}

int runEngineScript(const QString &FileName, const QVariantMap &Variables)
{
    TMyFastScript host;
    host.LoadFromFile(FileName);
    // The names are known to the compiler, and hold their values when the script runs.
    const auto setVariables = [&] {
        // Preset to 1, so a script that never touches Result reports 1.
        host.SetVariable(QStringLiteral("Result"), QStringLiteral("Integer"), kw::Variant(qint64(1)));
        for (auto it = Variables.constBegin(); it != Variables.constEnd(); ++it) {
            const kw::Variant value = toScriptValue(it.value());
            host.SetVariable(it.key(), value.isString() ? QStringLiteral("String") : QStringLiteral("Integer"),
                             value);
        }
    };
    setVariables();
    if (!host.Compile())
        host.RaiseErrorStr();
    setVariables();
    host.Execute();
    if (!host.ErrorMsg.isEmpty())
        throw kw::Exception(host.ErrorMsg);
    const kw::Variant result = host.GetVariable(QStringLiteral("Result"));
    // A Result the script cleared counts as 0, tested before the boolean conversion.
    if (result.isNull() || result.isEmpty())
        return 0;
    return result.toBool() ? 1 : 0;
}

} // namespace

void InstallMailCommandScripts()
{
    TMultiParserHooks::RunActiveScript = runActiveScript;
    TMultiParserHooks::RunEngineScript = runEngineScript;
}
