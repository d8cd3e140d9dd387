#include "scripting/ActiveScriptUnit.h"

#include "core/kwCursorUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <algorithm>
#include <cmath>

namespace kw::detail {

// The bridge the JavaScript side of TOLMAR_VARS calls.
class ActiveScriptVarsBridge : public QObject
{
    Q_OBJECT
public:
    ActiveScriptVarsBridge(TASVariables &vars, QJSEngine &engine) : m_vars(vars), m_engine(engine) {}

    Q_INVOKABLE void setVar(const QJSValue &name, const QJSValue &value)
    {
        QString n;
        if (!nameText(name, n))
            return;
        m_vars.SETVAR(n, toVariant(value));
    }

    Q_INVOKABLE QJSValue getVar(const QJSValue &name)
    {
        QString n;
        if (!nameText(name, n))
            return QJSValue();
        return toScript(m_vars.GETVAR(n));
    }

    kw::Variant toVariant(const QJSValue &v) const
    {
        if (v.isUndefined())
            return kw::Variant();
        if (v.isNull())
            return kw::Variant::null();
        if (v.isBool())
            return kw::Variant(v.toBool());
        if (v.isNumber()) {
            const double d = v.toNumber();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 2147483647.0)
                return kw::Variant(qint32(d));
            return kw::Variant(d);
        }
        if (v.isString())
            return kw::Variant(v.toString());
        if (v.isDate())
            return kw::Variant::fromQVariant(QVariant(v.toDateTime()));
        return kw::Variant(v.toString());
    }

    QJSValue toScript(const kw::Variant &v) const
    {
        switch (v.type()) {
        case kw::VarType::Empty:
            return QJSValue(QJSValue::UndefinedValue);
        case kw::VarType::Null:
            return QJSValue(QJSValue::NullValue);
        case kw::VarType::Boolean:
            return QJSValue(v.toBool());
        case kw::VarType::Integer:
            return QJSValue(v.toInt());
        case kw::VarType::Int64:
        case kw::VarType::Double:
        case kw::VarType::Currency:
            return QJSValue(v.toDouble());
        case kw::VarType::UString:
            return QJSValue(v.toString());
        default:
            break;
        }
        return m_engine.toScriptValue(v.toQVariant());
    }

private:
    bool nameText(const QJSValue &name, QString &out)
    {
        if (name.isNull()) {
            m_engine.throwError(QJSValue::TypeError, QStringLiteral("Несоответствие типа"));
            return false;
        }
        out = name.isUndefined() ? QString() : name.toString();
        return true;
    }

    TASVariables &m_vars;
    QJSEngine &m_engine;
};

namespace {

const char *const kVarsFileName = "tolmar-vars-object";

// TOLMAR_VARS as the script sees it: member names in any case, SETVAR with two
// arguments, GETVAR with one; any other member is unknown.
const char *const kVarsObjectSource = R"JS((function (bridge) {
  function argError() { throw new TypeError("Неверное число параметров"); }
  function setvar(name, value) { if (arguments.length !== 2) argError(); bridge.setVar(name, value); }
  function getvar(name) { if (arguments.length !== 1) argError(); return bridge.getVar(name); }
  return new Proxy({}, {
    get: function (target, prop) {
      if (typeof prop !== "string") return undefined;
      var u = prop.toUpperCase();
      if (u === "SETVAR") return setvar;
      if (u === "GETVAR") return getvar;
      return undefined;
    },
    set: function () { return false; }
  });
}))JS";

TActiveScript::TVBScriptRunner &vbRunnerSlot()
{
    static TActiveScript::TVBScriptRunner r;
    return r;
}

TActiveScript::TGlobalErrorHandler &globalErrorSlot()
{
    static TActiveScript::TGlobalErrorHandler h;
    return h;
}

// The extension of a file name with its dot, empty when the name has none.
QString fileExt(const QString &name)
{
    const qsizetype sep = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > sep ? name.mid(dot) : QString();
}

} // namespace
} // namespace kw::detail

using kw::detail::ActiveScriptVarsBridge;

TActiveScript::TActiveScript(QObject *AOwner) : QObject(AOwner) {}

