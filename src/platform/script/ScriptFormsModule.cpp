/*
 * Gives scripts their window classes, with Qt widgets doing the real work behind ScriptControl
 * objects. Property and method handlers reach a widget through control(), which checks the
 * instance and the thread and brings list texts up to date first. Widget signals go the other way,
 * through fire(), to the handlers stored per event name. Parentage exists twice, in Qt and in the
 * objects' parent and controls fields, and setParent() and scriptFree() change both together.
 * fillFormsClasses() registers base classes before their heirs, then the Application and Screen
 * objects.
 */
#include "platform/script/ScriptFormsModule.h"

#include "platform/script/ClassRegistration.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>

namespace kw::script {

namespace {

// ---- the C++ side of the controls -----------------------------------------------------

class LinesControl : public ScriptControl
{
public:
    using ScriptControl::ScriptControl;
    // Nothing connects this list to the widget, so a change to it shows on screen only after a
    // sync().
    std::shared_ptr<ScriptStringList> lines = std::make_shared<ScriptStringList>(QStringLiteral("TStrings"));
    QString synced;   // the text both sides had at the last sync

    // No line feed follows the last item, as in QPlainTextEdit::toPlainText(), so the two texts
    // compare directly: items a and b give "a\nb". An empty list and a list of one empty item both
    // give an empty text.
    QString listText() const { return lines->items.join(QLatin1Char('\n')); }
};

// Syncs both ways. synced tells which side has changed since the last time; if both have, the
// typed text replaces the script's change.
class ScriptMemo : public LinesControl
{
public:
    using LinesControl::LinesControl;
    QPlainTextEdit *edit() const { return static_cast<QPlainTextEdit *>(widget.data()); }
    void sync() override
    {
        // control() has already checked the widget, but syncTree() calls sync() directly on
        // controls that may have lost theirs.
        if (!widget)
            return;
        const QString w = edit()->toPlainText();
        if (w != synced) {   // the user typed: the widget wins
            lines->setText(w);
            synced = w;
        } else if (listText() != synced) {
            // synced is set before the editor because setPlainText() emits textChanged: an
            // OnChange handler may run at once and come back here through control(), and must find
            // nothing left to copy.
            synced = listText();
            edit()->setPlainText(synced);
        }
    }
};

// Syncs one way: the list fills the combo box and nothing is read back, so text typed into the
// edit field stays out of Items.
class ScriptCombo : public LinesControl
{
public:
    using LinesControl::LinesControl;
    QComboBox *combo() const { return static_cast<QComboBox *>(widget.data()); }
    void sync() override
    {
        // Refilling loses the current index, so it is done only when the list's text has changed
        // since the last fill.
        if (!widget || listText() == synced)
            return;
        const QSignalBlocker quiet(combo());   // filling the list is no change by the user
        // Refilling overwrites the edit field, so the text in it is saved here and put back at the
        // end.
        const QString current = combo()->currentText();
        combo()->clear();
        combo()->addItems(lines->items);
        // addItems() on an empty combo box makes the first item current. Setting -1 undoes that,
        // so ItemIndex reads -1 after a change of Items.
        combo()->setCurrentIndex(-1);
        if (combo()->isEditable())
            combo()->setEditText(current);
        synced = listText();
    }
};

class ScriptApplication : public ScriptComponent
{
public:
    ScriptApplication() : ScriptComponent(QStringLiteral("TApplication")) {}
    // Terminate sets this flag and nothing here clears it; a script reads it as Terminated.
    bool terminated = false;
};

class ScriptScreen : public ScriptComponent
{
public:
    ScriptScreen() : ScriptComponent(QStringLiteral("TScreen")) {}
    // The value last assigned by a script. In a program with a QApplication, a value other than
    // crDefault also means that one override cursor of ours is on Qt's stack.
    int cursor = 0;
};

constexpr int crDefault = 0;
constexpr int crArrow = -2;
constexpr int crHourGlass = -11;

// Returns the slot itself, so that fillFormsClasses() can fill it. It is empty until then, which
// is why releaseApplicationWindows() tests it.
std::shared_ptr<ScriptApplication> &applicationObject()
{
    static std::shared_ptr<ScriptApplication> app;
    return app;
}

// Windows still owned by Application go before the widget system does.
void releaseApplicationWindows()
{
    if (auto &app = applicationObject()) {
        // The list is taken out before its objects are released, so a destructor that looks at
        // components finds it empty and not half destroyed.
        auto owned = std::move(app->components);
        app->components.clear();
        owned.clear();
    }
}

// Widgets live in the program's main thread only; a script run by a background thread
// gets an error instead of taking the program down.
void requireMainThread()
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        throw ScriptError(QStringLiteral("Окна доступны только скриптам главного потока программы"),
                          QStringLiteral("EInvalidOperation"));
}

// Runs before a factory creates a widget, since Qt aborts the program when a QWidget is made
// without a QApplication. The cast also fails for a missing application object, so that case ends
// here, before requireMainThread() dereferences the instance.
void requireWidgets()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw ScriptError(QStringLiteral("Окна недоступны: программа работает без графического интерфейса"));
    requireMainThread();
    // A function-local static is initialised once, so the clean-up routine is added a single time
    // however many windows are made.
    static const bool registered = [] {
        qAddPostRoutine(&releaseApplicationWindows);
        return true;
    }();
    (void)registered;
}

