/*
 * Reports changes in folder trees, each by one of two means: inotify watches on every folder of a
 * local tree, or periodic comparison of listings for network and forced items. startItem() chooses
 * the means and sets it up, and stopItem() releases it; both run as SetActive() switches the
 * watcher. Events reach readEvents() and timer ticks reach poll(), and either one emits changed()
 * with the item's index, without saying what changed. Both need a running Qt event loop in the
 * watcher's thread.
 */
#include "platform/os/FolderWatcher.h"

#include "platform/rtl/Exception.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// IN_CLOSE_WRITE reports a file once its writer is done, and IN_ONLYDIR makes adding a watch fail
// if the path is not a folder.
constexpr quint32 kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File-system magic numbers of the network file systems that are polled.
constexpr long kNfsMagic = 0x6969;
constexpr long kSmbMagic = 0x517B;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The tree's listing as one text: relative path, size and modification time
// of every entry, sorted.
QByteArray treeSnapshot(const QString &root)
{
    QStringList lines;
    // Links to folders are listed but not entered. A folder that is missing gives an empty
    // listing, so the loss of a tree that had entries shows as a difference.
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // The path includes the root, as in "/data/a.txt?120:1700000000000" for a file of 120
        // bytes.
        lines << fi.filePath() + u'?' + QString::number(fi.size()) + u':' +
                     QString::number(fi.lastModified().toMSecsSinceEpoch());
    }
    // The order in which a folder lists its entries is not fixed; unsorted, an unchanged tree
    // could look changed.
    lines.sort();
    return lines.join(u'\n').toUtf8();
}

}  // namespace

// The items are held by pointer, so an Item keeps its address while the list grows. The signal
// handlers made in startItem() capture that address.
struct TFolderWatcher::Item
{
    QString folder;
    bool forcePolling = false;
    bool polled = false;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    // An inotify event carries only a descriptor and a bare name; this map supplies the folder
    // needed to build the full path.
    std::map<int, QString> watches;  // watch descriptor -> folder
    std::unique_ptr<QTimer> pollTimer;
    QByteArray snapshot;
    int index = 0;
};

TFolderWatcher::TFolderWatcher(QObject *parent) : QObject(parent) {}

TFolderWatcher::~TFolderWatcher()
{
    // An Item does not close its inotify descriptor itself, so each one is stopped before it is
    // destroyed.
    for (auto &item : items_)
        stopItem(*item);
}

bool TFolderWatcher::IsNetworkFolder(const QString &Folder)
{
    struct statfs st {};
    // A folder that cannot be queried counts as local.
    if (::statfs(QFile::encodeName(Folder).constData(), &st) != 0)
        return false;
    const long type = long(st.f_type);
    // The last two constants have the top bit of 32 set. Where f_type is a signed 32-bit field
    // they would widen to negative numbers, so the value is also compared after a pass through
    // quint32.
    return type == kNfsMagic || type == kSmbMagic || type == kCifsMagic || type == kSmb2Magic ||
           long(quint32(st.f_type)) == kCifsMagic || long(quint32(st.f_type)) == kSmb2Magic;
}

int TFolderWatcher::AddItem(const QString &Folder, bool ForcePolling)
{
    auto item = std::make_unique<Item>();
    item->folder = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    item->forcePolling = ForcePolling;
    // The index is the position in the list. Only Clear() removes items, so an index stays valid
    // until then, and numbering starts again from 0 afterwards.
    item->index = int(items_.size());
    // Checked before the item joins the list, so a missing folder leaves the list as it was.
    if (!QFileInfo(item->folder).isDir())
        throw kw::Exception(QStringLiteral("Каталог \"%1\" не найден").arg(Folder));
    items_.push_back(std::move(item));
    if (active_)
        startItem(*items_.back());
    return items_.back()->index;
}

int TFolderWatcher::ItemCount() const { return int(items_.size()); }

QString TFolderWatcher::ItemFolder(int Index) const
{
    return Index >= 0 && Index < int(items_.size()) ? items_[size_t(Index)]->folder : QString();
}

bool TFolderWatcher::ItemPolled(int Index) const
{
    // Worked out afresh rather than read from the item's polled flag, which stopItem() clears; the
    // answer is thus the same while the watcher is inactive.
    return Index >= 0 && Index < int(items_.size()) &&
           (items_[size_t(Index)]->forcePolling || IsNetworkFolder(items_[size_t(Index)]->folder));
}

void TFolderWatcher::Clear()
{
    for (auto &item : items_)
        stopItem(*item);
    // The active state is kept, so an item added later starts at once if the watcher was active.
    items_.clear();
}

void TFolderWatcher::SetActive(bool Value)
{
    if (Value == active_)
        return;
    // Stays set even if some items fail to start. Calling with true again then returns early;
    // trying those items again takes a switch to false first.
    active_ = Value;
    // Every item is tried; the first failure is raised after the others started.
    QString failure;
    for (auto &item : items_) {
        if (!Value) {
            stopItem(*item);
            continue;
        }
        try {
            startItem(*item);
        } catch (const kw::Exception &e) {
            if (failure.isEmpty())
                failure = e.message();
        }
    }
    if (!failure.isEmpty())
        throw kw::Exception(failure);
}

void TFolderWatcher::SetPollInterval(int Ms)
{
    // Intervals below 100 ms are raised to it: 20 becomes 100. Running timers take the new
    // interval at once, and later ones read it in startItem().
    pollMs_ = qMax(100, Ms);
    for (auto &item : items_)
        if (item->pollTimer)
            item->pollTimer->setInterval(pollMs_);
}

