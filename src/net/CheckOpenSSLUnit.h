#pragma once

// TCheckOpenSSLForm: tells whether TLS through OpenSSL works on this
// workstation. The TLS libraries are the system's (libssl3, loaded with
// libcurl): the check asks libcurl for its TLS back end and OpenSSL for its
// version. They are installed by the system's packages, so the window
// downloads nothing; its browser buttons open the support site's page about
// OpenSSL.

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kw::net {

struct TOpenSSLState
{
    bool Loaded = false;
    QString TlsBackEnd;  // libcurl's TLS back end ("OpenSSL/3.0.x")
    QString Version;     // OpenSSL's own answer ("OpenSSL 3.0.x 1 Nov 2022")
};

// The state of this process; throws kw::Exception when the libraries answer
// something unusable.
TOpenSSLState ProbeOpenSSL();

// Tests replace the probe (an empty function restores the real one).
void SetOpenSSLProbe(std::function<TOpenSSLState()> Probe);

// The support site's page about OpenSSL.
QString OpenSSLPageAddress();

}  // namespace kw::net

class TCheckOpenSSLForm : public QDialog
{
public:
    explicit TCheckOpenSSLForm(QWidget *parent = nullptr);

    // Runs the check and shows the result in LabelStatus.
    void CheckSSL();

    QLabel *LabelStatus = nullptr;
    QLabel *LabelVersion = nullptr;
    QLabel *LabelSite = nullptr;
    QPushButton *ButtonCheck = nullptr;
    QPushButton *ButtonDownload = nullptr;
    QPushButton *ButtonIntBrowser = nullptr;
    QPushButton *ButtonExtBrowser = nullptr;
    QPushButton *ButtonClose = nullptr;
    QCheckBox *CheckAltLib = nullptr;
    QCheckBox *CheckMsvcr = nullptr;

private:
    void DownloadClick();
    void ExtBrowserClick();
    void IntBrowserClick();
};

// The window of the main window's command: the open one is brought forward,
// otherwise a new one is shown.
TCheckOpenSSLForm *ShowCheckOpenSSLForm();
