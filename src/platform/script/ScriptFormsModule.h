#pragma once

// Windows for scripts: TControl, TWinControl, TForm and the basic controls (TButton,
// TEdit, TLabel, TCheckBox, TMemo, TComboBox, TPanel), the application object
// (Application) and the screen object (Screen), on Qt widgets.
//
// Ownership: a control made by a script belongs to its owner component (Create(AOwner))
// and to its parent control (Parent := ...); a window nobody holds any more is deleted
// with its widget. Free deletes the widget and everything the control owns or holds as a
// child; the script's references to them raise "Invalid class typecast" from then on.
// ShowModal goes through the program's modal-answer hook, so tests answer it.

#include "platform/script/SystemLibrary.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace kw::script {

class ScriptStringList;

class ScriptControl : public ScriptComponent, public ScriptFreeable, public TfsNotifySource
{
public:
    explicit ScriptControl(QString cls, QWidget *w);
    ~ScriptControl() override;
    // A window of the program handed to scripts (the main window): scripts use it
    // but never hide, re-parent or delete it, not even through Free.
    static std::shared_ptr<ScriptControl> borrow(const QString &cls, QWidget *w);
    bool isBorrowed() const { return m_borrowed; }

    QPointer<QWidget> widget;
    std::weak_ptr<kw::VariantObject> parent;
    std::vector<std::shared_ptr<kw::VariantObject>> controls;   // children by Parent
    bool visible = true;       // wanted visibility of a control that has no parent yet
    QString caption;           // caption of controls without a text of their own
    int modalResult = 0;

    bool isForm() const;
    void setNotifyHandler(const QString &eventName, std::function<void(kw::VariantObject *)> handler) override;
    void fire(const char *eventName);
    void scriptFree() override;
    // Brings lists the script edits (memo lines, combo items) and the widget together.
    virtual void sync() {}
    void syncTree();
    void track(const QMetaObject::Connection &c) { m_connections << c; }

private:
    struct Borrowed {};
    ScriptControl(QString cls, QWidget *w, Borrowed);

    QHash<QString, std::function<void(kw::VariantObject *)>> m_handlers;
    QList<QMetaObject::Connection> m_connections;
    bool m_borrowed = false;
};

// Registers the window classes, their constants and the Application and Screen objects.
void fillFormsClasses(TfsScript &s);

} // namespace kw::script