void TFolderWatcher::startItem(Item &item)
{
    // Makes a restart possible without leaking the earlier descriptor or timer.
    stopItem(item);
    if (!QFileInfo(item.folder).isDir())
        throw kw::Exception(QStringLiteral("Каталог \"%1\" не найден").arg(item.folder));
    item.polled = item.forcePolling || IsNetworkFolder(item.folder);
    if (item.polled) {
        // The first listing is the baseline, taken before the timer starts, so only changes made
        // after it are reported.
        item.snapshot = treeSnapshot(item.folder);
        item.pollTimer = std::make_unique<QTimer>();
        item.pollTimer->setInterval(pollMs_);
        Item *p = &item;
        connect(item.pollTimer.get(), &QTimer::timeout, this, [this, p] { poll(*p); });
        item.pollTimer->start();
        return;
    }
    // Non-blocking mode is essential: readEvents() reads until nothing is left and would otherwise
    // hang the event loop on its last read.
    item.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (item.fd < 0)
        throw kw::Exception(QStringLiteral("Не удалось начать наблюдение за каталогом \"%1\": %2")
                                .arg(item.folder, errnoText(errno)));
    // The root must be watched; a sub-folder that vanishes meanwhile is skipped.
    auto addWatch = [&item](const QString &dir, bool required) {
        const int wd = ::inotify_add_watch(item.fd, QFile::encodeName(dir).constData(), kDirMask);
        if (wd < 0) {
            if (required)
                throw kw::Exception(QStringLiteral("Не удалось начать наблюдение за каталогом \"%1\": %2")
                                        .arg(dir, errnoText(errno)));
            return;
        }
        item.watches[wd] = dir;
    };
    try {
        // inotify does not watch below a folder, so every sub-folder gets its own watch. The root
        // comes first: a folder created directly in it during the listing below is then queued as
        // an event for readEvents(). A folder found both ways gets the same descriptor again, so
        // the map holds it once.
        addWatch(item.folder, true);
        QDirIterator it(item.folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            addWatch(it.next(), false);
    } catch (...) {
        // Closes the descriptor and forgets the watches added so far, leaving the item as if never
        // started.
        stopItem(item);
        throw;
    }
    item.notifier = std::make_unique<QSocketNotifier>(item.fd, QSocketNotifier::Read);
    Item *p = &item;
    connect(item.notifier.get(), &QSocketNotifier::activated, this, [this, p] { readEvents(*p); });
}

void TFolderWatcher::stopItem(Item &item)
{
    // The notifier goes before the descriptor is closed, as it must not listen on a closed number
    // that the system may hand out again. An item that never started passes through here unharmed,
    // its fd being -1.
    item.notifier.reset();
    item.pollTimer.reset();
    if (item.fd >= 0)
        ::close(item.fd);  // drops every watch of the descriptor
    item.fd = -1;
    item.watches.clear();
    item.polled = false;
}

void TFolderWatcher::readEvents(Item &item)
{
    bool touched = false;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(item.fd, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EAGAIN: the batch is complete
        // A read returns whole events, so the walk ends exactly at n.
        for (char *ptr = buffer; ptr < buffer + n;) {
            const auto *ev = reinterpret_cast<const struct inotify_event *>(ptr);
            // Moved on before any of the continue statements below. len counts the name with its
            // padding: with a len of 16 the next event begins 32 bytes further on, as the fixed
            // part takes 16.
            ptr += sizeof(struct inotify_event) + ev->len;
            // The kernel's queue was full and events were lost. Such an event belongs to no watch
            // (wd is -1), so it must be handled before the lookup; what changed is unknown, so a
            // change is reported.
            if (ev->mask & IN_Q_OVERFLOW) {
                touched = true;
                continue;
            }
            const auto w = item.watches.find(ev->wd);
            // The kernel has already dropped this watch, for instance because its folder was
            // deleted. The entry goes too, and this notice alone is not a change.
            if (ev->mask & IN_IGNORED) {
                if (w != item.watches.end())
                    item.watches.erase(w);
                continue;
            }
            if (w == item.watches.end())
                continue;
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                touched = true;
                continue;
            }
            // A file reports itself when its writer closes it (or when it is
            // moved in); its creation alone is not yet a change.
            if ((ev->mask & IN_CREATE) && !(ev->mask & IN_ISDIR))
                continue;
            touched = true;
            // With "a/b" created in one go, b may exist before a is watched and so send no event
            // of its own; listing the new folder finds it. A folder moved in brings its contents
            // the same way.
            if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len > 0) {
                // A new sub-folder: watch it and whatever it already holds.
                const QString dir = w->second + u'/' + QFile::decodeName(ev->name);
                QStringList dirs{dir};
                QDirIterator it(dir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                                QDirIterator::Subdirectories);
                while (it.hasNext())
                    dirs << it.next();
                for (const QString &d : dirs) {
                    // A failure is ignored, since the folder may be gone again by now.
                    const int wd = ::inotify_add_watch(item.fd, QFile::encodeName(d).constData(), kDirMask);
                    if (wd >= 0)
                        item.watches[wd] = d;
                }
            }
        }
    }
    // However many events were read, one signal is sent, after the watches have been brought up to
    // date.
    if (touched)
        Q_EMIT changed(item.index);
}

void TFolderWatcher::poll(Item &item)
{
    QByteArray now = treeSnapshot(item.folder);
    if (now == item.snapshot)
        return;
    // Stored before the signal, so the next tick compares with this state and does not report the
    // same difference again.
    item.snapshot = std::move(now);
    Q_EMIT changed(item.index);
}