// The order counts: nil is refused first, then a freed object, and only then is the instance cast
// and its widget looked at. An object whose widget is gone gets the same error as a wrong type.
ScriptControl *control(kw::VariantObject *inst)
{
    if (!inst)
        raiseNilObject();
    ObjectHandles::checkAlive(inst);
    auto *c = fsCast<ScriptControl>(inst);
    requireMainThread();
    if (!c->widget)
        throw ScriptError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    // Because each access syncs, reading Text gives what the user has just typed.
    // Memo.Lines.Add('x') syncs before the Add, so the new line reaches the editor at the next
    // access or when the form is shown.
    c->sync();
    return c;
}

// For handlers that need the concrete Qt class. The cast is checked because borrow() accepts any
// widget under any class name.
template <class W>
W *widgetOf(kw::VariantObject *inst)
{
    auto *w = qobject_cast<W *>(control(inst)->widget.data());
    if (!w)
        throw ScriptError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return w;
}

// A form's dialog while its modal loop runs.
QDialog *runningModal(ScriptControl *c)
{
    // isModal() is a property that a hidden dialog can have too, so visibility is needed to tell
    // that it is on screen. A borrowed window that is no QDialog gives nullptr.
    auto *d = qobject_cast<QDialog *>(c->widget.data());
    return d && d->isVisible() && d->isModal() ? d : nullptr;
}

// mrNone just resets the stored result. Any other value also ends a running modal loop through
// done(); the field is written first because ShowModal reads it once the loop returns. On a form
// that is not shown modally the value is merely stored.
void setFormModalResult(ScriptControl *form, int mr)
{
    form->modalResult = mr;
    if (mr != mrNone)
        if (QDialog *d = runningModal(form))
            d->done(mr);
}

// The script object of the form a control sits on (nullptr when it is on none).
ScriptControl *formOf(ScriptControl *c)
{
    // The search starts at c, so a form finds itself. A missing parent locks to null, and
    // dynamic_cast of null is null, which ends the loop.
    for (ScriptControl *p = c; p;) {
        if (p->isForm())
            return p;
        auto up = p->parent.lock();
        p = dynamic_cast<ScriptControl *>(up.get());
    }
    return nullptr;
}

// The form test comes first, then the widget types that carry a text of their own. Others, such as
// a panel, have no caption in Qt and answer from the caption field.
QString captionOf(ScriptControl *c)
{
    QWidget *w = c->widget;
    if (c->isForm())
        return w->windowTitle();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    return c->caption;
}

void setCaption(ScriptControl *c, const QString &v)
{
    QWidget *w = c->widget;
    if (c->isForm())
        w->setWindowTitle(v);
    else if (auto *b = qobject_cast<QAbstractButton *>(w))
        b->setText(v);
    else if (auto *l = qobject_cast<QLabel *>(w))
        l->setText(v);
    c->caption = v;
}

QString textOf(ScriptControl *c)
{
    QWidget *w = c->widget;
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    // The cast is unchecked and relies on a QPlainTextEdit being wrapped in a ScriptMemo, as the
    // TMemo factory does. The list can answer for the editor because control() has just synced
    // them.
    if (qobject_cast<QPlainTextEdit *>(w))
        return static_cast<ScriptMemo *>(c)->lines->text();
    if (auto *cb = qobject_cast<QComboBox *>(w))
        return cb->currentText();
    return captionOf(c);
}

void setText(ScriptControl *c, const QString &v)
{
    QWidget *w = c->widget;
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        e->setText(v);
    } else if (qobject_cast<QPlainTextEdit *>(w)) {
        // The list is changed and sync() carries it to the editor at once. This relies on
        // control() having synced before the call: the editor still equals synced, so the list
        // counts as the changed side. With typed text pending, the widget would win and v would be
        // lost.
        static_cast<ScriptMemo *>(c)->lines->setText(v);
        c->sync();
    } else if (auto *cb = qobject_cast<QComboBox *>(w)) {
        // findText() gives -1 for a text not in the list, which clears the choice. An editable
        // combo box then still takes the text as typed; a plain drop-down list is left with
        // nothing chosen. Signals are not blocked here, so OnChange can fire.
        const int i = cb->findText(v);
        cb->setCurrentIndex(i);
        if (cb->isEditable())
            cb->setEditText(v);
    } else {
        setCaption(c, v);
    }
}

// Compares by address and does nothing when obj is not listed. Erasing may drop the last
// reference, so a caller that goes on using obj must hold one.
template <class T>
void removeFrom(std::vector<std::shared_ptr<kw::VariantObject>> &list, const T *obj)
{
    list.erase(std::remove_if(list.begin(), list.end(), [obj](const auto &p) { return p.get() == obj; }), list.end());
}

