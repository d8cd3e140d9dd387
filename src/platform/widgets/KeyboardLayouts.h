#pragma once
// The keyboard layouts of the desktop: the installed layouts, the current one,
// switching, and the Caps Lock state. On an X11 display they come from XKB;
// elsewhere only the input language Qt reports is known (no switching).

#include <QList>
#include <QString>
#include <memory>

class TKeyboardLayouts
{
public:
    struct Layout
    {
        QString fullName;  // "Русский", "English (US)"
        QString abbrev;    // at least two letters of the language, "RUS", "ENG"
    };
    virtual ~TKeyboardLayouts() = default;
    virtual QList<Layout> List() = 0;
    virtual int Current() = 0;
    virtual void Activate(int index) = 0;
    virtual bool CapsLock() = 0;
};

namespace kw::widgets {

// XKB on the X11 display the application runs on, else the Qt input language.
std::shared_ptr<TKeyboardLayouts> createSystemKeyboardLayouts();
// XKB on a display opened by name (nullptr when it cannot be opened); the
// display is closed with the object.
std::shared_ptr<TKeyboardLayouts> createXkbKeyboardLayouts(const QString &displayName);
// The layout code of the XKB rules ("us", "ru") as a language abbreviation.
QString languageOfXkbLayout(const QString &layout);

}  // namespace kw::widgets
