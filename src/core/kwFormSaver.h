#pragma once
// Windows reopen where the user left them: a TkwFormSaver on a window restores
// its position, size and state when it is first shown and saves them when it
// is closed or destroyed. All placements live in "<program>.Forms.ini" in the
// settings folder.

#include <QObject>
#include <QRect>
#include <QString>

class QWidget;
class TMemIniFile;

// How a window is positioned when it has no placement of its own.
enum TPosition {
    poDesigned = 0,
    poDefault = 1,
    poDefaultPosOnly = 2,
    poDefaultSizeOnly = 3,
    poScreenCenter = 4,
    poDesktopCenter = 5,
    poMainFormCenter = 6,
    poOwnerFormCenter = 7
};

class TkwFormSaver : public QObject
{
    Q_OBJECT
public:
    // Throws std::runtime_error when AOwner is not a window.
    explicit TkwFormSaver(QObject *AOwner);
    ~TkwFormSaver() override;

    bool CheckMDI = false;
    bool Enabled = true;
    bool RestorePosOnly = false;
    bool RestoreWindowState = true;
    bool DefaultCenter = true;
    bool DefaultSize = false;
    QString AdvName;
    // The window's position mode (the designed position unless set).
    TPosition FormPosition = poDesigned;

    int FirstLeft() const { return FFirstLeft; }
    int FirstTop() const { return FFirstTop; }
    int FirstWidth() const { return FFirstWidth; }
    int FirstHeight() const { return FFirstHeight; }
    bool IsRestored() const { return FIsRestored; }

    QWidget *Form() const;
    QString GetSectionName() const;
    // Called once the properties are set (as after loading a window's design):
    // with CheckMDI, makes the window an MDI child when the main window is an
    // MDI frame and the window is neither the main window nor a child yet.
    void Loaded();
    void Restore();
    void Save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void saveOnce();
    int FFirstLeft = 0, FFirstTop = 0, FFirstWidth = 0, FFirstHeight = 0;
    bool FIsRestored = false;
    bool closing_ = false;
};

// Keeps a maximised window below a main window that is a bar at the top of
// the screen.
class TSDIChildMaximizeHelper : public QObject
{
    Q_OBJECT
public:
    explicit TSDIChildMaximizeHelper(QObject *AOwner);
    // Moves a maximised window below the main bar when it covers it.
    void CheckBounds();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool pending_ = false;
};

void SaveFormPosition(QWidget *Form, const QString &AdvName = QString());
void RestoreFormPosition(QWidget *Form, bool RestorePosOnly = false, bool RestoreWindowState = true,
                         const QString &AdvName = QString(), bool DefaultCenter = true, bool DefaultSize = false);

// Restores the window's placement while it is still a window of its own and leaves a saver
// on it that saves the placement when it closes; then the window becomes an MDI child when
// the main window is an MDI frame. Returns the saver.
TkwFormSaver *RestorePositionThenAdjustMDI(QWidget *Form);

namespace kw::detail {
// The shared placements INI (opened, and the old "Forms" folder merged, on
// first use).
TMemIniFile &formPlacements();
QString formPlacementsFileName();
// Forgets the shared INI so the next use opens the file again (tests).
void resetFormPlacements();
// The free area windows are centred in by default.
QRect formFreeArea();
// Whether a point lies on one of the screens.
bool pointOnScreen(const QPoint &p);
}  // namespace kw::detail
