/*
 * Puts windows back at their stored bounds when they are first shown and writes the bounds down
 * when they close. A saver is a child of its window and watches it through an event filter: Show
 * leads to Restore, and Close followed by Hide, or destruction, leads to one Save. Savers share
 * one INI object, opened on first use, with a section per window name. When the main window is an
 * MDI frame and the form sits in a sub-window, positions are those of the frame inside the area
 * while sizes are those of the form. The second filter class moves maximised windows out from
 * under a main window that is a bar.
 */
#include "core/kwFormSaver.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwControls.h"
#include "core/kwGraphics.h"
#include "core/kwShowHintUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/widgets/Application.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace {

// Owner of the shared INI object. It is empty until formPlacements() fills it, and again after
// resetFormPlacements().
std::unique_ptr<TMemIniFile> &placements()
{
    static std::unique_ptr<TMemIniFile> p;
    return p;
}

QString ownerError(const char *className)
{
    return QStringLiteral("Родителем для ") + QLatin1String(className)
           + QStringLiteral(" должен быть объект класса TForm");
}

// Null for a null object, for something that is not a widget, and for a widget embedded in another
// one. A saver must therefore be made before its form becomes an MDI child.
QWidget *asForm(QObject *o)
{
    auto *w = qobject_cast<QWidget *>(o);
    return w && w->isWindow() ? w : nullptr;
}

// In these modes Restore ignores the stored Left and Top; the stored size still counts.
bool isCentringMode(TPosition p)
{
    return p == poScreenCenter || p == poDesktopCenter || p == poMainFormCenter || p == poOwnerFormCenter;
}

// Files of the old per-window folder: "*.ini" or without extension.
void mergeOldFolder(TMemIniFile &ini, const QString &folder)
{
    // Sorting by name fixes which file wins when two give the same section: "Main" comes before
    // "Main.ini", so the values of "Main.ini" stay.
    const QDir dir(folder);
    const auto files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &fi : files) {
        const QString suffix = fi.suffix();
        if (!suffix.isEmpty() && suffix.compare(QLatin1String("ini"), Qt::CaseInsensitive) != 0)
            continue;
        TMemIniFile old(fi.absoluteFilePath());
        const QString section = fi.completeBaseName();
        // A key missing from the old file is stored as 0. A Width of 0 later makes Restore leave
        // the bounds alone.
        for (const char *key : {"Top", "Left", "Width", "Height", "WindowState"})
            ini.WriteInteger(section, QLatin1String(key), old.ReadInteger(QStringLiteral("common"), QLatin1String(key), 0));
    }
    ini.UpdateFile();
}

// Non-null also serves as the test for "the main window is an MDI frame". The area must itself be
// the central widget; one nested deeper is not found.
QMdiArea *mainMdiArea()
{
    auto *main = qobject_cast<QMainWindow *>(kw::widgets::mainForm());
    return main ? qobject_cast<QMdiArea *>(main->centralWidget()) : nullptr;
}

// The child window's frame in the main window's window area when the form is a child
// window: its place is the frame's place in the area (the form lies inside the frame).
QMdiSubWindow *childFrame(const QWidget *form)
{
    return qobject_cast<QMdiSubWindow *>(form->parentWidget());
}

// What the frame adds around its form: margins of 4 left, 4 right, 30 top and 4 bottom give 8 x
// 34.
QSize frameMargins(const QMdiSubWindow *frame)
{
    const QMargins m = frame->contentsMargins();
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

}  // namespace

namespace kw::detail {

QString formPlacementsFileName()
{
    QString folder = SettingsFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // completeBaseName() drops just the last extension, so "app.v2.exe" gives "app.v2.Forms.ini".
    return folder + QFileInfo(ProgramFileName()).completeBaseName() + QStringLiteral(".Forms.ini");
}

TMemIniFile &formPlacements()
{
    auto &p = placements();
    if (p)
        return *p;
    const QString name = formPlacementsFileName();
    // Looked up before the INI object exists, because the old folder is merged just when there was
    // no placements file yet. Once the file is there, later runs keep its newer values.
    const bool existed = QFileInfo::exists(name);
    if (!existed)
        QDir().mkpath(QFileInfo(name).absolutePath());
    p = std::make_unique<TMemIniFile>(name);
    const QString oldFolder = QFileInfo(name).absolutePath() + QStringLiteral("/Forms");
    if (!existed && QFileInfo(oldFolder).isDir())
        mergeOldFolder(*p, oldFolder);
    return *p;
}

// References obtained earlier from formPlacements() dangle after this call.
void resetFormPlacements()
{
    placements().reset();
}

// The result has two possible coordinate systems: the window area's own, starting at 0,0, when a
// visible main window is an MDI frame, and otherwise that of the screen.
QRect formFreeArea()
{
    if (QMdiArea *area = mainMdiArea(); area && kw::widgets::mainForm()->isVisible())
        return QRect(QPoint(0, 0), area->viewport()->size());
    return GetMainFormWorkArea();
}

bool pointOnScreen(const QPoint &p)
{
    return QGuiApplication::screenAt(p) != nullptr;
}

}  // namespace kw::detail

