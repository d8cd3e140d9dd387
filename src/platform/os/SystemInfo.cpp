/*
 * Answers Windows-style questions about the machine, its processes, shared libraries, desktop
 * windows and keyboard from Linux sources: /proc, /sys, the dynamic loader and X11. The helper
 * fail records an errno-style code in one process-wide variable, which LastError reads and success
 * does not reset. Desktop functions open an X connection of their own through a Desktop object and
 * close it on return. SendKeys first turns its string into key strokes and then types them. WmiOne
 * checks the text of a query and hands the class and property names to property, which picks the
 * source.
 */
#include "platform/os/SystemInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

extern "C" {
#include <xdo.h>
}
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>

// Xlib's macros that clash with Qt and the code below.
#undef None
#undef Bool
#undef Status
#undef True
#undef False

namespace kw::os {

namespace {

// One value for the whole process, not one per thread, so it is to be read right after the call
// that failed.
std::atomic<int> g_lastError{0};

void fail(int code)
{
    // A failure never leaves 0 here, which would read as "no error".
    g_lastError = code ? code : EINVAL;
}

// Reads at most 1 MiB (1 << 20 bytes) and leaves out the rest of a longer file. ok tells only
// whether the file could be opened, so an empty file gives empty bytes with ok true.
QByteArray readSmallFile(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    if (ok)
        *ok = true;
    return f.read(1 << 20);
}

}  // namespace

QString ComputerName()
{
    // One byte less than the buffer is offered, so the zeroed last byte ends the text whatever the
    // length of the name.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        fail(errno);
        return {};
    }
    return QString::fromLocal8Bit(buf);
}

// Asks the user database for the effective user and falls back on USER when there is no entry.
// ENOENT is recorded only when both give nothing.
QString UserName()
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *result = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
        return QString::fromLocal8Bit(result->pw_name);
    const QString env = qEnvironmentVariable("USER");
    if (env.isEmpty())
        fail(ENOENT);
    return env;
}

QString Env(const QString &name)
{
    // An environment name cannot hold "=", so such a name is answered as not set. An empty result
    // stands for a missing variable as well as for an empty one.
    if (name.isEmpty() || name.contains(u'='))
        return {};
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

// Takes the numeric folders of /proc as processes. They are read one after another, so the list is
// not the state of a single instant.
QList<ProcessEntry> Processes()
{
    QList<ProcessEntry> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool isPid = false;
        const qint64 pid = e.toLongLong(&isPid);
        if (!isPid)
            continue;
        bool ok = false;
        const QByteArray comm = readSmallFile(QStringLiteral("/proc/%1/comm").arg(pid), &ok).trimmed();
        if (!ok)
            continue;   // ended meanwhile or hidden
        ProcessEntry p;
        p.pid = pid;
        // The exe link gives the full path, but it cannot be read for many processes of other
        // users and has no target for kernel threads. Those entries get no path and take their
        // name from comm, which the kernel cuts to 15 characters for ordinary programs.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!exe.isEmpty()) {
            p.path = exe;
            // Linux adds this suffix of 10 characters when the program file was removed or
            // replaced while it runs; left in place, it would become part of the name.
            if (p.path.endsWith(QLatin1String(" (deleted)")))
                p.path.chop(10);
            p.name = QFileInfo(p.path).fileName();
        } else {
            p.name = QString::fromLocal8Bit(comm);
        }
        out << p;
    }
    return out;
}

// Lists the files mapped into process pid, or into this process when pid is 0 or less. A file is
// usually mapped in several pieces, which are merged into one entry with the lowest start address.
// out is emptied first, so a failure leaves it empty.
bool Modules(qint64 pid, QList<ModuleEntry> &out)
{
    out.clear();
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/maps").arg(pid) : QStringLiteral("/proc/self/maps"));
    if (!f.open(QIODevice::ReadOnly)) {
        fail(errno ? errno : ENOENT);
        return false;
    }
    // Leads from a path to its index in out, which keeps the order in which the files first
    // appear.
    QHash<QString, int> seen;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // address perms offset dev inode path
        const int slash = line.indexOf(" /");
        // Mappings without a file, such as the heap, the stack and anonymous memory, have no path
        // and are left out.
        if (slash < 0)
            continue;
        QString path = QString::fromLocal8Bit(line.mid(slash + 1).trimmed());
        if (path.endsWith(QLatin1String(" (deleted)")))
            path.chop(10);
        const int dash = line.indexOf('-');
        if (dash <= 0)
            continue;
        bool ok = false;
        // The start address is the hexadecimal number before the dash: a line beginning
        // "7f10a000-7f10c000 r--p" gives the base 0x7f10a000.
        const quint64 base = line.left(dash).toULongLong(&ok, 16);
        if (!ok)
            continue;
        auto it = seen.find(path);
        if (it == seen.end()) {
            seen.insert(path, int(out.size()));
            out << ModuleEntry{path, base};
        } else if (base < out[it.value()].base) {
            out[it.value()].base = base;
        }
    }
    return true;
}