TActiveScript::~TActiveScript()
{
    CloseEngine();
}

void TActiveScript::SetVBScriptRunner(TVBScriptRunner Runner)
{
    kw::detail::vbRunnerSlot() = std::move(Runner);
}

void TActiveScript::SetGlobalErrorHandler(TGlobalErrorHandler Handler)
{
    kw::detail::globalErrorSlot() = std::move(Handler);
}

void TActiveScript::CloseEngine()
{
    Engine_.reset();
}

void TActiveScript::SetVariable(const QString &Name, const kw::Variant &Value)
{
    ScriptVars_.SETVAR(Name, Value);
}

void TActiveScript::ShowStatistics() {}

void TActiveScript::ReportScriptError(const QString &Source, const QString &Description, int Line, int Pos)
{
    const QString msg = QStringLiteral("Source: ") + Source + QStringLiteral(". Description: ") + Description
                        + QStringLiteral(".");
    if (UseGlobalException) {
        const QString where = QStringLiteral("Line: %1 Pos: %2").arg(Line).arg(Pos);
        if (kw::detail::globalErrorSlot())
            kw::detail::globalErrorSlot()(Description + QStringLiteral(" (") + where + QStringLiteral(")"), Source);
        else
            kwMessageError(msg + QStringLiteral(" в позиции ") + where);
        return;
    }
    ErrorMsg_ = msg;
    ErrorPos_ = QStringLiteral("Line: %1 Pos: %2").arg(Line).arg(Pos);
}

void TActiveScript::ExecScript(const QString &ScriptFile)
{
    TWaitCursor wait;
    QFile f(ScriptFile);
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не удалось прочитать файл скрипта ") + ScriptFile + QStringLiteral(": ")
                            + f.errorString());
    const QString text = kw::decodeUtf8Or1251(f.readAll());
    f.close();

    const QString ext = kw::detail::fileExt(ScriptFile).toUpper();
    CloseEngine();
    if (ext == QLatin1String(".VBS") || ext.isEmpty()) {
        if (kw::detail::vbRunnerSlot() && kw::detail::vbRunnerSlot()(*this, text, ScriptFile))
            return;
        ReportScriptError(QStringLiteral("VBScript"), QStringLiteral("VBScript не поддерживается"), 0, 0);
        return;
    }
    RunJScript(text, ScriptFile);
}

void TActiveScript::RunJScript(const QString &Text, const QString &FileName)
{
    Engine_ = std::make_unique<QJSEngine>();
    auto *bridge = new ActiveScriptVarsBridge(ScriptVars_, *Engine_);
    bridge->setParent(Engine_.get());
    const QJSValue factory =
        Engine_->evaluate(QString::fromUtf8(kw::detail::kVarsObjectSource), QString::fromLatin1(kw::detail::kVarsFileName));
    const QJSValue vars = factory.call({Engine_->newQObject(bridge)});
    Engine_->globalObject().setProperty(QStringLiteral("TOLMAR_VARS"), vars);

    QStringList trace;
    const QJSValue result = Engine_->evaluate(Text, FileName, 1, &trace);
    if (trace.isEmpty() && !result.isError())
        return;

    // Frames read "function:line:column:file"; the innermost frame of the
    // script itself (not of the TOLMAR_VARS object) gives the position.
    int line = 0;
    int pos = 0;
    for (const QString &frame : std::as_const(trace)) {
        const QStringList parts = frame.split(u':');
        if (parts.size() < 3 || frame.contains(QLatin1String(kw::detail::kVarsFileName)))
            continue;
        line = parts.at(1).toInt();
        pos = std::max(0, parts.at(2).toInt());
        break;
    }
    QString source = QStringLiteral("JScript");
    QString description = result.toString();
    if (result.isError()) {
        source = result.property(QStringLiteral("name")).toString();
        description = result.property(QStringLiteral("message")).toString();
        if (line <= 0)
            line = result.property(QStringLiteral("lineNumber")).toInt();
    }
    ReportScriptError(source, description, line, pos);
}

#include "ActiveScriptUnit.moc"
