#pragma once

// TTableSnapshot: the rows of a table file that belongs to another program, read once into
// memory and never written. Opening reads the file for reading only: no lock is taken, no
// lock, journal or index file is written beside it, and nothing a killed writer left behind
// is put right (that is the other program's business). A file caught in the middle of a
// change may not read; opening then tries once more before it reports the reader's reason.
// The rows stay as read: indexes, FindKey, ranges and filters work on them in memory.

#include "platform/dataset/IndexedDataSet.h"

#include <QString>

class TTableSnapshot : public TIndexedDataSet
{
public:
    TTableSnapshot();
    ~TTableSnapshot() override;

    // The folder of the table and its name: a file name with or without extension, letter
    // case ignored; a bare name is looked for as ".DB", then ".DBF".
    QString Folder;
    QString TableName;

    // The file that was read (empty before opening).
    QString FileName() const { return path_; }
    bool CanModify() const override { return false; }

protected:
    void doOpen() override;
    QString readOnlyMessage() const override;

private:
    QString path_;
};