// ---- shared libraries -----------------------------------------------------------------

namespace {

// Open libraries by the small numbers handed to callers. Numbering starts at 1 because 0 is
// DlOpen's failure result; lock guards both the map and the counter.
struct Libraries
{
    std::mutex lock;
    std::map<quint32, void *> byHandle;
    quint32 next = 1;
};

Libraries &libraries()
{
    static Libraries l;
    return l;
}

bool hasDriveLetter(const QString &n)
{
    return n.size() >= 2 && n[1] == u':' && n[0].isLetter();
}

}  // namespace

quint32 DlOpen(const QString &name)
{
    const QString n = name.trimmed();
    // Refuses names with a drive letter or backslash and relative paths such as "lib/x.so", which
    // would depend on the current folder. A bare "libx.so.1" is left to the loader's search, and
    // an absolute path is used as it stands.
    if (n.isEmpty() || hasDriveLetter(n) || n.contains(u'\\') || (n.contains(u'/') && !n.startsWith(u'/'))) {
        fail(EINVAL);
        return 0;
    }
    ::dlerror();
    // RTLD_NOW makes a library with unresolved functions fail here and not at a later call;
    // RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    void *h = ::dlopen(QFile::encodeName(n).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fail(n.startsWith(u'/') && !QFileInfo::exists(n) ? ENOENT : ELIBBAD);
        return 0;
    }
    Libraries &l = libraries();
    std::lock_guard g(l.lock);
    // Opening the same library twice gives two numbers. The loader counts the opens, so each
    // number needs a DlClose of its own.
    const quint32 handle = l.next++;
    l.byHandle[handle] = h;
    return handle;
}

bool DlClose(quint32 handle)
{
    Libraries &l = libraries();
    void *h = nullptr;
    {
        std::lock_guard g(l.lock);
        auto it = l.byHandle.find(handle);
        if (it == l.byHandle.end()) {
            fail(EBADF);
            return false;
        }
        h = it->second;
        // The number is spent here, even if dlclose then fails; closing it again gives EBADF.
        // dlclose runs after the lock is released, so clean-up code in the library that calls one
        // of these functions does not block on it.
        l.byHandle.erase(it);
    }
    if (::dlclose(h) != 0) {
        fail(ELIBBAD);
        return false;
    }
    return true;
}

// Gives the symbol's address as a number, 0 on failure. The lock stays held during the lookup, so
// DlClose in another thread cannot unload the library in the middle of it. The address must not be
// used once the library is unloaded.
qint64 DlSym(quint32 handle, const QString &symbol)
{
    Libraries &l = libraries();
    std::lock_guard g(l.lock);
    auto it = l.byHandle.find(handle);
    if (it == l.byHandle.end() || symbol.isEmpty()) {
        fail(EBADF);
        return 0;
    }
    ::dlerror();
    void *p = ::dlsym(it->second, symbol.toLatin1().constData());
    if (!p) {
        fail(ENOENT);
        return 0;
    }
    return qint64(reinterpret_cast<quintptr>(p));
}

QString SysErrorText(int code)
{
    char buf[512] = {};
    // The GNU form returns the text (which may not be buf).
    const char *text = ::strerror_r(code, buf, sizeof buf);
    return QString::fromLocal8Bit(text ? text : buf);
}

int LastError()
{
    return g_lastError;
}

// Stores the code as it is, 0 included, so unlike fail it can clear an earlier error.
void SetLastError(int code)
{
    g_lastError = code;
}

// ---- the X11 desktop ------------------------------------------------------------------

namespace {

// One connection per call; X errors are reported as failures, never as an exit.
class Desktop
{
public:
    // Without DISPLAY, or when the connection fails, m_dpy stays null and the object tests false.
    // Callers must test it before they use title, viewable or clients.
    Desktop()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        // Errors of this connection (a window gone meanwhile) are failures, not an exit;
        // the handler before is back when the call is done.
        m_oldHandler = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        m_installed = true;
        m_xdo = xdo_new(nullptr);
        if (m_xdo)
            m_dpy = m_xdo->xdpy;
    }
    // The order matters. XSync brings in the errors of requests still under way while the quiet
    // handler is in place; only then is the connection closed and the old handler put back. Put
    // back earlier, Xlib's default handler would end the process on a late error.
    ~Desktop()
    {
        if (m_dpy)
            XSync(m_dpy, 0);
        if (m_xdo)
            xdo_free(m_xdo);
        if (m_installed)
            XSetErrorHandler(m_oldHandler);
    }
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;
    explicit operator bool() const { return m_dpy != nullptr; }
    Display *dpy() const { return m_dpy; }
    xdo_t *xdo() const { return m_xdo; }

