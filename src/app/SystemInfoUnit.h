#pragma once

// "О системе...": a read-only window with what the workstation runs on: the
// operating system and the machine (QSysInfo), the processor
// (/proc/cpuinfo), the memory (/proc/meminfo), the Qt and Firebird versions
// and the database the program is connected to.

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

class TSystemInfoForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSystemInfoForm(QWidget *parent = nullptr);

    QPlainTextEdit *Memo = nullptr;
    QPushButton *BtnCopy = nullptr;
    QPushButton *BtnClose = nullptr;

    // Reads everything again into the text.
    void Refresh();
};

// The report the window shows; the /proc folder can be another one (tests).
QString SystemInfoText(const QString &ProcFolder = QStringLiteral("/proc"));
