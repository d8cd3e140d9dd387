// A second writer of one INI file, as a second copy of the program or a script
// would be: writes the keys "<prefix>0" .. "<prefix><count-1>" of the section
// "shared", one write at a time.
//   ini_writer FILE PREFIX COUNT
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4)
        return 2;
    try {
        TIniFile ini(args[1]);
        const int count = args[3].toInt();
        for (int i = 0; i < count; ++i)
            ini.WriteString(QStringLiteral("shared"), args[2] + QString::number(i), QString::number(i));
    } catch (const kw::Exception &e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