// ---------------------------------------------------------------- saver

TkwFormSaver::TkwFormSaver(QObject *AOwner)
{
    QWidget *form = asForm(AOwner);
    if (!form)
        throw std::runtime_error(ownerError("TkwFormSaver").toStdString());
    // The form now owns the saver and deletes it along with its other children. At that moment it
    // is still a QWidget, so the destructor can read its bounds.
    setParent(form);
    form->installEventFilter(this);
    QWidget *main = kw::widgets::mainForm();
    // The helper makes sense next to a separate main window, not inside an MDI frame. The search
    // for an existing one keeps repeated savers on the same form, such as the temporary ones
    // below, from adding a second filter.
    if (main && main != form && !mainMdiArea() && !(main->windowFlags() & Qt::WindowStaysOnTopHint)
        && !FindComponentOfClass<TSDIChildMaximizeHelper>(form))
        new TSDIChildMaximizeHelper(form);
}

TkwFormSaver::~TkwFormSaver()
{
    // Destroyed with its window: the placement is saved now. Errors cannot
    // leave a destructor; they are shown as an alert.
    try {
        saveOnce();
    } catch (const std::exception &e) {
        CreateHintE(QString::fromUtf8(e.what()));
    }
}

QWidget *TkwFormSaver::Form() const
{
    return qobject_cast<QWidget *>(parent());
}

// Object name "Main" with AdvName "Wide" gives "Main_Wide". Windows with equal object names share
// a section unless AdvName tells them apart.
QString TkwFormSaver::GetSectionName() const
{
    QWidget *f = Form();
    const QString name = f ? f->objectName() : QString();
    return AdvName.isEmpty() ? name : name + QLatin1Char('_') + AdvName;
}

void TkwFormSaver::Loaded()
{
    QWidget *form = Form();
    if (CheckMDI && form && IsMainFormMDI() && form != kw::widgets::mainForm()
        && !qobject_cast<QMdiSubWindow *>(form->parentWidget()))
        AdjustMDIChildStyle(form);
}

// Enabled is cleared after Save has succeeded, so a save that threw at closing is tried again by
// the destructor. Afterwards Save and Restore do nothing on this saver until Enabled is set again.
void TkwFormSaver::saveOnce()
{
    if (!Enabled || !Form())
        return;
    Save();
    Enabled = false;
}

