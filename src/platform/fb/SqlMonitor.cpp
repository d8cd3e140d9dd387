#include "platform/fb/SqlMonitor.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kw::fb {

namespace {
std::mutex g_mutex;
std::shared_ptr<SqlMonitorHook> g_hook;
std::atomic<bool> g_active{false};
}  // namespace

void setSqlMonitor(SqlMonitorHook hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = hook ? std::make_shared<SqlMonitorHook>(std::move(hook)) : nullptr;
    g_active = g_hook != nullptr;
}

bool sqlMonitorActive() { return g_active; }

void traceSql(TraceKind kind, const QString &text)
{
    if (!g_active)
        return;
    std::shared_ptr<SqlMonitorHook> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        hook = g_hook;
    }
    if (hook)
        (*hook)(kind, text);
}

}  // namespace kw::fb
