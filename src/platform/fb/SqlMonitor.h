#pragma once

#include <QString>
#include <functional>

namespace kw::fb {

// What the layer reports to the SQL monitor.
enum class TraceKind { Prepare, Execute, Connect, Transaction, Service, Misc };

// The process-wide SQL monitor: while anyone subscribes, the layer reports
// every prepare, execute, connect/disconnect, transaction step and service
// call, from whatever thread does it, to every subscriber in the order they
// subscribed. Parameter values are never reported, and the text literals of a
// statement that names a password column arrive as '***' (see redactSqlText).
// A subscriber runs in the thread that did the work; one that touches windows
// must pass the text on to its own thread.
using SqlMonitorHook = std::function<void(TraceKind kind, const QString &text)>;

// Adds a subscriber; returns its id (never 0).
int addSqlMonitor(SqlMonitorHook hook);
// Removes a subscriber (an unknown id is ignored). After the call returns the
// hook is no longer called, except by a report already running in another thread.
void removeSqlMonitor(int id);

// One subscription kept by the layer for callers that need only one: an empty
// hook removes it; a new hook replaces it. Other subscribers are not touched.
void setSqlMonitor(SqlMonitorHook hook);

bool sqlMonitorActive();
void traceSql(TraceKind kind, const QString &text);

// A statement's text with its secrets hidden: the value after "pass...=" and
// every text literal of a statement that names a password column become
// '***'; a parameter line ("\n  :NAME = value") of a password parameter, or of
// a settings value when the statement mentions a password key, becomes ***.
QString redactSqlText(const QString &text);

}  // namespace kw::fb