// The checks come before the first change, so a refused parent leaves the control where it was.
void setParent(ScriptControl *c, const Value &v)
{
    if (c->isBorrowed())
        throw ScriptError(QStringLiteral("Окно программы нельзя поместить в другой элемент"),
                          QStringLiteral("EInvalidOperation"));
    // Holds the control during the move, as the old parent's list may have the last other
    // reference to it.
    auto self = ObjectHandles::valueOf(c);
    auto np = toObject(v);
    ScriptControl *target = nullptr;
    if (np) {
        target = control(np.get());
        // Walks up from the new parent. With Panel1 on Form1, Form1.Parent := Panel1 visits
        // Panel1, then Form1, and is refused; a control set as its own parent is caught at the
        // first step.
        for (ScriptControl *p = target; p;) {   // no parent cycles
            if (p == c)
                throw ScriptError(QStringLiteral("Элемент не может быть родителем самого себя"),
                                  QStringLiteral("EInvalidOperation"));
            auto up = p->parent.lock();
            p = dynamic_cast<ScriptControl *>(up.get());
        }
    }
    if (auto old = c->parent.lock())
        if (auto *oc = dynamic_cast<ScriptControl *>(old.get()))
            removeFrom(oc->controls, c);
    c->parent.reset();
    if (c->isForm() && !target) {
        // Makes the form a window of its own again. The flags are passed on because the
        // one-argument QWidget::setParent() resets them. The form is hidden by this until it is
        // shown again.
        c->widget->setParent(nullptr, c->widget->windowFlags() | Qt::Dialog);
        return;
    }
    // QWidget::setParent() moves the widget to (0, 0), so the geometry is saved and restored: a
    // Left of 10 is still 10 inside the new parent.
    const QRect g = c->widget->geometry();
    c->widget->setParent(target ? target->widget.data() : nullptr);
    c->widget->setGeometry(g);
    if (target) {
        c->parent = np;
        if (self.isObject())
            target->controls.push_back(self.object());
        // Changing the parent hid the widget, so the script's own flag decides whether it shows
        // again. Without a parent it stays hidden, as Qt would show it as a separate window.
        c->widget->setVisible(c->visible);
    }
}

using detail::meth;
using detail::prop;

// The check runs when an object is created, not when the class is registered, so a program without
// a user interface can still register these classes. make() must return a widget without a parent,
// which the new object then owns.
template <class Obj, class W>
TfsObjectFactory widgetFactory(const char *cls, std::function<W *()> make)
{
    return [name = QString::fromLatin1(cls), make] {
        requireWidgets();
        return std::shared_ptr<kw::VariantObject>(std::make_shared<Obj>(name, make()));
    };
}

// The getters call the QRect member named in the table. The setters change one value in a copy of
// the current geometry and set it as a whole.
void geometryProps(TfsClassVariable *k)
{
    struct G { const char *name; int (QRect::*get)() const; };
    static const G props[] = {{"Left", &QRect::x}, {"Top", &QRect::y}, {"Width", &QRect::width}, {"Height", &QRect::height}};
    for (const G &g : props) {
        const QString name = QString::fromLatin1(g.name);
        prop(k, g.name, "Integer", [g](kw::VariantObject *i) { return vInt((control(i)->widget->geometry().*g.get)()); },
             [name](kw::VariantObject *i, const Value &v) {
                 QWidget *w = control(i)->widget;
                 QRect r = w->geometry();
                 const int n = int(toInt(v));
                 // Moving keeps the size, which QRect::setLeft() would not: for a control 100 wide
                 // at 10, Left := 30 leaves the width at 100, while setLeft(30) would cut it to
                 // 80. Negative sizes become 0.
                 if (name == QLatin1String("Left"))
                     r.moveLeft(n);
                 else if (name == QLatin1String("Top"))
                     r.moveTop(n);
                 else if (name == QLatin1String("Width"))
                     r.setWidth(std::max(0, n));
                 else
                     r.setHeight(std::max(0, n));
                 w->setGeometry(r);
             });
    }
}

void showForm(ScriptControl *c)
{
    // Brings list changes made since the last access on screen before the window appears.
    c->syncTree();
    c->widget->show();
}

} // namespace

// ---- ScriptControl ----------------------------------------------------------------------

ScriptControl::ScriptControl(QString cls, QWidget *w) : ScriptComponent(std::move(cls)), widget(w)
{
    // Qt remembers an explicit hide(), so the control does not appear by itself along with its
    // parent; setParent(), Show or Visible must show it.
    if (!isForm())
        widget->hide();
}

// Leaves the widget as the program has it, without hiding it. m_borrowed later keeps the
// destructor and scriptFree() from deleting it.
ScriptControl::ScriptControl(QString cls, QWidget *w, Borrowed)
    : ScriptComponent(std::move(cls)), widget(w), m_borrowed(true)
{
}

// The tag picks the constructor that takes no ownership, so w must be deleted by the program.
std::shared_ptr<ScriptControl> ScriptControl::borrow(const QString &cls, QWidget *w)
{
    return std::shared_ptr<ScriptControl>(new ScriptControl(cls, w, Borrowed{}));
}

ScriptControl::~ScriptControl()
{
    // The signal lambdas hold a raw pointer to this object, so they are cut before the widget's
    // deletion can emit anything.
    for (const auto &c : m_connections)
        QObject::disconnect(c);
    // A widget with a parent is deleted by that parent in Qt, so only one standing alone is
    // deleted here. Once the application object is gone, the widget is left alone.
    if (widget && !m_borrowed && !widget->parentWidget() && QCoreApplication::instance())
        delete widget.data();
}

