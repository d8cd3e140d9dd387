#pragma once

// TInstantSupportForm: fetches the client of a remote-administration tool so
// that support staff can help the user. The client is kept in the settings
// folder and compared with the file on the tool's site (HEAD: size and date).
// The clients are Windows programs: they are downloaded (over https only,
// saved with mode 0600) but never started here. The chosen tool is kept in
// "InstantSupport.ini" of the settings folder ([common] EditVar), written
// only when the start or the download button was used.

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

struct SupRec
{
    QString Name;
    QString ExeName;
    QString URL;
    QString UserAgent;  // empty: the HTTP client's own
};

namespace kw::net {

// The tools in list order; tests replace them (an empty list restores the
// program's own).
QList<SupRec> SupportTools();
void SetSupportTools(const QList<SupRec> &Tools);

// The address as the download sends it: the text in Windows-1251 with letters,
// digits and $-_@.&+!*"'(),;/#?: kept, a blank as "+" and every other byte
// as "%XX" (upper case).
QByteArray EncodeSupportURL(const QString &URL);

}  // namespace kw::net

class TInstantSupportForm : public QDialog
{
public:
    explicit TInstantSupportForm(QWidget *parent = nullptr);
    ~TInstantSupportForm() override;

    // The chosen tool's client in the settings folder; empty when nothing is
    // chosen or the tool has no file name.
    QString LocalFileName() const;
    // The chosen tool's address with its host in IDNA form; empty when nothing is chosen.
    QString URLFileName() const;

    void LocalCheck();
    void SiteCheck();
    // "Обновить программу": false when nothing was saved.
    bool UpdateProgram();
    // "Запустить программу".
    void StartProgram();

    static QString SettingsFileName();

    QComboBox *EditVar = nullptr;
    QLabel *LabelComment1 = nullptr;
    QLabel *LabelComment2 = nullptr;
    QPushButton *ButtonStart = nullptr;
    QPushButton *ButtonUpdate = nullptr;
    QPushButton *ButtonCheckLink = nullptr;
    QPushButton *ButtonExtBrowser = nullptr;
    QPushButton *ButtonIntBrowser = nullptr;
    QPushButton *ButtonExit = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    const SupRec *Chosen() const;
    void RunChecks();
    void ExtBrowserClick();
    void IntBrowserClick();

    QList<SupRec> FTools;
    bool FSaveChoice = false;
};

// "Техподдержка - удаленный доступ": a new window owned by the application, shown.
TInstantSupportForm *ShowInstantSupportForm();

// Start-up: the main window's commands "ActionCheckOpenSSL" and "ActionInstantSupport".
void InstallSupportWindows();