    // Prefers the UTF-8 _NET_WM_NAME and turns to the older WM_NAME when that is missing or empty.
    // The result is empty when neither can be read, for example because the window is gone. The
    // 4096 counts units of 32 bits, so up to 16 KiB are read.
    QString title(Window w) const
    {
        const Atom utf8 = XInternAtom(m_dpy, "UTF8_STRING", 0);
        const Atom netName = XInternAtom(m_dpy, "_NET_WM_NAME", 0);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        QString out;
        if (XGetWindowProperty(m_dpy, w, netName, 0, 4096, 0, utf8, &type, &format, &count, &after, &data) == Success
            && data && type == utf8)
            out = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        if (data)
            XFree(data);
        if (out.isEmpty()) {
            XTextProperty p{};
            if (XGetWMName(m_dpy, w, &p) && p.value) {
                out = p.encoding == utf8 ? QString::fromUtf8(reinterpret_cast<const char *>(p.value), int(p.nitems))
                                         : QString::fromLatin1(reinterpret_cast<const char *>(p.value), int(p.nitems));
                XFree(p.value);
            }
        }
        return out;
    }

    // A window that has gone meanwhile fails the attributes call and counts as not viewable.
    bool viewable(Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_dpy, w, &a) && a.map_state == IsViewable;
    }

    // The windows a task bar shows: the window manager's client list, or without
    // one the viewable top-level windows (and the first level inside frames).
    QList<Window> clients() const
    {
        QList<Window> out;
        const Window root = DefaultRootWindow(m_dpy);
        // The last argument, 1, asks only for an existing atom: the result is 0 when nobody on
        // this display has named it, and the query is skipped.
        const Atom list = XInternAtom(m_dpy, "_NET_CLIENT_LIST", 1);
        if (list) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(m_dpy, root, list, 0, 65536, 0, XA_WINDOW, &type, &format, &count, &after, &data)
                    == Success
                && data && format == 32) {
                // Xlib hands over items of format 32 as unsigned long, 8 bytes each on 64-bit
                // Linux, so they must not be read as 32-bit integers.
                const auto *ids = reinterpret_cast<const unsigned long *>(data);
                for (unsigned long i = 0; i < count; ++i)
                    out << Window(ids[i]);
            }
            if (data)
                XFree(data);
            // An empty list is treated like a missing one and leads on to the window tree.
            if (!out.isEmpty())
                return out;
        }
        Window rootRet = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_dpy, root, &rootRet, &parent, &children, &n))
            return out;
        for (unsigned int i = 0; i < n; ++i) {
            if (!viewable(children[i]))
                continue;
            if (!title(children[i]).isEmpty()) {
                out << children[i];
                continue;
            }
            // An untitled top-level window may be a window manager's frame. Its first titled child
            // stands for it, and the search ends there so that a frame counts once.
            Window r2 = 0, p2 = 0, *inner = nullptr;
            unsigned int m = 0;
            if (XQueryTree(m_dpy, children[i], &r2, &p2, &inner, &m)) {
                for (unsigned int k = 0; k < m; ++k)
                    if (!title(inner[k]).isEmpty()) {
                        out << inner[k];
                        break;
                    }
                if (inner)
                    XFree(inner);
            }
        }
        if (children)
            XFree(children);
        return out;
    }

private:
    xdo_t *m_xdo = nullptr;
    Display *m_dpy = nullptr;
    int (*m_oldHandler)(Display *, XErrorEvent *) = nullptr;
    bool m_installed = false;
};

}  // namespace

bool DesktopAvailable()
{
    const Desktop d;
    return bool(d);
}

bool Tasks(QList<TaskWindow> &out)
{
    out.clear();
    Desktop d;
    if (!d) {
        fail(ENXIO);
        return false;
    }
    for (Window w : d.clients()) {
        const QString t = d.title(w);
        // Untitled windows are left out; Activate could not find them, as it goes by the title
        // alone.
        if (!t.isEmpty())
            out << TaskWindow{t, quint64(w)};
    }
    return true;
}

// Brings the window with this title to the front. True means that the requests were sent, not that
// the window manager followed them.
bool Activate(const QString &title)
{
    Desktop d;
    if (!d || title.isEmpty()) {
        fail(d ? EINVAL : ENXIO);
        return false;
    }
    const QList<Window> windows = d.clients();
    // An exact title wins over one that differs only in letter case: with the windows "stock" and
    // "Stock", asking for "Stock" finds the second. Among equal titles the first in the list is
    // taken.
    Window found = 0;
    for (Window w : windows)
        if (d.title(w) == title) {
            found = w;
            break;
        }
    if (!found)
        for (Window w : windows)
            if (d.title(w).compare(title, Qt::CaseInsensitive) == 0) {
                found = w;
                break;
            }
    if (!found) {
        fail(ESRCH);
        return false;
    }
    Display *dpy = d.dpy();
    XMapRaised(dpy, found);
    // Ask the window manager, as a task bar does; without one, focus it directly.
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", 0);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = found;
    ev.xclient.message_type = active;
    ev.xclient.format = 32;
    // In this EWMH message 2 marks a request made by a pager or task bar for the user; 1 would
    // mean an ordinary application.
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    // Window managers listen on the root window with these masks, so the message goes there and
    // not to the window itself.
    XSendEvent(dpy, DefaultRootWindow(dpy), 0, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy, 0);
    // Focusing a window that is not viewable is an X error. The XSync before this check lets the
    // server handle the mapping first.
    if (d.viewable(found))
        XSetInputFocus(dpy, found, RevertToParent, CurrentTime);
    XSync(dpy, 0);
    return true;
}

