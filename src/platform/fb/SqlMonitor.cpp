/*
 * Delivers trace reports to a changing set of subscribers and masks passwords in the text
 * beforehand. Each change copies the current list, edits the copy and swaps it in through
 * publish() while g_mutex is held. traceSql() takes the lock only to copy the shared pointer and
 * calls the hooks after letting go of it, so a hook may itself add or remove subscribers without a
 * deadlock. The atomic g_active lets callers skip the lock when nobody listens.
 */
#include "platform/fb/SqlMonitor.h"

#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kw::fb {

namespace {

using Subscribers = std::vector<std::pair<int, std::shared_ptr<SqlMonitorHook>>>;

std::mutex g_mutex;
// Replaced as a whole on every change, so a report works on a snapshot
// without holding the lock while the hooks run.
std::shared_ptr<const Subscribers> g_subscribers = std::make_shared<Subscribers>();
std::atomic<bool> g_active{false};
int g_nextId = 1;
// Id of the subscription kept by setSqlMonitor(), 0 when there is none; g_nextId starts at 1, so 0
// is never a real id.
int g_singleId = 0;

// The caller must hold g_mutex: the flag and the list change in two steps.
void publish(Subscribers next)
{
    g_active = !next.empty();
    g_subscribers = std::make_shared<const Subscribers>(std::move(next));
}

int addLocked(SqlMonitorHook hook)
{
    Subscribers next = *g_subscribers;
    const int id = g_nextId++;
    next.emplace_back(id, std::make_shared<SqlMonitorHook>(std::move(hook)));
    publish(std::move(next));
    return id;
}

void removeLocked(int id)
{
    Subscribers next = *g_subscribers;
    std::erase_if(next, [id](const auto &s) { return s.first == id; });
    publish(std::move(next));
}

}  // namespace

int addSqlMonitor(SqlMonitorHook hook)
{
    if (!hook)
        return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    return addLocked(std::move(hook));
}

void removeSqlMonitor(int id)
{
    if (id == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    removeLocked(id);
}

void setSqlMonitor(SqlMonitorHook hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The old hook goes first, so a replacement gets a new id and moves to the end of the calling
    // order.
    if (g_singleId != 0) {
        removeLocked(g_singleId);
        g_singleId = 0;
    }
    if (hook)
        g_singleId = addLocked(std::move(hook));
}

bool sqlMonitorActive() { return g_active; }

void traceSql(TraceKind kind, const QString &text)
{
    if (!g_active)
        return;
    std::shared_ptr<const Subscribers> subscribers;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        subscribers = g_subscribers;
    }
    // g_active was read without the lock, so the last subscriber may have left since.
    if (subscribers->empty())
        return;
    const QString shown = redactSqlText(text);
    for (const auto &s : *subscribers)
        (*s.second)(kind, shown);
}

QString redactSqlText(const QString &text)
{
    static const QRegularExpression passWord(QStringLiteral("pass"), QRegularExpression::CaseInsensitiveOption);
    if (!text.contains(passWord))
        return text;
    static const QRegularExpression passParam(QStringLiteral(R"((\n\s*:\w*PASS\w*\s*=\s*)[^\n]*)"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression passLiteral(QStringLiteral(R"((\b\w*pass\w*\s*=\s*)'(?:[^']|'')*')"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression valueParam(QStringLiteral(R"((\n\s*:(?:FVALUE|VALUE)\s*=\s*)[^\n]*)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyLiteral(QStringLiteral(R"('(?:[^']|'')*')"));
    QString out = text;
    // Hides the value up to the end of its line: "\n  :PASSWORD = abc" becomes "\n  :PASSWORD =
    // ***".
    out.replace(passParam, QStringLiteral("\\1***"));
    // A doubled quote stays inside the literal: password = 'a''b' becomes password = '***'.
    out.replace(passLiteral, QStringLiteral("\\1'***'"));
    // A statement that names a password column: every text literal of it.
    const qsizetype paramsAt = out.indexOf(QLatin1String("\n  :"));
    QString statement = paramsAt < 0 ? out : out.left(paramsAt);
    if (statement.contains(passWord)) {
        statement.replace(anyLiteral, QStringLiteral("'***'"));
        out = paramsAt < 0 ? statement : statement + out.mid(paramsAt);
    }
    // A settings value stored under a password key.
    out.replace(valueParam, QStringLiteral("\\1***"));
    return out;
}

}  // namespace kw::fb