bool ScriptControl::isForm() const
{
    // Forms made by scripts are QDialogs. A borrowed main window may be of another class, so for
    // borrowed widgets being a window of its own is enough.
    return qobject_cast<QDialog *>(widget.data()) != nullptr || (m_borrowed && widget && widget->isWindow());
}

// Names are stored in capitals, so OnClick and ONCLICK are the same event. There is one handler
// per event: a new one replaces the old, and an empty one removes it.
void ScriptControl::setNotifyHandler(const QString &eventName, std::function<void(kw::VariantObject *)> handler)
{
    if (handler)
        m_handlers.insert(eventName.toUpper(), std::move(handler));
    else
        m_handlers.remove(eventName.toUpper());
}

void ScriptControl::fire(const char *eventName)
{
    // A copy of the handler is run, because the handler may replace itself or free the control,
    // which clears m_handlers. An event without a handler does nothing.
    const auto h = m_handlers.value(QString::fromLatin1(eventName).toUpper());
    const Value keep = ObjectHandles::valueOf(this);   // alive until the handler returns
    if (h)
        h(this);
}

// The recursion ends because setParent() refuses cycles.
void ScriptControl::syncTree()
{
    sync();
    for (auto &c : controls)
        if (auto *sc = dynamic_cast<ScriptControl *>(c.get()))
            sc->syncTree();
}

// Takes the control apart while references to the object may remain. The widget pointer is empty
// afterwards, so control() refuses any later use.
void ScriptControl::scriptFree()
{
    // what the control owns and what sits on it goes with it
    auto owned = std::move(components);
    // Both lists are moved out before their objects are freed: each child's scriptFree() removes
    // itself from the lists of its parent and owner, which would otherwise change a vector while
    // it is being walked.
    components.clear();
    auto children = std::move(controls);
    controls.clear();
    for (auto *list : {&owned, &children})
        for (auto &o : *list)
            freeScriptObject(o);
    if (auto p = parent.lock())
        if (auto *pc = dynamic_cast<ScriptControl *>(p.get()))
            removeFrom(pc->controls, this);
    if (auto o = owner.lock())
        if (auto *oc = dynamic_cast<ScriptComponent *>(o.get()))
            removeFrom(oc->components, this);
    // Handlers and connections go before the widget is closed, so done() and hide() below raise no
    // script events.
    m_handlers.clear();
    for (const auto &c : m_connections)
        QObject::disconnect(c);
    m_connections.clear();
    // The program's own widget is only let go: it is not closed, hidden or deleted.
    if (m_borrowed) {
        widget.clear();
        return;
    }
    if (widget) {
        // A form freed inside its own modal loop must end that loop; ShowModal then finds the form
        // freed and returns mrCancel.
        if (auto *d = qobject_cast<QDialog *>(widget.data()); d && d->isVisible() && d->isModal())
            d->done(mrCancel);
        widget->hide();
        widget->setParent(nullptr);
        // Deletion waits for the event loop, because this can run inside a signal of the same
        // widget, as when a button's OnClick frees its form. Clearing the pointer keeps the
        // destructor from deleting the widget again.
        widget->deleteLater();
        widget.clear();
    }
}

// ---- registration -------------------------------------------------------------------------

