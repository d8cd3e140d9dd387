// A stand-in for a desktop calculator: appends a line to the file named by
// its first argument each time it starts, then shows one window on $DISPLAY
// (with _NET_WM_PID set, as toolkits do) and waits until it is killed or its
// window is closed. With "hidden" as the second argument it never maps it;
// with "nopid" it maps it without _NET_WM_PID, as older X programs do.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc > 1) {
        if (FILE *f = std::fopen(argv[1], "a")) {
            std::fprintf(f, "%d\n", int(getpid()));
            std::fclose(f);
        }
    }
    const bool hidden = argc > 2 && std::strcmp(argv[2], "hidden") == 0;
    const bool noPid = argc > 2 && std::strcmp(argv[2], "nopid") == 0;
    // A busy X server can turn a connection away for a moment; a calculator that
    // gave up at once would look like one that never shows a window.
    Display *d = XOpenDisplay(nullptr);
    for (int i = 0; !d && i < 100; ++i) {
        usleep(100000);
        d = XOpenDisplay(nullptr);
    }
    if (!d) {
        std::fprintf(stderr, "no X display %s\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)");
        return 2;
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 120, 80, 0, 0, 0xffffff);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    const long pid = long(getpid());
    if (!noPid)
        XChangeProperty(d, w, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(&pid),
                        1);
    XStoreName(d, w, "Калькулятор");
    if (!hidden)
        XMapWindow(d, w);
    XFlush(d);
    for (int i = 0; i < 600; ++i)
        usleep(100000);
    XCloseDisplay(d);
    return 0;
}
