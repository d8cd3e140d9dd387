/*
 * Ties files on disk to a list, so destroying it removes them.
 */
#include "mail/TempFilesStringList.h"

#include <QFile>

TTempFilesStringList::~TTempFilesStringList()
{
    Clear();
}

void TTempFilesStringList::Clear()
{
    for (const QString &name : std::as_const(files_))
        QFile::remove(name);
    files_.clear();
}