void fillFormsClasses(TfsScript &s)
{
    struct C { const char *name; int value; };
    static const C consts[] = {{"mrNone", mrNone}, {"mrOk", mrOk},         {"mrCancel", mrCancel}, {"mrAbort", mrAbort},
                               {"mrRetry", mrRetry}, {"mrIgnore", mrIgnore}, {"mrYes", mrYes},       {"mrNo", mrNo},
                               {"crDefault", crDefault}, {"crArrow", crArrow}, {"crHourGlass", crHourGlass}};
    // A name the script already knows is left alone, so an earlier definition keeps its value.
    for (const C &c : consts)
        if (s.Find(QString::fromLatin1(c.name)).kind == TfsItem::None)
            s.AddConst(QString::fromLatin1(c.name), QStringLiteral("Integer"), vInt(c.value));

    // TControl: what every window element has
    TfsClassVariable *ctl = s.AddClass(QStringLiteral("TControl"), QStringLiteral("TComponent"),
                                       widgetFactory<ScriptControl, QWidget>("TControl", [] { return new QWidget; }));
    geometryProps(ctl);
    prop(ctl, "Caption", "String", [](kw::VariantObject *i) { return Value(captionOf(control(i))); },
         [](kw::VariantObject *i, const Value &v) { setCaption(control(i), toStr(v)); });
    prop(ctl, "Text", "String", [](kw::VariantObject *i) { return Value(textOf(control(i))); },
         [](kw::VariantObject *i, const Value &v) { setText(control(i), toStr(v)); });
    prop(ctl, "Visible", "Boolean",
         [](kw::VariantObject *i) {
             // A form reports the window's real state, since the user can close it. Other controls
             // report the script's flag, because Qt calls a child invisible as long as its form is
             // hidden.
             ScriptControl *c = control(i);
             return Value(c->isForm() ? c->widget->isVisible() : c->visible);
         },
         [](kw::VariantObject *i, const Value &v) {
             // For a control without a parent only the flag is stored, as showing it would open a
             // separate window; setParent() applies the flag later.
             ScriptControl *c = control(i);
             c->visible = toBool(v);
             if (c->isForm()) {
                 if (c->visible)
                     showForm(c);
                 else
                     c->widget->hide();
             } else if (c->widget->parentWidget()) {
                 c->widget->setVisible(c->visible);
             }
         });
    prop(ctl, "Enabled", "Boolean", [](kw::VariantObject *i) { return Value(control(i)->widget->isEnabled()); },
         [](kw::VariantObject *i, const Value &v) { control(i)->widget->setEnabled(toBool(v)); });
    prop(ctl, "Hint", "String", [](kw::VariantObject *i) { return Value(control(i)->widget->toolTip()); },
         [](kw::VariantObject *i, const Value &v) { control(i)->widget->setToolTip(toStr(v)); });
    prop(ctl, "Parent", "TWinControl",
         [](kw::VariantObject *i) {
             auto p = control(i)->parent.lock();
             return p ? Value(p) : Value::null();
         },
         [](kw::VariantObject *i, const Value &v) { setParent(control(i), v); });
    meth(ctl, "procedure Show", [](kw::VariantObject *i, TfsMethodHelper &) {
        ScriptControl *c = control(i);
        c->visible = true;
        if (c->isForm())
            showForm(c);
        else if (c->widget->parentWidget())
            c->widget->show();
        return Value();
    });
    meth(ctl, "procedure Hide", [](kw::VariantObject *i, TfsMethodHelper &) {
        ScriptControl *c = control(i);
        c->visible = false;
        c->widget->hide();
        return Value();
    });
    meth(ctl, "procedure SetBounds(ALeft, ATop, AWidth, AHeight: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        control(i)->widget->setGeometry(int(h.asInt(0)), int(h.asInt(1)), std::max(0, int(h.asInt(2))),
                                        std::max(0, int(h.asInt(3))));
        return Value();
    });
    ctl->AddEvent(QStringLiteral("OnClick"), TfsNotifyEvent::adapter(QStringLiteral("OnClick")));

    // TWinControl: controls that hold other controls and take the focus
    TfsClassVariable *win = s.AddClass(QStringLiteral("TWinControl"), QStringLiteral("TControl"),
                                       widgetFactory<ScriptControl, QWidget>("TWinControl", [] { return new QWidget; }));
    prop(win, "ControlCount", "Integer", [](kw::VariantObject *i) { return vInt(qint64(control(i)->controls.size())); });
    win->AddIndexProperty(QStringLiteral("Controls"), QStringLiteral("Integer"), QStringLiteral("TControl"),
                          [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                              ScriptControl *c = control(i);
                              // Indexes run from 0 to ControlCount - 1 in the order of placing:
                              // setParent() appends, so a control that is moved away and back
                              // comes last. The range is tested in 64 bits, before the conversion
                              // to size_t.
                              const qint64 n = h.asInt(0);
                              if (n < 0 || n >= qint64(c->controls.size()))
                                  throw ScriptError(QStringLiteral("Индекс списка вне диапазона (%1)").arg(n),
                                                    QStringLiteral("ERangeError"));
                              return Value(c->controls[size_t(n)]);
                          },
                          true);
    meth(win, "procedure SetFocus", [](kw::VariantObject *i, TfsMethodHelper &) {
        control(i)->widget->setFocus();
        return Value();
    });
    meth(win, "function Focused: Boolean", [](kw::VariantObject *i, TfsMethodHelper &) {
        return Value(control(i)->widget->hasFocus());
    });

    // TForm: a window of its own, shown modally through the program's modal hook
    TfsClassVariable *form = s.AddClass(QStringLiteral("TForm"), QStringLiteral("TWinControl"),
                                        widgetFactory<ScriptControl, QDialog>("TForm", [] {
                                            auto *d = new QDialog;
                                            d->resize(320, 240);
                                            return d;
                                        }));
    prop(form, "ModalResult", "Integer", [](kw::VariantObject *i) { return vInt(control(i)->modalResult); },
         [](kw::VariantObject *i, const Value &v) { setFormModalResult(control(i), int(toInt(v))); });
    meth(form, "function ShowModal: Integer", [](kw::VariantObject *i, TfsMethodHelper &) {
        ScriptControl *c = control(i);
        auto keep = ObjectHandles::valueOf(c);   // the form lives until its loop is over
        auto *d = qobject_cast<QDialog *>(c->widget.data());
        if (!d)
            throw ScriptError(QStringLiteral("Окно программы нельзя показать модально"), QStringLiteral("EInvalidOperation"));
        // Refused before modalResult is reset, so a second ShowModal on a form in its modal loop
        // leaves that loop's result alone.
        if (d->isVisible())
            throw ScriptError(QStringLiteral("Нельзя сделать видимое окно модальным"), QStringLiteral("EInvalidOperation"));
        c->syncTree();
        // Drops the result of an earlier run, which would otherwise be returned when the user just
        // closes the window.
        c->modalResult = mrNone;
        int r = kw::widgets::execModal(d);
        // keep holds the object, so it can still be asked about after a handler has freed the
        // form.
        if (ObjectHandles::isFreed(c))
            return vInt(mrCancel);
        // The script's result goes before the dialog's own. A button with mrOk gives mrOk, the
        // window's close box gives Rejected with mrNone and so mrCancel, and a dialog ended
        // otherwise without a script result keeps its own code.
        if (r == QDialog::Rejected && c->modalResult == mrNone)
            r = mrCancel;   // closed by the window's own means
        else if (c->modalResult != mrNone)
            r = c->modalResult;
        c->modalResult = r;
        return vInt(r);
    });
    meth(form, "procedure Close", [](kw::VariantObject *i, TfsMethodHelper &) {
        // In a modal loop closing means the result mrCancel. Otherwise the window is just hidden,
        // and the form can be shown again.
        ScriptControl *c = control(i);
        if (runningModal(c))
            setFormModalResult(c, mrCancel);
        else
            c->widget->hide();
        return Value();
    });

    // the basic controls
    TfsClassVariable *button = s.AddClass(QStringLiteral("TButton"), QStringLiteral("TWinControl"),
                                          [] {
                                              requireWidgets();
                                              auto *b = new QPushButton;
                                              // Push buttons in a QDialog are auto-default unless
                                              // told otherwise, and Enter would then press one
                                              // although the script never set Default.
                                              b->setAutoDefault(false);
                                              auto o = std::make_shared<ScriptControl>(QStringLiteral("TButton"), b);
                                              ScriptControl *raw = o.get();
                                              // The lambda takes a raw pointer, as a shared one
                                              // would keep the control alive through its own
                                              // connection. The tracked connection is cut when the
                                              // control is freed or destroyed.
                                              raw->track(QObject::connect(b, &QPushButton::clicked, [raw] {
                                                  // the handler may free the button's form
                                                  const Value keep = ObjectHandles::valueOf(raw);
                                                  raw->fire("OnClick");
                                                  // The result is read after the handler has run, so
                                                  // OnClick can set the button's ModalResult to mrNone
                                                  // to keep the form open, or to another value to
                                                  // close it.
                                                  if (raw->modalResult != mrNone && !ObjectHandles::isFreed(raw))
                                                      if (ScriptControl *f = formOf(raw))
                                                          setFormModalResult(f, raw->modalResult);
                                              }));
                                              return std::shared_ptr<kw::VariantObject>(o);
                                          });
    // Unlike the form's property, this one just stores the value; it takes effect at the next
    // click.
    prop(button, "ModalResult", "Integer", [](kw::VariantObject *i) { return vInt(control(i)->modalResult); },
         [](kw::VariantObject *i, const Value &v) { control(i)->modalResult = int(toInt(v)); });
    prop(button, "Default", "Boolean", [](kw::VariantObject *i) { return Value(widgetOf<QPushButton>(i)->isDefault()); },
         [](kw::VariantObject *i, const Value &v) { widgetOf<QPushButton>(i)->setDefault(toBool(v)); });
    meth(button, "procedure Click", [](kw::VariantObject *i, TfsMethodHelper &) {
        // Goes the same way as a click by the user, so OnClick runs and ModalResult applies. A
        // disabled button ignores it.
        widgetOf<QPushButton>(i)->click();
        return Value();
    });

    TfsClassVariable *edit = s.AddClass(QStringLiteral("TEdit"), QStringLiteral("TWinControl"), [] {
        requireWidgets();
        auto *e = new QLineEdit;
        auto o = std::make_shared<ScriptControl>(QStringLiteral("TEdit"), e);
        ScriptControl *raw = o.get();
        // textChanged is also emitted for changes made in code, so a script that assigns a
        // different Text gets OnChange too.
        raw->track(QObject::connect(e, &QLineEdit::textChanged, [raw] { raw->fire("OnChange"); }));
        return std::shared_ptr<kw::VariantObject>(o);
    });
    prop(edit, "ReadOnly", "Boolean", [](kw::VariantObject *i) { return Value(widgetOf<QLineEdit>(i)->isReadOnly()); },
         [](kw::VariantObject *i, const Value &v) { widgetOf<QLineEdit>(i)->setReadOnly(toBool(v)); });
    prop(edit, "MaxLength", "Integer",
         [](kw::VariantObject *i) {
             // 32767 is QLineEdit's own default limit and stands for no limit, which scripts see
             // as 0. MaxLength := 40000 is therefore stored as 32767 and reads back as 0.
             const int n = widgetOf<QLineEdit>(i)->maxLength();
             return vInt(n == 32767 ? 0 : n);
         },
         [](kw::VariantObject *i, const Value &v) {
             const qint64 n = toInt(v);
             widgetOf<QLineEdit>(i)->setMaxLength(n <= 0 || n > 32767 ? 32767 : int(n));
         });
    // Only tells whether the input is masked; the character itself is not kept. PasswordChar :=
    // '#' hides the text and reads back as '*', while an empty string or character 0 shows it.
    prop(edit, "PasswordChar", "Char",
         [](kw::VariantObject *i) {
             return Value(widgetOf<QLineEdit>(i)->echoMode() == QLineEdit::Password ? QStringLiteral("*") : QString());
         },
         [](kw::VariantObject *i, const Value &v) {
             const QString c = toStr(v);
             widgetOf<QLineEdit>(i)->setEchoMode(c.isEmpty() || c.at(0) == QChar(0) ? QLineEdit::Normal
                                                                                     : QLineEdit::Password);
         });
    edit->AddEvent(QStringLiteral("OnChange"), TfsNotifyEvent::adapter(QStringLiteral("OnChange")));

    s.AddClass(QStringLiteral("TLabel"), QStringLiteral("TControl"),
               widgetFactory<ScriptControl, QLabel>("TLabel", [] { return new QLabel; }));

    TfsClassVariable *panel = s.AddClass(QStringLiteral("TPanel"), QStringLiteral("TWinControl"),
                                         widgetFactory<ScriptControl, QFrame>("TPanel", [] {
                                             auto *f = new QFrame;
                                             f->setFrameShape(QFrame::StyledPanel);
                                             return f;
                                         }));
    (void)panel;

    TfsClassVariable *check = s.AddClass(QStringLiteral("TCheckBox"), QStringLiteral("TWinControl"), [] {
        requireWidgets();
        auto *b = new QCheckBox;
        auto o = std::make_shared<ScriptControl>(QStringLiteral("TCheckBox"), b);
        ScriptControl *raw = o.get();
        // toggled follows the state and not the mouse, so OnClick also fires when a script changes
        // Checked, but not when it assigns the value already there.
        raw->track(QObject::connect(b, &QCheckBox::toggled, [raw] { raw->fire("OnClick"); }));
        return std::shared_ptr<kw::VariantObject>(o);
    });
    prop(check, "Checked", "Boolean", [](kw::VariantObject *i) { return Value(widgetOf<QCheckBox>(i)->isChecked()); },
         [](kw::VariantObject *i, const Value &v) { widgetOf<QCheckBox>(i)->setChecked(toBool(v)); });

    TfsClassVariable *memo = s.AddClass(QStringLiteral("TMemo"), QStringLiteral("TWinControl"), [] {
        requireWidgets();
        auto *e = new QPlainTextEdit;
        auto o = std::make_shared<ScriptMemo>(QStringLiteral("TMemo"), e);
        ScriptControl *raw = o.get();
        raw->track(QObject::connect(e, &QPlainTextEdit::textChanged, [raw] { raw->fire("OnChange"); }));
        ObjectHandles::handleOf(o->lines);
        return std::shared_ptr<kw::VariantObject>(o);
    });
    prop(memo, "Lines", "TStrings", [](kw::VariantObject *i) {
        return Value(std::shared_ptr<kw::VariantObject>(static_cast<ScriptMemo *>(control(i))->lines));
    });
    prop(memo, "ReadOnly", "Boolean", [](kw::VariantObject *i) { return Value(widgetOf<QPlainTextEdit>(i)->isReadOnly()); },
         [](kw::VariantObject *i, const Value &v) { widgetOf<QPlainTextEdit>(i)->setReadOnly(toBool(v)); });
    memo->AddEvent(QStringLiteral("OnChange"), TfsNotifyEvent::adapter(QStringLiteral("OnChange")));

    TfsClassVariable *combo = s.AddClass(QStringLiteral("TComboBox"), QStringLiteral("TWinControl"), [] {
        requireWidgets();
        auto *cb = new QComboBox;
        cb->setEditable(true);
        auto o = std::make_shared<ScriptCombo>(QStringLiteral("TComboBox"), cb);
        ScriptControl *raw = o.get();
        // currentTextChanged covers both picking an item and typing, so one event serves the two.
        raw->track(QObject::connect(cb, &QComboBox::currentTextChanged, [raw] { raw->fire("OnChange"); }));
        ObjectHandles::handleOf(o->lines);
        return std::shared_ptr<kw::VariantObject>(o);
    });
    prop(combo, "Items", "TStrings", [](kw::VariantObject *i) {
        return Value(std::shared_ptr<kw::VariantObject>(static_cast<ScriptCombo *>(control(i))->lines));
    });
    prop(combo, "ItemIndex", "Integer", [](kw::VariantObject *i) { return vInt(widgetOf<QComboBox>(i)->currentIndex()); },
         [](kw::VariantObject *i, const Value &v) {
             QComboBox *cb = widgetOf<QComboBox>(i);
             // count() is up to date because control() has just synced, so an item added to Items
             // in the previous statement can be chosen here. -1 chooses nothing and empties the
             // edit field.
             const qint64 n = toInt(v);
             if (n < -1 || n >= cb->count())
                 throw ScriptError(QStringLiteral("Индекс списка вне диапазона (%1)").arg(n), QStringLiteral("ERangeError"));
             const QSignalBlocker quiet(cb);   // choosing from the script raises no OnChange
             cb->setCurrentIndex(int(n));
             if (n == -1)
                 cb->setEditText(QString());
         });
    // Style stands for whether the text can be edited: 2 is a plain list, and any other value,
    // such as 1, makes the box editable and reads back as 0.
    prop(combo, "Style", "Integer", [](kw::VariantObject *i) { return vInt(widgetOf<QComboBox>(i)->isEditable() ? 0 : 2); },
         [](kw::VariantObject *i, const Value &v) { widgetOf<QComboBox>(i)->setEditable(toInt(v) != 2); });
    combo->AddEvent(QStringLiteral("OnChange"), TfsNotifyEvent::adapter(QStringLiteral("OnChange")));
    if (s.Find(QStringLiteral("csDropDown")).kind == TfsItem::None) {
        s.AddConst(QStringLiteral("csDropDown"), QStringLiteral("Integer"), vInt(0));
        s.AddConst(QStringLiteral("csDropDownList"), QStringLiteral("Integer"), vInt(2));
    }

    // the application and the screen
    TfsClassVariable *app = s.AddClass(QStringLiteral("TApplication"), QStringLiteral("TComponent"));
    if (app) {
        auto appOf = [](kw::VariantObject *i) { return fsSelf<ScriptApplication>(i); };
        // The title is Qt's display name for the whole program and not a field of the object.
        // Until one is set, Qt returns the application name.
        prop(app, "Title", "String",
             [appOf](kw::VariantObject *i) {
                 appOf(i);
                 return Value(QGuiApplication::applicationDisplayName());
             },
             [appOf](kw::VariantObject *i, const Value &v) {
                 appOf(i);
                 QGuiApplication::setApplicationDisplayName(toStr(v));
             });
        prop(app, "ExeName", "String", [appOf](kw::VariantObject *i) {
            appOf(i);
            return Value(QCoreApplication::applicationFilePath());
        });
        prop(app, "Terminated", "Boolean", [appOf](kw::VariantObject *i) { return Value(appOf(i)->terminated); });
        meth(app, "procedure Terminate", [appOf](kw::VariantObject *i, TfsMethodHelper &) {
            // exit() makes the main event loop return but does not stop the running script, so a
            // long loop has to test Terminated itself.
            appOf(i)->terminated = true;
            QCoreApplication::exit(0);
            return Value();
        });
        meth(app, "procedure ProcessMessages", [appOf](kw::VariantObject *i, TfsMethodHelper &) {
            appOf(i);
            // Handlers of other events can run inside this call, so controls may have been changed
            // or freed when it returns.
            QCoreApplication::processEvents();
            return Value();
        });
    }
    TfsClassVariable *screen = s.AddClass(QStringLiteral("TScreen"), QStringLiteral("TComponent"));
    if (screen) {
        // Asked anew at each read, as the screen may change. The size is that of the whole primary
        // screen, including task bars, and 0 without a screen.
        auto size = [](bool width) {
            const QScreen *sc = QGuiApplication::primaryScreen();
            if (!sc)
                return vInt(0);
            return vInt(width ? sc->geometry().width() : sc->geometry().height());
        };
        prop(screen, "Width", "Integer", [size](kw::VariantObject *i) {
            fsCast<ScriptScreen>(i);
            return size(true);
        });
        prop(screen, "Height", "Integer", [size](kw::VariantObject *i) {
            fsCast<ScriptScreen>(i);
            return size(false);
        });
        prop(screen, "Cursor", "Integer", [](kw::VariantObject *i) { return vInt(fsCast<ScriptScreen>(i)->cursor); },
             [](kw::VariantObject *i, const Value &v) {
                 auto *sc = fsCast<ScriptScreen>(i);
                 const int c = int(toInt(v));
                 // Without a QApplication there is no cursor to change; the value is kept so that
                 // the script can read it back.
                 if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
                     sc->cursor = c;
                     return;
                 }
                 // Qt stacks override cursors, so the previous one is taken off before another is
                 // put on, which keeps at most one of ours there. Going from crHourGlass to
                 // crArrow is one removal and one addition; going to crDefault is a removal alone.
                 if (sc->cursor != crDefault)
                     QGuiApplication::restoreOverrideCursor();
                 sc->cursor = c;
                 // Values other than crHourGlass and crDefault show the arrow, though the property
                 // reads back the number that was set.
                 if (c == crHourGlass)
                     QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
                 else if (c != crDefault)
                     QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
             });
    }
    // one object each for the whole program, the same in every engine object
    if (s.Find(QStringLiteral("Application")).kind == TfsItem::None) {
        // Application is also kept in the static slot so that releaseApplicationWindows() can find
        // it at exit; Screen below is handed to its constant alone.
        applicationObject() = std::make_shared<ScriptApplication>();
        ObjectHandles::handleOf(applicationObject());
        s.AddConst(QStringLiteral("Application"), QStringLiteral("TApplication"), Value(std::shared_ptr<kw::VariantObject>(applicationObject())));
    }
    if (s.Find(QStringLiteral("Screen")).kind == TfsItem::None) {
        auto screenObj = std::make_shared<ScriptScreen>();
        ObjectHandles::handleOf(screenObj);
        s.AddConst(QStringLiteral("Screen"), QStringLiteral("TScreen"), Value(std::shared_ptr<kw::VariantObject>(screenObj)));
    }
}

} // namespace kw::script
