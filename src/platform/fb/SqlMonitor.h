#pragma once

#include <QString>
#include <functional>

namespace kw::fb {

// What the layer reports to the SQL monitor.
enum class TraceKind { Prepare, Execute, Connect, Transaction, Service, Misc };

// A process-wide SQL monitor: while a hook is set, the layer reports every
// prepare, execute, connect/disconnect, transaction step and service call,
// from whatever thread does it. Parameter values are never reported.
using SqlMonitorHook = std::function<void(TraceKind kind, const QString &text)>;
void setSqlMonitor(SqlMonitorHook hook);  // an empty hook switches the monitor off
bool sqlMonitorActive();
void traceSql(TraceKind kind, const QString &text);

}  // namespace kw::fb
