#pragma once

// The outgoing-mail settings window: edits the section "internet" of an INI object
// in four groups (server, sender address, user, connection); the caller chooses
// which groups are shown. The program settings window opens it on the program
// settings with the connection group only (the frame command "EditMailParams").
//
// The keys are read and written exactly as other programs on the same files spell
// them. A write that fails shows a warning and the window again, with what the user
// typed, so that the user can retry or cancel.

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;
class TCustomIniFile;

// Groups of the window, as flags of one byte.
enum TMailParamsGroup : std::uint8_t {
    mpgServer = 1,
    mpgAddress = 2,
    mpgUser = 4,
    mpgConnection = 8,
};
using TMailParamsGroups = std::uint8_t;

class TCheckMailParamsForm : public QDialog
{
public:
    explicit TCheckMailParamsForm(QWidget *parent = nullptr);

    QWidget *PanelServer = nullptr;
    QLineEdit *EditSMTPServer = nullptr;
    QSpinBox *EditSMTPPort = nullptr;
    QComboBox *EditSMTPConnectionType = nullptr;

    QWidget *PanelAddress = nullptr;
    QLineEdit *EditMyMailAddress = nullptr;
    QLineEdit *EditMyMailAddressName = nullptr;

    QWidget *PanelUser = nullptr;
    QLineEdit *EditUserName = nullptr;
    QLineEdit *EditPassword = nullptr;

    QWidget *PanelConnect = nullptr;
    QRadioButton *CheckSMTPCONNECTLOCAL = nullptr;
    QRadioButton *CHECKSMTPCONNECTRAS = nullptr;
    QListWidget *EditSMTPCONNECTNAME = nullptr;

    QWidget *PanelBtns = nullptr;
    QPushButton *ButtonOK = nullptr;
    QPushButton *ButtonCancel = nullptr;

    // Fills the controls of the groups from the INI and hides the other panels.
    void ReadFrom(TCustomIniFile &Ini, TMailParamsGroups Groups);
    // Writes the groups in the order server, address, connection, user; raises what
    // the INI raises.
    void WriteTo(TCustomIniFile &Ini, TMailParamsGroups Groups) const;
};

// Shows the window for these groups of the INI's section "internet" until the user
// cancels or the settings are written. Returns true when they were written.
bool EditMailParams(TCustomIniFile *Ini, TMailParamsGroups Groups);

// Start-up: the frame command "EditMailParams" (the connection group of the program
// settings).
void InstallMailParams();