// ---- key strokes ----------------------------------------------------------------------

namespace detail {

namespace {

const QHash<QString, QString> &namedKeys()
{
    // The names are in capitals and the parser upper-cases what it looks up, so {Enter} and
    // {ENTER} are the same. The values are X key names, in which Page Up and Page Down are called
    // Prior and Next.
    static const QHash<QString, QString> keys = [] {
        QHash<QString, QString> k{
            {"ENTER", "Return"},     {"TAB", "Tab"},           {"ESC", "Escape"},      {"ESCAPE", "Escape"},
            {"BS", "BackSpace"},     {"BKSP", "BackSpace"},    {"BACKSPACE", "BackSpace"},
            {"DEL", "Delete"},       {"DELETE", "Delete"},     {"INS", "Insert"},      {"INSERT", "Insert"},
            {"HOME", "Home"},        {"END", "End"},           {"PGUP", "Prior"},      {"PGDN", "Next"},
            {"UP", "Up"},            {"DOWN", "Down"},         {"LEFT", "Left"},       {"RIGHT", "Right"},
            {"CAPSLOCK", "Caps_Lock"}, {"NUMLOCK", "Num_Lock"}, {"SCROLLLOCK", "Scroll_Lock"},
            {"BREAK", "Pause"},      {"PAUSE", "Pause"},       {"HELP", "Help"},       {"PRTSC", "Print"},
            {"CLEAR", "Clear"},      {"SPACE", "space"},       {"APPS", "Menu"},
            {"LWIN", "Super_L"},     {"RWIN", "Super_R"},      {"ADD", "KP_Add"},      {"SUBTRACT", "KP_Subtract"},
            {"MULTIPLY", "KP_Multiply"}, {"DIVIDE", "KP_Divide"},
        };
        for (int i = 1; i <= 24; ++i)
            k.insert(QStringLiteral("F%1").arg(i), QStringLiteral("F%1").arg(i));
        return k;
    }();
    return keys;
}

// The X key name of one character typed with modifiers held.
QString keyNameOf(QChar c)
{
    // ASCII letters and digits are their own key names. Lower case keeps shift out of the name;
    // emitKey adds it as a modifier.
    if (c.isLetterOrNumber() && c.unicode() < 128)
        return QString(c).toLower();
    // A Latin-1 character has its own code as keysym ("+" is 0x2B, named plus). For others
    // 0x01000000 is added, so U+0436 becomes 0x01000436.
    const KeySym ks = c.unicode() < 256 ? KeySym(c.unicode()) : KeySym(0x01000000 + c.unicode());
    const char *name = XKeysymToString(ks);
    return name ? QString::fromLatin1(name) : QString();
}

}  // namespace

// Turns a SendKeys string into strokes: +, ^ and % hold shift, ctrl and alt for the next key or
// group, ~ is Enter, and braces name a key or take a sign literally. In "^(ac)v" ctrl covers a and
// c, while v stays plain text. After false, out may hold the strokes read so far and is not to be
// used.
bool ParseSendKeys(const QString &s, QList<KeyStroke> &out)
{
    out.clear();
    QStringList held;            // modifiers for the next key
    QList<QStringList> groups;   // modifiers held over a "(...)" group
    // A stroke gets the modifiers of the open groups, outermost first, then those held for it
    // alone, without repeats. Emptying held ends a single modifier with its key. The result is
    // false when a character under a modifier has no X key name.
    auto emitKey = [&](const QString &key, const QString &text, int repeat) {
        KeyStroke k;
        for (const QStringList &g : groups)
            k.modifiers << g;
        k.modifiers << held;
        k.modifiers.removeDuplicates();
        k.key = key;
        k.text = text;
        k.repeat = repeat;
        if (!k.text.isEmpty() && !k.modifiers.isEmpty()) {
            // A character under a modifier goes as a key of its own.
            k.key = keyNameOf(k.text[0]);
            if (k.key.isEmpty())
                return false;
            // The key name is in lower case, so a capital needs shift spelled out: "^A" becomes
            // ctrl, shift and the key a.
            if (k.text[0].isUpper() && !k.modifiers.contains(QLatin1String("shift")))
                k.modifiers << QStringLiteral("shift");
            k.text.clear();
        }
        held.clear();
        out << k;
        return true;
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'+' || c == u'^' || c == u'%') {
            const QString m = c == u'+' ? QStringLiteral("shift") : c == u'^' ? QStringLiteral("ctrl") : QStringLiteral("alt");
            if (!held.contains(m))
                held << m;
            continue;
        }
        if (c == u'(') {
            // Pushed even when held is empty, so that each closing parenthesis removes exactly the
            // group it belongs to.
            groups << held;
            held.clear();
            continue;
        }
        if (c == u')') {
            if (groups.isEmpty())
                return false;
            groups.removeLast();
            held.clear();
            continue;
        }
        if (c == u'~') {
            if (!emitKey(QStringLiteral("Return"), QString(), 1))
                return false;
            continue;
        }
        if (c == u'{') {
            // "{}}" and "{{}" name the braces themselves.
            qsizetype close = s.indexOf(u'}', i + 2);
            // A } right after the opening brace is the character itself and needs another } to
            // close it: "{}}" gives }, while "{}" is refused.
            if (i + 1 < s.size() && s[i + 1] == u'}')
                close = i + 2 < s.size() && s[i + 2] == u'}' ? i + 2 : -1;
            if (close < 0)
                return false;
            QString inner = s.mid(i + 1, close - i - 1);
            i = close;
            int repeat = 1;
            // "{LEFT 3}" splits at the blank into LEFT and 3. A blank in first place is no
            // separator, so "{ }" types a space. A count of 0 is accepted and sends nothing.
            const qsizetype blank = inner.lastIndexOf(u' ');
            if (blank > 0) {
                bool ok = false;
                repeat = inner.mid(blank + 1).toInt(&ok);
                if (!ok || repeat < 0)
                    return false;
                inner = inner.left(blank);
            }
            const auto named = namedKeys().constFind(inner.toUpper());
            bool ok = true;
            if (named != namedKeys().constEnd())
                ok = emitKey(named.value(), QString(), repeat);
            else if (inner.size() == 1)
                ok = emitKey(QString(), inner, repeat);
            else
                return false;
            if (!ok)
                return false;
            continue;
        }
        if (c == u'}')
            return false;
        if (!emitKey(QString(), QString(c), 1))
            return false;
    }
    // An unclosed group or a modifier without a key, as in "a^", makes the whole string invalid.
    return groups.isEmpty() && held.isEmpty();
}

}  // namespace detail

