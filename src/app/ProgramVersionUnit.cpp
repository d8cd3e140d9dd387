#include "app/ProgramVersionUnit.h"

#include "core/SettingsFolderUnit.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

#include <QFileInfo>

#ifndef KW_PROGRAM_VERSION
#define KW_PROGRAM_VERSION ""
#endif

QString ProgramVersion()
{
    return QStringLiteral(KW_PROGRAM_VERSION);
}

QString ProgramFileDate()
{
    const QFileInfo f(ProgramFileName());
    if (!f.exists())
        return QString();
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    return kw::formatDateTime(fs.shortDateFormat, TDateTime::fromQDateTime(f.lastModified()), fs);
}
