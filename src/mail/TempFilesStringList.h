#pragma once

// A list of file names whose files are deleted when the list is cleared or freed
// (the images a message view writes out while it shows a message).

#include <QStringList>

class TTempFilesStringList
{
public:
    TTempFilesStringList() = default;
    ~TTempFilesStringList();
    TTempFilesStringList(const TTempFilesStringList &) = delete;
    TTempFilesStringList &operator=(const TTempFilesStringList &) = delete;

    void Add(const QString &FileName) { files_ << FileName; }
    int Count() const { return int(files_.size()); }
    const QStringList &Strings() const { return files_; }
    // Deletes every listed file in order, ignoring failures, and empties the list.
    void Clear();

private:
    QStringList files_;
};