// The string is parsed to its end before the display is opened, so a malformed one types nothing.
// A failure while sending leaves the earlier strokes typed.
bool SendKeys(const QString &keys, bool wait)
{
    QList<detail::KeyStroke> strokes;
    if (!detail::ParseSendKeys(keys, strokes)) {
        fail(EINVAL);
        return false;
    }
    Desktop d;
    if (!d) {
        fail(ENXIO);
        return false;
    }
    // Plain characters in a row go as one text; keys with modifiers one by one.
    QString text;
    // Must run before a key goes out and once more after the loop, or text would be late or lost:
    // "ab^c" is sent as the text ab and then ctrl+c. CURRENTWINDOW sends to whichever window has
    // the focus; 12000 is the delay between keys in microseconds.
    auto flushText = [&] {
        if (text.isEmpty())
            return true;
        const bool ok = xdo_enter_text_window(d.xdo(), CURRENTWINDOW, text.toUtf8().constData(), 12000) == 0;
        text.clear();
        return ok;
    };
    for (const detail::KeyStroke &k : strokes) {
        for (int r = 0; r < k.repeat; ++r) {
            if (!k.text.isEmpty()) {
                text += k.text;
                continue;
            }
            if (!flushText())
                return false;
            QStringList seq = k.modifiers;
            seq << k.key;
            if (xdo_send_keysequence_window(d.xdo(), CURRENTWINDOW, seq.join(u'+').toLatin1().constData(), 12000) != 0) {
                fail(EIO);
                return false;
            }
        }
    }
    if (!flushText()) {
        fail(EIO);
        return false;
    }
    // XSync waits until the X server has handled the strokes, not until the receiving program has
    // acted on them.
    if (wait)
        XSync(d.dpy(), 0);
    else
        XFlush(d.dpy());
    return true;
}

