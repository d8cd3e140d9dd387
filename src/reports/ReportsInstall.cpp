// Start-up registrations of the reports library.

#include "reports/ReportsInstall.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/printing/QRControls.h"
#include "platform/rtl/Exception.h"
#include "reports/Codage_CB_implUnit.h"
#include "reports/NewFuncUnit.h"
#include "reports/PreviewUnit.h"
#include "reports/QRShapeAH.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoManagerBanded.h"
#include "reports/RepoManagerRun.h"
#include "reports/RepoManagerScript.h"
#include "reports/kwQRCodeUnit.h"

#include <mutex>

void InstallReports()
{
    // The flag is shared by all callers. If a registration throws, std::call_once leaves it unset
    // and passes the exception on, so the next call runs the whole list again from its first
    // registration.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterNewFunctions();
        RegisterBarcodeTextFunction();
        RegisterQRClass<TREBarcode>();
        RegisterQRClass<TQRShapeAH>();
        InstallLayoutTextClasses();
        InstallQRCodeScripts();
        InstallPreviewWindow();
        InstallRepoManager();
        InstallRepoManagerScripts();
        // "Просмотр готовых печатных форм": a prepared report file chosen by the user.
        RegisterFrameCommand(QStringLiteral("ActionFRPreview"), [] {
            // A failure while the preview window opens ends here as an error window showing the
            // exception's text, read as UTF-8, so no std::exception leaves the command handler.
            try {
                ShowPreviewForm(QString());
            } catch (const std::exception &e) {
                kwMessageError(QString::fromUtf8(e.what()));
            }
        });
    });
}