bool TkwFormSaver::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent()) {
        switch (event->type()) {
        case QEvent::Show:
            // Later shows leave the window where the user put it, and so does the first one when
            // Restore was already called by hand.
            if (!FIsRestored)
                Restore();
            break;
        case QEvent::Close:
            // The filter sees Close before the window does, and the window may still refuse it. So
            // this just sets a flag, and the Hide that follows an accepted close does the saving.
            closing_ = true;
            break;
        case QEvent::Hide:
            if (closing_) {
                closing_ = false;
                // An exception must not travel through Qt's event delivery, so a failed save is
                // shown to the user instead.
                try {
                    saveOnce();
                } catch (const std::exception &e) {
                    CreateHintE(QString::fromUtf8(e.what()));
                }
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Works out a size and a position from the INI with fallbacks, applies them if they would be
// visible, then sets the window state. A rejected rectangle leaves the current bounds, but the
// state is still restored.
void TkwFormSaver::Restore()
{
    if (!Enabled)
        return;
    QWidget *form = Form();
    if (!form)
        return;
    TMemIniFile &ini = kw::detail::formPlacements();
    const QString section = GetSectionName();
    QWidget *main = kw::widgets::mainForm();

    // 1. The bottom of a main window that is a bar at the top.
    int mainBottom = 0;
    // Default top for a window that is not centred: a bar at y 0 with height 90 gives 90.
    if (main && !mainMdiArea() && main != form)
        mainBottom = main->y() + main->height();

    // A child window is placed by its frame in the window area, and sized by its form.
    QMdiSubWindow *frame = childFrame(form);
    QWidget *placed = frame ? static_cast<QWidget *>(frame) : form;

    // 2. The bounds before the first restore.
    const QRect g = frame ? QRect(frame->pos(), form->size()) : form->geometry();
    // Taken before anything is changed, so FirstLeft() and its companions report the bounds the
    // window had before this call.
    FFirstLeft = g.x();
    FFirstTop = g.y();
    FFirstWidth = g.width();
    FFirstHeight = g.height();

    // 3. Size.
    const QRect free = kw::detail::formFreeArea();
    int width = g.width(), height = g.height();
    // Dialogs and position-only restores keep their present size, which is then used for centring
    // and for the visibility test.
    if (!RestorePosOnly && !qobject_cast<QDialog *>(form)) {
        int dw = width, dh = height;
        // Fallback of three quarters of the free area, but at least 640 x 480: an area of 1920 x
        // 1040 gives 1440 x 780, one of 800 x 600 gives 640 x 480.
        if (!DefaultSize && CheckMDI) {
            dw = std::max(640, free.width() * 3 / 4);
            dh = std::max(480, free.height() * 3 / 4);
        }
        width = ini.ReadInteger(section, QStringLiteral("Width"), dw);
        height = ini.ReadInteger(section, QStringLiteral("Height"), dh);
    }

    // 4. Default position.
    int left0 = 0, top0 = mainBottom;
    // A window of 800 x 600 in a free area of 1920 x 1040 at 0,0 lands at 560,220.
    if (DefaultCenter) {
        left0 = free.x() + (free.width() - width) / 2;
        top0 = free.y() + (free.height() - height) / 2;
    }

    // 5. Stored position.
    int left = left0, top = top0;
    if (ini.SectionExists(section) && !isCentringMode(FormPosition)) {
        // Negative coordinates are raised to 0: a stored Left of -8 puts the window at 0.
        left = std::max(0, ini.ReadInteger(section, QStringLiteral("Left"), left0));
        top = std::max(0, ini.ReadInteger(section, QStringLiteral("Top"), top0));
    }

    // 6. Only a rectangle that lies on the screens (a child window: whose corner lies in the
    // window area) is applied.
    const QRect rect(left, top, width, height);
    // A separate window needs its top left and bottom right corners on some screen, not
    // necessarily the same one. On a single screen 1920 wide, Left 1800 with Width 400 ends at
    // 2199 and is rejected, as after a second monitor was unplugged.
    const bool shows = frame ? free.contains(rect.topLeft())
                             : kw::detail::pointOnScreen(rect.topLeft())
                                   && kw::detail::pointOnScreen(QPoint(left + width - 1, top + height - 1));
    if (width > 0 && shows) {
        // The changed mode matters in step 7: after a full restore it is no longer poDefault, so
        // that mode does not make a main window start maximised by default once its rectangle was
        // applied.
        if (RestorePosOnly)
            FormPosition = FormPosition == poDefault ? poDefaultSizeOnly : poDesigned;
        else
            FormPosition = poDesigned;
        // Stored sizes are those of the form, so the frame has to be larger: a form of 800 x 600
        // with margins of 8 x 34 needs 808 x 634.
        const QRect placedRect = frame ? QRect(rect.topLeft(), rect.size() + frameMargins(frame)) : rect;
        // The state is lifted while the geometry is set, so that the rectangle becomes the normal
        // bounds the window returns to when it leaves the maximised or full-screen state.
        if (placed->isMaximized() || placed->isFullScreen()) {
            const Qt::WindowStates st = placed->windowState();
            placed->setWindowState(st & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
            placed->setGeometry(placedRect);
            placed->setWindowState(st);
        } else {
            placed->setGeometry(placedRect);
        }
    }

    // 7. Window state.
    if (RestoreWindowState && !RestorePosOnly) {
        bool skip = false;
        if (auto *area = mainMdiArea(); area && frame)
            skip = area->subWindowList().size() > 1;
        // The list includes this window's own frame, so more than one entry means other children
        // are open; the window then keeps its present state.
        if (!skip) {
            int def = placed->isMaximized() ? 2 : placed->isMinimized() ? 1 : 0;
            // With no stored state, an MDI main window, or one still in poDefault mode, starts
            // maximised.
            if (!main || main == form)
                if (mainMdiArea() || FormPosition == poDefault)
                    def = 2;
            int state = ini.ReadInteger(section, QStringLiteral("WindowState"), def);
            // A window saved while minimised comes back in its normal state, so it is visible when
            // opened.
            if (state == 1)
                state = 0;
            Qt::WindowStates ws = placed->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
            if (state == 2)
                ws |= Qt::WindowMaximized;
            placed->setWindowState(ws);
        }
    }

    // 8.
    form->update();
    // Set even when the rectangle was rejected, so the next Show does not try again.
    FIsRestored = true;
}

void TkwFormSaver::Save()
{
    if (!Enabled)
        return;
    QWidget *form = Form();
    if (!form)
        return;
    TMemIniFile &ini = kw::detail::formPlacements();
    const QString section = GetSectionName();
    // A child window: its frame's place in the window area and its form's size.
    QMdiSubWindow *frame = childFrame(form);
    QWidget *placed = frame ? static_cast<QWidget *>(frame) : form;
    // A maximised window is stored with its normal bounds; the maximised state goes into
    // WindowState, and leaving it after a restart gives the old size back. normalGeometry() can be
    // invalid, and then the current geometry is used.
    const QRect normal = frame                                  ? QRect(frame->pos(), form->size())
                         : form->normalGeometry().isValid() ? form->normalGeometry()
                                                            : form->geometry();
    ini.WriteInteger(section, QStringLiteral("Top"), normal.y());
    ini.WriteInteger(section, QStringLiteral("Left"), normal.x());
    ini.WriteInteger(section, QStringLiteral("Width"), normal.width());
    ini.WriteInteger(section, QStringLiteral("Height"), normal.height());
    // Minimised is tested first because Qt can report both states at once. A maximised window that
    // was then minimised is stored as 1 and reopens as normal.
    const int state = placed->isMinimized() ? 1 : placed->isMaximized() ? 2 : 0;
    ini.WriteInteger(section, QStringLiteral("WindowState"), state);
    ini.UpdateFile();
}

// Uses a saver that lives just for this call. Form must be a window, otherwise the constructor
// throws.
void SaveFormPosition(QWidget *Form, const QString &AdvName)
{
    TkwFormSaver saver(Form);
    saver.AdvName = AdvName;
    saver.Save();
    // Keeps the destructor from saving a second time.
    saver.Enabled = false;
}

void RestoreFormPosition(QWidget *Form, bool RestorePosOnly, bool RestoreWindowState, const QString &AdvName,
                         bool DefaultCenter, bool DefaultSize)
{
    TkwFormSaver saver(Form);
    saver.RestorePosOnly = RestorePosOnly;
    saver.RestoreWindowState = RestoreWindowState;
    saver.AdvName = AdvName;
    saver.DefaultCenter = DefaultCenter;
    saver.DefaultSize = DefaultSize;
    saver.Restore();
    // Without this the destructor would write the bounds just restored back to the INI, even when
    // the user had no stored placement.
    saver.Enabled = false;
}

// The order matters: the saver's constructor accepts a window of its own but not an embedded form.
// Restore also marks the saver as restored, so the Show that follows does not place the form
// again. The form owns the returned saver.
TkwFormSaver *RestorePositionThenAdjustMDI(QWidget *Form)
{
    auto *saver = new TkwFormSaver(Form);
    saver->DefaultCenter = true;
    saver->Restore();
    AdjustMDIChildStyle(Form);
    return saver;
}

// ---------------------------------------------------------------- SDI helper

TSDIChildMaximizeHelper::TSDIChildMaximizeHelper(QObject *AOwner)
{
    QWidget *form = asForm(AOwner);
    if (!form)
        throw std::runtime_error(ownerError("TSDIChildMaximizeHelper").toStdString());
    setParent(form);
    form->installEventFilter(this);
}

bool TSDIChildMaximizeHelper::eventFilter(QObject *watched, QEvent *event)
{
    // The window system places a maximised window in steps (resize, move, state
    // change): the check runs once they are done.
    if (watched == parent()
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move
            || event->type() == QEvent::WindowStateChange)
        && !pending_) {
        // One flag folds a burst of events into a single check. With this object as the timer's
        // context, the call is dropped if the helper is deleted first.
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            CheckBounds();
        });
    }
    return QObject::eventFilter(watched, event);
}

void TSDIChildMaximizeHelper::CheckBounds()
{
    auto *form = qobject_cast<QWidget *>(parent());
    QWidget *main = kw::widgets::mainForm();
    if (!form || !main || main == form || !form->isMaximized() || mainMdiArea())
        return;
    QScreen *fs = kw::widgets::screenOfWidget(form), *ms = kw::widgets::screenOfWidget(main);
    // With several screens, a window on another screen than the main one is not covered by the
    // bar.
    if (QGuiApplication::screens().size() != 1 && fs != ms)
        return;
    const QRect screen = ms ? ms->geometry() : QRect();
    const QRect work = ms ? ms->availableGeometry() : QRect();
    const int bottom = main->y() + main->height();
    // A main window counts as a bar if it ends within the top quarter of the screen: on a height
    // of 1080 that is down to 270. One that ends at 600 is an ordinary window, and maximised
    // windows may cover it.
    if (bottom > screen.height() / 4)
        return;
    const QRect g = form->geometry();
    if (g.y() < bottom || g.y() + g.height() > work.height() - bottom)
        form->setGeometry(g.x(), bottom, g.width(), work.height() - bottom);
}