namespace {

// Windows virtual-key codes and the X key names they stand for.
QString keyNameOfVirtualKey(int vk)
{
    // Built once, at the first call. The loops add the digits (48 to 57), the keypad digits (96 to
    // 105), the letters (65 to 90) and F1 to F24 (112 to 135). A code that is not in the table
    // gives an empty name, which SendKey refuses.
    static const QHash<int, QString> table = [] {
        QHash<int, QString> t{
            {8, "BackSpace"}, {9, "Tab"}, {12, "Clear"}, {13, "Return"}, {16, "Shift_L"}, {17, "Control_L"},
            {18, "Alt_L"}, {19, "Pause"}, {20, "Caps_Lock"}, {27, "Escape"}, {32, "space"}, {33, "Prior"},
            {34, "Next"}, {35, "End"}, {36, "Home"}, {37, "Left"}, {38, "Up"}, {39, "Right"}, {40, "Down"},
            {44, "Print"}, {45, "Insert"}, {46, "Delete"}, {47, "Help"}, {91, "Super_L"}, {92, "Super_R"},
            {93, "Menu"}, {106, "KP_Multiply"}, {107, "KP_Add"}, {108, "KP_Separator"}, {109, "KP_Subtract"},
            {110, "KP_Decimal"}, {111, "KP_Divide"}, {144, "Num_Lock"}, {145, "Scroll_Lock"}, {160, "Shift_L"},
            {161, "Shift_R"}, {162, "Control_L"}, {163, "Control_R"}, {164, "Alt_L"}, {165, "Alt_R"},
            {186, "semicolon"}, {187, "equal"}, {188, "comma"}, {189, "minus"}, {190, "period"}, {191, "slash"},
            {192, "grave"}, {219, "bracketleft"}, {220, "backslash"}, {221, "bracketright"}, {222, "apostrophe"},
        };
        for (int i = 0; i <= 9; ++i) {
            t.insert(48 + i, QString::number(i));
            t.insert(96 + i, QStringLiteral("KP_%1").arg(i));
        }
        // Lower-case names stand for the plain letter key; a capital would bring shift with it.
        for (int i = 0; i < 26; ++i)
            t.insert(65 + i, QString(QChar(u'a' + i)));
        for (int i = 1; i <= 24; ++i)
            t.insert(111 + i, QStringLiteral("F%1").arg(i));
        return t;
    }();
    return table.value(vk);
}

}  // namespace

// Presses or releases one key and leaves it so: a pressed key stays down until another call with
// keyUp set. A vk of 0 or more decides by its low byte; scanCode is looked at only when vk is
// negative.
bool SendKey(int vk, int scanCode, bool keyUp)
{
    Desktop d;
    if (!d) {
        fail(ENXIO);
        return false;
    }
    QString name;
    // The limit of 248 keeps scanCode + 8 within 255, the highest X key code: scan code 30 becomes
    // key code 38. Its name is then taken from the first layout, without shift.
    if (vk >= 0)
        name = keyNameOfVirtualKey(vk & 0xFF);
    else if (scanCode > 0 && scanCode < 248) {
        // Linux numbers keys by their PC scan code; X adds 8.
        const KeySym ks = XkbKeycodeToKeysym(d.dpy(), KeyCode(scanCode + 8), 0, 0);
        if (const char *n = ks ? XKeysymToString(ks) : nullptr)
            name = QString::fromLatin1(n);
    }
    if (name.isEmpty()) {
        fail(EINVAL);
        return false;
    }
    const QByteArray seq = name.toLatin1();
    const int rc = keyUp ? xdo_send_keysequence_window_up(d.xdo(), CURRENTWINDOW, seq.constData(), 0)
                         : xdo_send_keysequence_window_down(d.xdo(), CURRENTWINDOW, seq.constData(), 0);
    XSync(d.dpy(), 0);
    if (rc != 0) {
        fail(EIO);
        return false;
    }
    return true;
}

// ---- management queries ---------------------------------------------------------------

