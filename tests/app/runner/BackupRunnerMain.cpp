// A workstation that backs up or restores, for the kill tests of backup and
// restore (KW_STOP_AT holds it at a named step). Arguments:
//   <settings program file> <database> backup <folders> <zip 0|1> <temporary folder>
//   <settings program file> <database> restore <copy> <temporary folder>
// The embedded engine, user SYSDBA. Prints the log (restore) or the result
// (backup); exits 0 on success, 1 on a failure.
#include "app/UserProgramUnit.h"
#include "app/reservUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    SetProgramFileNameForSettings(args[1]);
    TFBUserProgram &u = FBUserProgram();
    u.ResetLogin();
    u.Logged = true;
    u.UserName = QStringLiteral("SYSDBA");
    u.ServerName.clear();
    u.Port.clear();
    u.DatabaseName = args[2];
    int code = 2;
    if (args[3] == QLatin1String("backup") && args.size() == 7) {
        const QString result = BackupDatabase(args[4], args[5] == QLatin1String("1"), args[6]);
        std::printf("%s\n", result.toUtf8().constData());
        code = result.isEmpty() ? 0 : 1;
    } else if (args[3] == QLatin1String("restore") && args.size() == 6) {
        TRezervForm form;
        form.EditTempDir->setText(args[5]);
        form.RestoreFile(args[4]);
        const QString log = form.Memo->toPlainText();
        std::printf("%s\n", log.toUtf8().constData());
        code = log.contains(QStringLiteral("Ошибка")) ? 1 : 0;
    }
    std::fflush(stdout);
    FreeAppIniFile();
    return code;
}
