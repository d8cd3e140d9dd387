/*
 * Two implementations of TKeyboardLayouts sit behind two factory functions: XkbLayouts asks the X
 * server, while QtInputLayouts reports a single fixed entry. XkbLayouts caches nothing, so each
 * call is a fresh request that reflects the present state of the keyboard. Its methods use the
 * display without checking it, relying on both factories to pass a non-null one. List joins two
 * sources by position: the group names held by XKB and the layout codes in a root window property.
 */
#include "platform/widgets/KeyboardLayouts.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QInputMethod>
#include <QLocale>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kw::widgets {
namespace {

// The input language Qt reports; no switching, no Caps Lock.
class QtInputLayouts : public TKeyboardLayouts
{
public:
    QList<Layout> List() override
    {
        const QLocale loc = QGuiApplication::inputMethod() ? QGuiApplication::inputMethod()->locale() : QLocale();
        QString name = loc.nativeLanguageName();
        // A locale may have no native language name, and an empty string has no first character to
        // change.
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        // Cutting the tag to two letters drops any script or territory: "pt-BR" gives "PT".
        return {{name, loc.bcp47Name().left(2).toUpper()}};
    }
    int Current() override { return 0; }
    void Activate(int) override {}
    bool CapsLock() override { return false; }
};

class XkbLayouts : public TKeyboardLayouts
{
public:
    // With owned set, the destructor closes the display. Otherwise the connection belongs to
    // someone else and must outlive this object.
    XkbLayouts(Display *display, bool owned) : display_(display), owned_(owned) {}
    ~XkbLayouts() override
    {
        if (owned_ && display_)
            XCloseDisplay(display_);
    }

    QList<Layout> List() override
    {
        QList<Layout> out;
        const QStringList codes = layoutCodes();
        XkbDescPtr desc = XkbAllocKeyboard();
        if (!desc)
            return out;
        int groups = 0;
        if (XkbGetNames(display_, XkbGroupNamesMask, desc) == Success && desc->names) {
            for (int i = 0; i < XkbNumKbdGroups; ++i) {
                // Groups are taken as filled from the front, so the first unnamed one ends the
                // list. The position in the result is therefore the group number that Current
                // returns and Activate expects.
                if (desc->names->groups[i] == None)
                    break;
                char *name = XGetAtomName(display_, desc->names->groups[i]);
                Layout l;
                l.fullName = QString::fromUtf8(name ? name : "");
                if (name)
                    XFree(name);
                // The codes are matched to the groups by position. value() returns an empty string
                // when there are fewer codes than groups, so the entry keeps its full name and has
                // no abbreviation.
                l.abbrev = languageOfXkbLayout(codes.value(i));
                out.append(l);
                ++groups;
            }
            XkbFreeNames(desc, XkbGroupNamesMask, True);
        }
        XkbFreeKeyboard(desc, 0, True);
        return out;
    }

    int Current() override
    {
        XkbStateRec state;
        if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success)
            return 0;
        // This is the zero-based effective group. A failed query also reports 0, the first layout.
        return state.group;
    }

    void Activate(int index) override
    {
        XkbLockGroup(display_, XkbUseCoreKbd, unsigned(index));
        // XkbLockGroup only queues its request. XSync sends it and waits for the server to process
        // it, so a following Current sees its effect.
        XSync(display_, False);
    }

    bool CapsLock() override
    {
        XkbStateRec state;
        if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success)
            return false;
        // Only the locked modifiers count, not those merely held down.
        return (state.locked_mods & LockMask) != 0;
    }

private:
    // The layouts of the XKB rules names on the root window ("us,ru").
    QStringList layoutCodes()
    {
        QStringList codes;
        // True means the atom is looked up but not created. None then shows that no such property
        // was ever set, and List goes on without codes.
        Atom rules = XInternAtom(display_, "_XKB_RULES_NAMES", True);
        if (rules == None)
            return codes;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        // The length 1024 counts 32-bit units, so at most 4096 bytes are read.
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), rules, 0, 1024, False, XA_STRING, &type,
                               &format, &items, &after, &data)
                == Success
            && data) {
            // Five NUL-separated fields: rules, model, layout, variant, options.
            const QByteArray raw(reinterpret_cast<const char *>(data), int(items));
            // A value such as "evdev", "pc105", "us,ru" splits so that index 2 holds "us,ru",
            // which becomes the codes "us" and "ru".
            const QList<QByteArray> fields = raw.split('\0');
            if (fields.size() > 2)
                codes = QString::fromLatin1(fields[2]).split(QLatin1Char(','));
            XFree(data);
        }
        return codes;
    }

    Display *display_;
    bool owned_;
};

}  // namespace

QString languageOfXkbLayout(const QString &layout)
{
    static const struct
    {
        const char *layout, *language;
    } table[] = {
        {"us", "ENG"}, {"gb", "ENG"}, {"ru", "RUS"}, {"ua", "UKR"}, {"by", "BEL"}, {"kz", "KAZ"},
        {"de", "DEU"}, {"fr", "FRA"}, {"es", "SPA"}, {"it", "ITA"}, {"pl", "POL"}, {"cz", "CES"},
        {"tr", "TUR"}, {"lt", "LIT"}, {"lv", "LAV"}, {"ee", "EST"}, {"ge", "KAT"}, {"am", "HYE"},
        {"az", "AZE"}, {"uz", "UZB"}, {"cn", "ZHO"}, {"jp", "JPN"},
    };
    // Trimming and lower-casing let " RU" match "ru" and give "RUS". A code missing from the
    // table, such as "se", comes back in capitals as "SE".
    const QString code = layout.trimmed().toLower();
    for (const auto &e : table)
        if (code == QLatin1String(e.layout))
            return QLatin1String(e.language);
    return code.toUpper();
}

std::shared_ptr<TKeyboardLayouts> createXkbKeyboardLayouts(const QString &displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
    // A null name makes Xlib use the DISPLAY variable. The call also fails when the XKB extension
    // is absent or its version does not fit.
    Display *d = XkbOpenDisplay(name.isEmpty() ? nullptr : const_cast<char *>(name.constData()), nullptr,
                                nullptr, &major, &minor, &reason);
    if (!d)
        return nullptr;
    return std::make_shared<XkbLayouts>(d, true);
}

std::shared_ptr<TKeyboardLayouts> createSystemKeyboardLayouts()
{
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (Display *d = x11->display()) {
            int major = XkbMajorVersion, minor = XkbMinorVersion;
            // The connection is Qt's own, hence owned is false. Without XKB on it, control falls
            // through to the Qt input language.
            if (XkbQueryExtension(d, nullptr, nullptr, nullptr, &major, &minor))
                return std::make_shared<XkbLayouts>(d, false);
        }
    }
    return std::make_shared<QtInputLayouts>();
}

}  // namespace kw::widgets