namespace {

// Reads one firmware entry as the kernel shows it. The serial numbers are usually readable by root
// only; for other users they come back empty.
QString dmi(const char *name)
{
    bool ok = false;
    const QByteArray v = readSmallFile(QStringLiteral("/sys/class/dmi/id/") + QLatin1String(name), &ok);
    return ok ? QString::fromLocal8Bit(v).trimmed() : QString();
}

// Splits each line at its first sep and trims both sides. NAME="Linux" gives Linux without the
// quotes, and "btime 500" split at the blank gives 500. Lines with no sep, or with nothing before
// it, are skipped; of a repeated key the first value stays.
QHash<QString, QString> keyValues(const QByteArray &text, char sep)
{
    QHash<QString, QString> out;
    for (const QByteArray &line : text.split('\n')) {
        const int at = line.indexOf(sep);
        if (at <= 0)
            continue;
        QString v = QString::fromUtf8(line.mid(at + 1)).trimmed();
        if (v.size() >= 2 && (v.startsWith(u'"') || v.startsWith(u'\'')) && v.endsWith(v[0]))
            v = v.mid(1, v.size() - 2);
        const QString k = QString::fromUtf8(line.left(at)).trimmed();
        if (!out.contains(k))
            out.insert(k, v);
    }
    return out;
}

// "yyyyMMddHHmmss.000000+mmm": the management date form, local time.
QString wmiDate(const QDateTime &t)
{
    // The offset is in minutes: UTC+3 gives +180, UTC-3:30 gives -210 and UTC itself +000. The
    // sign is written apart so that the number keeps three digits.
    const int offset = t.offsetFromUtc() / 60;
    return t.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".000000")
        + (offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        + QStringLiteral("%1").arg(qAbs(offset), 3, 10, QLatin1Char('0'));
}

// Gives the bare number of one line, in KiB: "MemTotal: 16315432 kB" becomes 16315432. A missing
// line gives an empty string. The file is read anew at each call, so free memory is current.
QString memInfoKb(const char *key)
{
    const QHash<QString, QString> m = keyValues(readSmallFile(QStringLiteral("/proc/meminfo")), ':');
    QString v = m.value(QLatin1String(key));
    v.remove(QLatin1String("kB"));
    return v.trimmed();
}

// cores is what "cpu cores" states, the count within one socket, while logical counts the
// processors of the whole machine.
struct CpuFacts
{
    QString name, vendor, mhz;
    int logical = 0, cores = 0, sockets = 0;
};

CpuFacts cpuFacts()
{
    CpuFacts c;
    QSet<QString> sockets;
    QSet<QString> cores;
    // The file repeats its lines for each logical processor. The processor lines are counted,
    // distinct physical ids are gathered as sockets, and of the other facts the first value is
    // kept.
    for (const QByteArray &block : readSmallFile(QStringLiteral("/proc/cpuinfo")).split('\n')) {
        const int at = block.indexOf(':');
        if (at <= 0)
            continue;
        const QString k = QString::fromUtf8(block.left(at)).trimmed();
        const QString v = QString::fromUtf8(block.mid(at + 1)).trimmed();
        if (k == QLatin1String("processor"))
            ++c.logical;
        else if (k == QLatin1String("model name") && c.name.isEmpty())
            c.name = v;
        else if (k == QLatin1String("vendor_id") && c.vendor.isEmpty())
            c.vendor = v;
        else if (k == QLatin1String("cpu MHz") && c.mhz.isEmpty())
            c.mhz = QString::number(qRound(v.toDouble()));
        else if (k == QLatin1String("physical id"))
            sockets.insert(v);
        else if (k == QLatin1String("cpu cores") && c.cores == 0)
            c.cores = v.toInt();
    }
    // Some processors and virtual machines leave these lines out, hence the fallbacks: one socket,
    // the processors online, and as many cores as logical processors. cores comes last because it
    // uses the count filled in just before.
    c.sockets = sockets.isEmpty() ? 1 : int(sockets.size());
    if (c.logical == 0)
        c.logical = int(::sysconf(_SC_NPROCESSORS_ONLN));
    if (c.cores == 0)
        c.cores = c.logical;
    // Where the kernel tells the highest frequency, it replaces the momentary one from "cpu MHz".
    // It is given in kHz, so 3600000 becomes 3600.
    const QByteArray maxKhz =
        readSmallFile(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")).trimmed();
    if (!maxKhz.isEmpty())
        c.mhz = QString::number(maxKhz.toLongLong() / 1000);
    return c;
}

// cls must come in lower case, as WmiOne passes it; prop may have any case. An unknown class, an
// unknown property and an unreadable source alike give an empty string, which WmiOne reports as
// ENOENT.
QString property(const QString &cls, const QString &prop)
{
    utsname u{};
    ::uname(&u);
    const QString p = prop.toLower();
    if (cls == QLatin1String("win32_operatingsystem")) {
        const QHash<QString, QString> os = keyValues(readSmallFile(QStringLiteral("/etc/os-release")), '=');
        if (p == QLatin1String("caption") || p == QLatin1String("name"))
            return os.value(QStringLiteral("PRETTY_NAME"));
        // Version and build number describe the running kernel (its release and build text), while
        // the caption and manufacturer come from the distribution's os-release.
        if (p == QLatin1String("version"))
            return QString::fromLocal8Bit(u.release);
        if (p == QLatin1String("buildnumber"))
            return QString::fromLocal8Bit(u.version);
        if (p == QLatin1String("manufacturer"))
            return os.value(QStringLiteral("NAME"));
        if (p == QLatin1String("osarchitecture"))
            return sizeof(void *) == 8 ? QStringLiteral("64-bit") : QStringLiteral("32-bit");
        if (p == QLatin1String("csname"))
            return ComputerName();
        if (p == QLatin1String("serialnumber"))
            return QString::fromLatin1(readSmallFile(QStringLiteral("/etc/machine-id")).trimmed());
        if (p == QLatin1String("totalvisiblememorysize"))
            return memInfoKb("MemTotal");
        if (p == QLatin1String("freephysicalmemory"))
            return memInfoKb("MemAvailable");
        // btime is the moment of start in seconds since 1970. A missing line converts to 0 and
        // gives an empty answer, not a date in 1970.
        if (p == QLatin1String("lastbootuptime")) {
            const QHash<QString, QString> st = keyValues(readSmallFile(QStringLiteral("/proc/stat")), ' ');
            const qint64 btime = st.value(QStringLiteral("btime")).toLongLong();
            return btime > 0 ? wmiDate(QDateTime::fromSecsSinceEpoch(btime, QTimeZone::systemTimeZone())) : QString();
        }
        if (p == QLatin1String("localdatetime"))
            return wmiDate(QDateTime::currentDateTime().toTimeZone(QTimeZone::systemTimeZone()));
        return {};
    }
    if (cls == QLatin1String("win32_computersystem")) {
        if (p == QLatin1String("name") || p == QLatin1String("dnshostname"))
            return ComputerName();
        if (p == QLatin1String("manufacturer"))
            return dmi("sys_vendor");
        if (p == QLatin1String("model"))
            return dmi("product_name");
        // This property is in bytes, unlike the two memory figures of win32_operatingsystem, which
        // stay in KiB: 16315432 becomes 16707002368.
        if (p == QLatin1String("totalphysicalmemory")) {
            const QString kb = memInfoKb("MemTotal");
            return kb.isEmpty() ? QString() : QString::number(kb.toLongLong() * 1024);
        }
        if (p == QLatin1String("numberofprocessors"))
            return QString::number(cpuFacts().sockets);
        if (p == QLatin1String("numberoflogicalprocessors"))
            return QString::number(cpuFacts().logical);
        if (p == QLatin1String("username"))
            return UserName();
        if (p == QLatin1String("systemtype"))
            return QString::fromLocal8Bit(u.machine) == QLatin1String("x86_64") ? QStringLiteral("x64-based PC")
                                                                               : QString::fromLocal8Bit(u.machine);
        return {};
    }
    if (cls == QLatin1String("win32_bios")) {
        if (p == QLatin1String("manufacturer"))
            return dmi("bios_vendor");
        if (p == QLatin1String("version") || p == QLatin1String("smbiosbiosversion"))
            return dmi("bios_version");
        if (p == QLatin1String("releasedate"))
            return dmi("bios_date");
        if (p == QLatin1String("serialnumber"))
            return dmi("product_serial");
        return {};
    }
    if (cls == QLatin1String("win32_baseboard")) {
        if (p == QLatin1String("manufacturer"))
            return dmi("board_vendor");
        if (p == QLatin1String("product"))
            return dmi("board_name");
        if (p == QLatin1String("serialnumber"))
            return dmi("board_serial");
        if (p == QLatin1String("version"))
            return dmi("board_version");
        return {};
    }
    if (cls == QLatin1String("win32_processor")) {
        // Gathered once for the whole branch, since each call reads the processor files again.
        const CpuFacts c = cpuFacts();
        if (p == QLatin1String("name"))
            return c.name;
        if (p == QLatin1String("manufacturer"))
            return c.vendor;
        if (p == QLatin1String("numberofcores"))
            return QString::number(c.cores);
        if (p == QLatin1String("numberoflogicalprocessors"))
            return QString::number(c.logical);
        if (p == QLatin1String("maxclockspeed") || p == QLatin1String("currentclockspeed"))
            return c.mhz;
        // Bytes of a pointer times 8, so 64 in a 64-bit program.
        if (p == QLatin1String("addresswidth") || p == QLatin1String("datawidth"))
            return QString::number(sizeof(void *) * 8);
        return {};
    }
    return {};
}

}  // namespace

// Answers one property of a query such as "select Name, Version from Win32_BIOS". Returns 1 with
// value filled, or -1 with value empty: EINVAL for a malformed query or a property it does not
// select, ENOENT when there is no answer. Text after the class name, such as a where clause, has
// no effect.
int WmiOne(const QString &query, const QString &prop, QString &value)
{
    value.clear();
    static const QRegularExpression re(QStringLiteral(R"(^\s*select\s+(.+?)\s+from\s+(\w+)\b)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(query);
    if (!m.hasMatch() || prop.trimmed().isEmpty()) {
        fail(EINVAL);
        return -1;
    }
    const QString wanted = prop.trimmed();
    // prop must stand in the select list, in any letter case, or the list must contain *. For the
    // query above "version" passes and "Manufacturer" is refused, although the class has an answer
    // for it.
    bool selected = false;
    for (const QString &s : m.captured(1).split(u',')) {
        const QString t = s.trimmed();
        if (t == QLatin1String("*") || t.compare(wanted, Qt::CaseInsensitive) == 0)
            selected = true;
    }
    if (!selected) {
        fail(EINVAL);
        return -1;
    }
    // The class is lower-cased here because property compares it with lower-case names.
    const QString v = property(m.captured(2).toLower(), wanted);
    if (v.isEmpty()) {
        fail(ENOENT);
        return -1;
    }
    value = v;
    return 1;
}

}  // namespace kw::os
