#pragma once

// Watches folders together with all their sub-folders for files that appear,
// disappear, are renamed or finish being written, and reports one change per
// watched item for each batch of such events.
//
// Local folders are watched through inotify: every folder of the tree gets a
// watch, and sub-folders created later are added as they appear. The events
// are read on the thread that owns the watcher (through a socket notifier),
// so the change signal arrives there. Folders on network file systems (NFS,
// CIFS/SMB) are polled instead, because inotify does not see what other
// machines write there: every poll interval the tree's listing (names, sizes,
// modification times) is compared with the previous one.

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class TFolderWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TFolderWatcher(QObject *parent = nullptr);
    ~TFolderWatcher() override;

    // Adds an item for a folder (it must exist) and returns its index (0, 1,
    // ...). ForcePolling polls it even on a local file system. An active
    // watcher starts watching the item at once; a folder that cannot be
    // watched raises kw::Exception.
    int AddItem(const QString &Folder, bool ForcePolling = false);
    int ItemCount() const;
    QString ItemFolder(int Index) const;
    // Whether the item is polled rather than watched by events.
    bool ItemPolled(int Index) const;
    // Stops watching and forgets every item.
    void Clear();

    // Starts or stops watching every item. Starting raises kw::Exception when
    // a folder cannot be watched, after starting every other item.
    void SetActive(bool Value);
    bool Active() const { return active_; }

    // Interval of the polled items (milliseconds, at least 100; 5000 at first).
    void SetPollInterval(int Ms);
    int PollInterval() const { return pollMs_; }

    // Whether a folder lies on a network file system (polled by default).
    static bool IsNetworkFolder(const QString &Folder);

Q_SIGNALS:
    // One batch of events touched the item's tree.
    void changed(int Index);

private:
    struct Item;
    void startItem(Item &item);
    void stopItem(Item &item);
    void readEvents(Item &item);
    void poll(Item &item);

    std::vector<std::unique_ptr<Item>> items_;
    bool active_ = false;
    int pollMs_ = 5000;
};
