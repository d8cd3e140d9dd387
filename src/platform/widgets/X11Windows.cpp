#include "platform/widgets/X11Windows.h"

#include <QByteArray>
#include <QtGlobal>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace kw::widgets {
namespace {

int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// A connection of its own with X errors ignored while it lives (a window can
// vanish between two requests).
class Connection
{
public:
    explicit Connection(const QString &name)
    {
        const QByteArray n = name.isEmpty() ? qgetenv("DISPLAY") : name.toLocal8Bit();
        if (n.isEmpty())
            return;
        old_ = XSetErrorHandler(ignoreXError);
        installed_ = true;
        display_ = XOpenDisplay(n.constData());
    }
    ~Connection()
    {
        if (display_) {
            XSync(display_, False);
            XCloseDisplay(display_);
        }
        if (installed_)
            XSetErrorHandler(old_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    Display *display() const { return display_; }

private:
    Display *display_ = nullptr;
    int (*old_)(Display *, XErrorEvent *) = nullptr;
    bool installed_ = false;
};

bool windowPid(Display *d, Window w, Atom pidAtom, qint64 &pid)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
        Success)
        return false;
    bool ok = false;
    if (data && type == XA_CARDINAL && format == 32 && count == 1) {
        pid = qint64(*reinterpret_cast<unsigned long *>(data));
        ok = true;
    }
    if (data)
        XFree(data);
    return ok;
}

bool viewable(Display *d, Window w)
{
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// The process of the client that created the window, as the server knows it
// (the X-Resource extension); older X programs never set _NET_WM_PID.
bool clientPid(Display *d, Window w, qint64 &pid)
{
    XResClientIdSpec spec{};
    spec.client = w;
    spec.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue *values = nullptr;
    if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success)
        return false;
    bool ok = false;
    for (long i = 0; i < count && !ok; ++i) {
        const pid_t p = XResGetClientPid(&values[i]);
        if (p > 0) {
            pid = qint64(p);
            ok = true;
        }
    }
    if (values)
        XResClientIdsDestroy(count, values);
    return ok;
}

// How a window names its process: its _NET_WM_PID, or the process of the
// client that made it.
struct PidSource
{
    Atom pidAtom = None;  // None: the property is not used
    bool byClient = false;
};

bool matches(Display *d, Window w, const PidSource &source, qint64 pid)
{
    qint64 found = 0;
    if (source.byClient)
        return clientPid(d, w, found) && found == pid;
    return source.pidAtom != None && windowPid(d, w, source.pidAtom, found) && found == pid;
}

// Depth first through the window tree (client windows sit inside the frames
// of a reparenting window manager); only viewable windows and their children.
Window search(Display *d, Window w, const PidSource &source, qint64 pid, int depth)
{
    if (depth > 0) {
        if (!viewable(d, w))
            return 0;
        if (matches(d, w, source, pid))
            return w;
    }
    if (depth > 6)
        return 0;
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return 0;
    Window hit = 0;
    for (unsigned int i = 0; i < count && !hit; ++i)
        hit = search(d, children[i], source, pid, depth + 1);
    if (children)
        XFree(children);
    return hit;
}

}  // namespace

bool x11DisplayAvailable(const QString &displayName)
{
    Connection c(displayName);
    return c.display() != nullptr;
}

quint64 findVisibleWindowOfProcess(qint64 Pid, const QString &displayName)
{
    if (Pid <= 0)
        return 0;
    Connection c(displayName);
    Display *d = c.display();
    if (!d)
        return 0;
    PidSource byProperty;
    byProperty.pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (byProperty.pidAtom != None)
        if (const Window w = search(d, DefaultRootWindow(d), byProperty, Pid, 0))
            return quint64(w);
    // Programs that do not set the property are found through the server.
    int event = 0, error = 0;
    if (!XResQueryExtension(d, &event, &error))
        return 0;
    PidSource byClient;
    byClient.byClient = true;
    return quint64(search(d, DefaultRootWindow(d), byClient, Pid, 0));
}

bool x11WindowExists(quint64 Window, const QString &displayName)
{
    if (!Window)
        return false;
    Connection c(displayName);
    Display *d = c.display();
    if (!d)
        return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(d, ::Window(Window), &a) != 0;
}

bool activateX11Window(quint64 Window, const QString &displayName)
{
    if (!Window)
        return false;
    Connection c(displayName);
    Display *d = c.display();
    if (!d)
        return false;
    const ::Window w = ::Window(Window);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    // A window manager restores and raises the window; without one the
    // window is mapped and raised directly.
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // a request of a pager or task bar
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XMapRaised(d, w);
    XFlush(d);
    return true;
}

}  // namespace kw::widgets
