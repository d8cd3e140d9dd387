/*
 * Creates, changes and unpacks archives: zip through libzip, and tar, gzip, bzip2 and cab (reading
 * only) through libarchive. The public functions gather their input and hand it to a writer or
 * reader, used directly or chosen by openWriter and openReader from the forced type, the content
 * or the name. A writer only collects entries until commit() does the work; a reader lists and
 * checks the entries while it is constructed, so an archive it refuses is refused before extract()
 * can be called. Progress and stop requests go through TZipWaitFormHelper, whose Stopped flag
 * stays set once a stop was asked for. BlockDeflater spreads the deflation of one entry over
 * several threads.
 */
#include "core/kwZIPUnit.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <archive.h>
#include <archive_entry.h>

#include "platform/os/PrivateFiles.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <functional>
#include <cstdlib>
#include <cstring>

using namespace kw::detail;

namespace {

// One text for a stop by the user, whether libzip reports the cancellation or the code here
// notices it between two chunks, so both ways out give the same message.
const QString kAborted = QStringLiteral("Операция прервана пользователем");

// sysErr is an errno value and enters the text only for opening, reading and writing failures; for
// the other codes the caller may pass 0.
QString zipErrorText(int code, int sysErr)
{
    switch (code) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("файл не является ZIP-архивом или повреждён");
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
        return QStringLiteral("архив повреждён или обрезан");
    case ZIP_ER_CRC:
        return QStringLiteral("ошибка контрольной суммы, архив повреждён");
    case ZIP_ER_NOENT:
        return QStringLiteral("файл не найден");
    case ZIP_ER_OPEN:
        return QStringLiteral("файл не удаётся открыть (%1)").arg(QString::fromLocal8Bit(std::strerror(sysErr)));
    case ZIP_ER_READ:
        return QStringLiteral("ошибка чтения (%1)").arg(QString::fromLocal8Bit(std::strerror(sysErr)));
    case ZIP_ER_WRITE:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
        return QStringLiteral("ошибка записи (%1)").arg(QString::fromLocal8Bit(std::strerror(sysErr)));
    case ZIP_ER_MEMORY:
        return QStringLiteral("недостаточно памяти");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("метод сжатия не поддерживается");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("архив зашифрован");
    case ZIP_ER_CANCELLED:
        return kAborted;
    case ZIP_ER_EXISTS:
        return QStringLiteral("файл уже существует");
    default: {
        // A code without a text of its own gets libzip's. The string belongs to the zip_error_t,
        // so it is copied into a QString before zip_error_fini releases it.
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        return QStringLiteral("ошибка архива: %1").arg(text);
    }
    }
}

// How errors name an archive: its file, also when it is read through a stream over a
// file; only an archive held in memory has no name.
QString archiveLabel(const QString &zipName, QIODevice *stream = nullptr)
{
    // The given name wins, then the file behind the stream. A QFileDevice without a name falls
    // through to the text for memory.
    if (!zipName.isEmpty())
        return zipName;
    if (const auto *file = qobject_cast<QFileDevice *>(stream); file && !file->fileName().isEmpty())
        return file->fileName();
    return QStringLiteral("(поток в памяти)");
}

[[noreturn]] void raiseZip(const QString &label, int code, int sysErr)
{
    // A cancellation is reported as the bare text without the archive's label, because nothing is
    // wrong with the archive.
    if (code == ZIP_ER_CANCELLED)
        throw EArchiveError(kAborted);
    throw EArchiveError(QStringLiteral("Ошибка архива %1: %2").arg(label, zipErrorText(code, sysErr)));
}

[[noreturn]] void raiseZip(const QString &label, zip_error_t *err)
{
    // Both codes are taken from err at once, so err may belong to an open archive; the caller must
    // not have discarded that archive yet.
    raiseZip(label, zip_error_code_zip(err), zip_error_code_system(err));
}

// The whole content of a stream, from its start; the position is kept.
QByteArray streamBytes(QIODevice *stream)
{
    // A QBuffer gives its bytes directly, open or not, and its position is not touched.
    if (auto *buffer = qobject_cast<QBuffer *>(stream))
        return buffer->data();
    // A device that was closed is opened here and stays open after the call.
    if (!stream->isOpen() && !stream->open(QIODevice::ReadOnly))
        throw EArchiveError(QStringLiteral("Поток архива не удаётся открыть для чтения"));
    // The position is put back so that a caller who was in the middle of the stream can go on from
    // there; the read itself covers the stream from offset 0 to its end.
    const qint64 pos = stream->pos();
    stream->seek(0);
    QByteArray all = stream->readAll();
    stream->seek(pos);
    return all;
}

// The first bytes of a stream; the position is kept.
QByteArray streamHead(QIODevice *stream)
{
    // 512 bytes are enough for ArchiveTypeFromContent, whose furthest mark ends at byte 262. An
    // empty result tells the callers that the stream holds no archive yet.
    if (auto *buffer = qobject_cast<QBuffer *>(stream))
        return buffer->data().left(512);
    if (!stream->isOpen() && !stream->open(QIODevice::ReadOnly))
        throw EArchiveError(QStringLiteral("Поток архива не удаётся открыть для чтения"));
    const qint64 pos = stream->pos();
    stream->seek(0);
    QByteArray head = stream->read(512);
    stream->seek(pos);
    return head;
}

// Replaces the whole content of a stream; the position ends at 0.
void setStreamBytes(QIODevice *stream, const QByteArray &bytes)
{
    // QBuffer::setData does nothing on an open buffer, so an open one is closed first and reopened
    // in the mode it had. A buffer that came closed is left open for reading and writing.
    if (auto *buffer = qobject_cast<QBuffer *>(stream)) {
        const bool wasOpen = buffer->isOpen();
        const auto mode = buffer->openMode();
        if (wasOpen)
            buffer->close();
        buffer->setData(bytes);
        if (wasOpen)
            buffer->open(mode);
        else
            buffer->open(QIODevice::ReadWrite);
        buffer->seek(0);
        return;
    }
    if (!stream->isOpen() && !stream->open(QIODevice::ReadWrite))
        throw EArchiveError(QStringLiteral("Поток архива не удаётся открыть для записи"));
    stream->seek(0);
    if (stream->write(bytes) != bytes.size())
        throw EArchiveError(QStringLiteral("Ошибка записи архива в поток"));
    // Cuts off what is left of longer old content: when 600 bytes replace 1000, the last 400 old
    // bytes would otherwise follow the new archive.
    if (auto *file = qobject_cast<QFileDevice *>(stream))
        file->resize(bytes.size());
    stream->seek(0);
}

bool hasMaskChars(const QString &s)
{
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

QString normalisedPath(const QString &p)
{
    // Only the separators change: "a\b" becomes "a/b". Dots, doubled slashes and relative parts
    // stay as they are.
    QString s = p;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

// Stored name of a file: relative to base when inside it, else its path made safe.
QString storedNameFor(const QString &filePath, const QString &baseDir)
{
    // Both paths are made absolute and cleaned, and the slash is added before comparing, so that a
    // folder whose name merely begins like the base does not count as inside it. With base /data,
    // /data/a/b.txt gives "a/b.txt" (cut at 5 + 1), while /database/x goes through
    // archiveStoredName with its whole path.
    const QString abs = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    if (!baseDir.isEmpty()) {
        const QString base = QDir::cleanPath(QFileInfo(baseDir).absoluteFilePath());
        if (abs.startsWith(base + QLatin1Char('/')))
            return archiveStoredName(abs.mid(base.size() + 1));
    }
    return archiveStoredName(abs);
}

// Files below a folder (optionally its sub-folders) whose names match a mask, by name.
QStringList filesMatching(const QString &dir, const QString &mask, bool recurse,
                          const QString &exclusion = QString())
{
    QStringList out;
    // A folder that does not exist yields an empty list, not an error; callers that need the
    // folder check it themselves.
    if (!QFileInfo(dir).isDir())
        return out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    recurse ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    const QString root = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        // The mask is compared with the bare file name, whatever sub-folder the file lies in.
        if (!matchesArchiveMask(name, mask))
            continue;
        // An exclusion is tried on the bare name and on the path below the folder; a match of
        // either one drops the file.
        if (!exclusion.isEmpty()) {
            const QString rel = QDir::cleanPath(path).mid(root.size() + 1);
            if (matchesArchiveMaskList(name, exclusion) || matchesArchiveMaskList(rel, exclusion))
                continue;
        }
        out << QDir::cleanPath(path);
    }
    // Sorting makes the order of the entries independent of the order in which the file system
    // lists a folder.
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------------------
// Deflation of a large entry on several threads (see ZipDeflateBlockSize).

std::mutex g_faultMutex;
// Called with a block's number before the block is deflated; a text that is not empty makes the
// block fail with that reason. Workers read it while another thread may set it, so each access
// holds g_faultMutex.
std::function<QString(qint64)> g_deflateFault;

// The function runs with the mutex held, so calls from several workers follow one another, and the
// function must not call setZipDeflateFault, which would wait for the same mutex.
QString deflateFault(qint64 block)
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return g_deflateFault ? g_deflateFault(block) : QString();
}

// A deflate back reference reaches at most 32768 bytes, so more input than this before a block
// could not help to compress it.
constexpr qsizetype kDeflateWindow = 32 * 1024;

// Turns an entry into one raw deflate stream using several threads. The calling thread reads the
// input in blocks and puts each into two queues: m_waiting, from which workers take blocks as they
// get free, and m_order, which keeps the input's order. Workers may finish in any order, but
// read() gives out only the front of m_order, so the pieces join into one stream. Input, read(),
// and the members of the writing end belong to the calling thread; the queues, m_stop and
// Block::done are guarded by m_mutex.
class BlockDeflater
{
public:
    // Reads up to n bytes of the entry into data: the count, 0 at its end, -1 on failure.
    using Input = std::function<qint64(char *data, qint64 n)>;

    BlockDeflater(int level, int workers, Input input) : m_level(level), m_input(std::move(input))
    {
        // At most two blocks per worker are read ahead, so 4 workers mean up to 8 blocks in
        // m_order. This bounds the memory when the input comes faster than it can be deflated, and
        // still keeps a next block ready for each worker.
        workers = std::max(1, workers);
        m_limit = 2 * workers;
        try {
            for (int i = 0; i < workers; ++i)
                m_workers.emplace_back([this] { work(); });
        } catch (...) {
            // The destructor does not run for a constructor that throws, and destroying a
            // std::thread that was not joined ends the process. Threads already started are
            // therefore joined before the exception goes on.
            stop();
            throw;
        }
    }

    // The workers must be joined before the members go: the mutex and the conditions are declared
    // after m_workers and would be destroyed first, while threads still use them.
    ~BlockDeflater() { stop(); }

    // The workers hold this pointer, so an object can be neither copied nor moved.
    BlockDeflater(const BlockDeflater &) = delete;
    BlockDeflater &operator=(const BlockDeflater &) = delete;

    // Copies up to n bytes of the deflate stream into out, in order: the count, 0 once the
    // stream is complete, -1 on failure (failure() gives a worker's reason; a failed Input
    // keeps its own).
    qint64 read(char *out, qint64 n)
    {
        // Runs until the current block has bytes to give. A finished front block is taken first;
        // otherwise another block is read if the limit allows it; only then does the thread wait
        // for the front block. So the calling thread feeds the workers whenever it has nothing to
        // hand out.
        while (!m_failed && (!m_current || m_at == m_current->deflated.size())) {
            // m_current is kept after the last block is used up, so further calls return 0 again.
            if (m_current && m_current->last)
                return 0;
            m_current.reset();
            m_at = 0;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_order.empty() && m_order.front()->done) {
                take();
                continue;
            }
            if (!m_inputEnded && qsizetype(m_order.size()) < m_limit) {
                // readBlock() locks the mutex itself, and Input may take long on a pipe; the
                // workers must be able to finish blocks meanwhile.
                lock.unlock();
                if (!readBlock())
                    m_failed = true;
                continue;
            }
            if (m_order.empty()) {  // cannot happen: the last block read ends the stream
                m_failure = QStringLiteral("поток сжатых данных оборван");
                m_failed = true;
                break;
            }
            // Waiting for the front block is enough, since a later one could not be given out
            // before it. The condition is tested again on each wake-up because other blocks signal
            // it too.
            m_finished.wait(lock, [this] { return m_order.front()->done; });
        }
        if (m_failed)
            return -1;
        // One call gives at most the rest of one block. With 100000 deflated bytes and n = 65536,
        // the first call copies 65536 bytes and the next one 34464.
        const qint64 k = std::min<qint64>(n, m_current->deflated.size() - m_at);
        std::memcpy(out, m_current->deflated.constData() + m_at, size_t(k));
        m_at += k;
        return k;
    }

    // crc() and size() describe the plain input of the blocks taken so far, so they hold for the
    // whole entry only after read() has returned 0.
    quint32 crc() const { return quint32(m_crc); }
    qint64 size() const { return m_size; }
    QString failure() const { return m_failure; }

private:
    // Shared by the two queues and the worker that deflates it. The fields up to last are filled
    // before the block is queued; the worker then writes deflated and crc without a lock, and
    // setting done under the mutex hands them back to the calling thread.
    struct Block
    {
        // Counts from 0 in input order and is what deflateFault receives.
        qint64 number = 0;
        QByteArray data;
        QByteArray dictionary;  // the input before the block, up to the window
        bool last = false;      // ends the stream
        bool done = false;      // deflated or failed (under the mutex)
        QByteArray deflated;
        uLong crc = 0;
        QString error;
    };

    // May be called more than once, as the list of threads is empty after the first time. Blocks
    // that no worker has taken are abandoned, while a block in work is finished before its worker
    // sees the flag.
    void stop()
    {
        {
            // The flag changes under the mutex so that a worker which has just tested its
            // condition and is about to sleep cannot miss the wake-up; join() would then wait for
            // ever.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_workers)
            t.join();
        m_workers.clear();
    }

    // Moves the first block of the order, deflated, to the writing end (mutex held).
    void take()
    {
        std::shared_ptr<Block> b = std::move(m_order.front());
        m_order.pop_front();
        // On an error m_current stays empty and m_failed ends the loop in read(); the blocks
        // behind this one are not given out.
        if (!b->error.isEmpty()) {
            m_failure = b->error;
            m_failed = true;
            return;
        }
        // crc32_combine joins the checksum of what came before with the block's own, given the
        // block's length. That is why workers can compute checksums independently, while the
        // joining has to happen here, in input order and before the data is dropped.
        m_crc = crc32_combine(m_crc, b->crc, z_off_t(b->data.size()));
        m_size += b->data.size();
        // Only the deflated bytes are needed from here on, so the input's memory is released
        // before the block is written out.
        b->data = QByteArray();
        b->dictionary = QByteArray();
        m_current = std::move(b);
    }

    // Reads the next block of the entry (full unless the entry ends in it) and hands it
    // to the workers; false when Input failed.
    bool readBlock()
    {
        auto b = std::make_shared<Block>();
        b->number = m_blocks++;
        b->data.resize(qsizetype(ZipDeflateBlockSize));
        qsizetype filled = 0;
        // Input may return less than asked, as a pipe does, so the block is filled in a loop. The
        // end is known only once Input returns 0: an entry that exactly fills 2 blocks gets a
        // third, empty one marked last, and an empty entry consists of a single empty last block.
        // That last block is what closes the deflate stream.
        while (filled < b->data.size()) {
            const qint64 k = m_input(b->data.data() + filled, b->data.size() - filled);
            if (k < 0)
                return false;
            if (k == 0) {
                m_inputEnded = true;
                break;
            }
            filled += qsizetype(k);
        }
        b->data.resize(filled);
        b->last = m_inputEnded;
        // The dictionary is the input before this block, so it has to be taken before m_window
        // moves on to include the block.
        b->dictionary = m_window;
        // A block shorter than the window is joined to the old tail: after 1000 new bytes, a full
        // window keeps the last 31768 of its old ones.
        if (filled >= kDeflateWindow)
            m_window = b->data.right(kDeflateWindow);
        else
            m_window = QByteArray(m_window + b->data).right(kDeflateWindow);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The block enters both queues under one lock, so a worker cannot finish it before it
            // has its place in the order.
            m_order.push_back(b);
            m_waiting.push_back(std::move(b));
        }
        m_wake.notify_one();
        return true;
    }

    // Each worker keeps one zlib state and resets it for each block, which saves allocating the
    // state again. A failed deflateInit2 does not end the thread: it goes on answering blocks with
    // that error, because read() would otherwise wait for a block nobody marks as done.
    void work()
    {
        z_stream z{};
        // Negative window bits select raw deflate without zlib's header and trailer; a zip entry
        // holds raw deflate, and the blocks could not be joined with headers between them.
        const int init = deflateInit2(&z, m_level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
        for (;;) {
            std::shared_ptr<Block> b;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
                // Stop is tested before the queue is used, so waiting blocks do not delay the end.
                if (m_stop)
                    break;
                b = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            QString error;
            try {
                // Runs without the mutex: deflating is the long part, and it is here that the
                // workers really run side by side.
                error = deflateFault(b->number);
                if (error.isEmpty())
                    error = init == Z_OK ? deflateBlock(z, *b) : zlibText(init, z);
            } catch (const std::bad_alloc &) {
                error = zlibText(Z_MEM_ERROR, z_stream{});
            }
            {
                // The error has to be stored before done is seen, since take() looks at it as soon
                // as done is true. A failed block is marked done as well.
                std::lock_guard<std::mutex> lock(m_mutex);
                b->error = error;
                b->done = true;
            }
            m_finished.notify_all();
        }
        if (init == Z_OK)
            deflateEnd(&z);
    }

    static QString zlibText(int code, const z_stream &z)
    {
        // zlib does not set msg for each failure; zError gives the general text for the code then.
        const char *text = z.msg ? z.msg : zError(code);
        return QStringLiteral("ошибка сжатия данных (%1)").arg(QString::fromLatin1(text));
    }

    // Deflates one block into b.deflated; the reason when zlib failed.
    QString deflateBlock(z_stream &z, Block &b) const
    {
        // The checksum covers the block's plain bytes and starts afresh, independent of the blocks
        // before it; take() joins the values later.
        b.crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(b.data.constData()), uInt(b.data.size()));
        // The reset keeps the level and the memory. The dictionary must be set between the reset
        // and the first deflate() call; it lets the block refer back to earlier input without
        // putting that input into the output again.
        int rc = deflateReset(&z);
        if (rc == Z_OK && !b.dictionary.isEmpty())
            rc = deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(b.dictionary.constData()),
                                      uInt(b.dictionary.size()));
        if (rc != Z_OK)
            return zlibText(rc, z);
        // A stream that is not the last ends on a byte boundary after an empty stored
        // block, so the next block's stream follows it directly.
        const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
        // deflateBound estimates the output for the data, and the 64 extra bytes leave room for
        // the flush marker. The loop below still copes if this is too little.
        b.deflated.resize(qsizetype(deflateBound(&z, uLong(b.data.size()))) + 64);
        z.next_in = reinterpret_cast<Bytef *>(b.data.data());
        z.avail_in = uInt(b.data.size());
        qsizetype out = 0;
        for (;;) {
            // With the buffer full, 64 KiB are added and deflate() goes on. The output pointer is
            // computed anew in each round, since resize may move the buffer.
            if (out == b.deflated.size())
                b.deflated.resize(b.deflated.size() + 64 * 1024);
            z.next_out = reinterpret_cast<Bytef *>(b.deflated.data() + out);
            z.avail_out = uInt(b.deflated.size() - out);
            rc = deflate(&z, flush);
            out = b.deflated.size() - qsizetype(z.avail_out);
            // The last block is complete at Z_STREAM_END. For the others, room left in the output
            // shows that the flush is complete; a full buffer may mean that more is to come.
            // Z_BUF_ERROR then only says that nothing was left to do, as happens when the previous
            // call filled the buffer exactly.
            if (rc == Z_STREAM_END || (!b.last && (rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out > 0))
                break;
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return zlibText(rc, z);
        }
        b.deflated.resize(out);
        return QString();
    }

    const int m_level;
    const Input m_input;
    qsizetype m_limit = 2;
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;
    std::condition_variable m_wake;      // a block waits for a worker, or stop
    std::condition_variable m_finished;  // a block was deflated
    std::deque<std::shared_ptr<Block>> m_order;    // read, not yet written, in order
    std::deque<std::shared_ptr<Block>> m_waiting;  // read, no worker yet
    bool m_stop = false;

    // The writing end (the calling thread only).
    std::shared_ptr<Block> m_current;
    // Offset in m_current's deflated bytes of the next byte to give out.
    qsizetype m_at = 0;
    // The last input read so far, at most kDeflateWindow bytes: the dictionary of the next block.
    QByteArray m_window;
    qint64 m_blocks = 0;
    bool m_inputEnded = false;
    // Once set it stays set, so read() keeps returning -1 after a failure.
    bool m_failed = false;
    uLong m_crc = crc32(0L, Z_NULL, 0);
    qint64 m_size = 0;
    // Stays empty when Input failed, which tells the caller that the reason is to be found on the
    // input's side.
    QString m_failure;
};

// Number of deflating workers for Threads (0: one per core).
int deflateWorkers(int threads)
{
    // 0 or less takes the number of cores; the result is held between 1 and 64, so a request for
    // 200 threads gives 64.
    return std::clamp(threads > 0 ? threads : QThread::idealThreadCount(), 1, 64);
}

// ---------------------------------------------------------------------------
// An entry source for the writer: bytes in memory or a file, reporting item progress.

// Sizes from here on need the 64-bit extension of the headers.
constexpr qint64 kPlainZipLimit = 0xFFFFFFFFLL;

// Exactly one origin is read: the descriptor when fd is not negative, else the file when path is
// set, else data. The object lives on the heap. ZipWriter::add owns it until the libzip source
// exists; from then on the source does, and the free command deletes it.
struct EntrySource
{
    QString name;
    QByteArray data;
    QString path;
    QFile file;
    qint64 size = 0;
    // Counts the entry's plain bytes, also when block deflation hands fewer bytes to the library,
    // so it ends as the entry's true size.
    qint64 pos = 0;
    // An entry read from a descriptor until its end (a pipe): size is what the caller
    // expects it to stay within, and reading past the 4 GiB the plain headers hold fails.
    int fd = -1;
    std::atomic<qint64> *read = nullptr;  // bytes read so far, for another thread
    time_t mtime = 0;
    // The last percentage reported, so that the relay hears of changes and not of each read.
    int lastPercent = -1;
    // Set once the end was reported. The relay appends a name to its result list at each report of
    // 100, so a second one would list the entry twice.
    bool finished = false;
    TZipWaitFormHelper *relay = nullptr;
    // What went wrong in the callback; libzip fetches it with the error command after a call
    // returned -1.
    zip_error_t error;
    // Deflated here on several threads (BlockDeflater) at this level when above 0: the
    // library takes the source's bytes as the entry's deflated data.
    int blockLevel = 0;
    int workers = 1;
    // Exists from the open to the close command, and only with block deflation.
    std::unique_ptr<BlockDeflater> deflater;
    bool deflated = false;  // the whole entry went through the deflater
    quint32 crc = 0;
    QString *failure = nullptr;  // a worker's reason, for the writer's message
};

// Reads the entry's own bytes (from memory, a file or a descriptor), raising the item's progress.
qint64 readPlain(EntrySource *s, void *data, zip_uint64_t len)
{
    qint64 n = 0;
    // One read asks for at most 1 MiB (1 << 20), and a read broken off by a signal is repeated,
    // since EINTR is no failure of the source.
    if (s->fd >= 0) {
        do
            n = ::read(s->fd, data, size_t(std::min<zip_uint64_t>(len, 1 << 20)));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            zip_error_set(&s->error, ZIP_ER_READ, errno);
            return -1;
        }
        // Applies when the expected size fits the plain headers but the stream does not keep to
        // it: with a hint of 1000 bytes, the read that brings the count to 4294967295 fails with
        // EFBIG. A hint at or above the limit turns the check off.
        if (s->size < kPlainZipLimit && s->pos + n >= kPlainZipLimit) {
            zip_error_set(&s->error, ZIP_ER_READ, EFBIG);
            return -1;
        }
        // Another thread only watches the number and draws no conclusion about other data from it,
        // so relaxed order is enough.
        if (s->read)
            s->read->fetch_add(n, std::memory_order_relaxed);
    } else if (!s->path.isEmpty()) {
        n = s->file.read(static_cast<char *>(data), qint64(len));
        if (n < 0) {
            zip_error_set(&s->error, ZIP_ER_READ, EIO);
            return -1;
        }
    } else {
        // At the end of the data the remainder is 0, which the caller takes as the end of the
        // entry.
        n = std::min<qint64>(qint64(len), s->data.size() - s->pos);
        if (n > 0)
            std::memcpy(data, s->data.constData() + s->pos, size_t(n));
    }
    s->pos += n;
    if (s->relay) {
        const int percent = s->size > 0 ? int(s->pos * 100 / s->size) : 100;
        // The end is reported by the read that returns 0, and reads before it report at most 99.
        // An entry that outgrows its expected size thus does not count as finished too early. For
        // size 1000, 250 bytes read give 25; for size 0 the percentage is 100 and only the final
        // report is made.
        if (n == 0 && !s->finished) {
            s->finished = true;
            if (s->relay->ItemProgress(s->name, 100)) {
                zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
        } else if (percent != s->lastPercent && percent < 100) {
            s->lastPercent = percent;
            if (s->relay->ItemProgress(s->name, percent)) {
                zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
        }
    }
    return n;
}

// libzip drives the source with these commands, and the content is read while zip_close runs, not
// when the entry is added. A file named by path must therefore still be there at commit(). A
// command that fails sets s->error and returns -1.
zip_int64_t entrySourceCallback(void *ud, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *s = static_cast<EntrySource *>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Each opening starts over: the position and the progress marks of an earlier pass must
        // not carry into this one.
        s->pos = 0;
        s->lastPercent = -1;
        s->finished = false;
        if (!s->path.isEmpty()) {
            s->file.setFileName(s->path);
            if (!s->file.open(QIODevice::ReadOnly)) {
                zip_error_set(&s->error, ZIP_ER_OPEN, ENOENT);
                return -1;
            }
        }
        // Reporting 0 also asks whether to stop, so an entry can be cancelled before its first
        // byte is read.
        if (s->relay && s->relay->ItemProgress(s->name, 0)) {
            zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        s->deflated = false;
        if (s->blockLevel > 0) {
            // Nothing may be thrown through the library: a thread or memory that cannot be had fails the entry.
            try {
                // The deflater calls this back from its read(), which runs on the thread inside
                // zip_close. readPlain can therefore change the position and call the relay
                // without a lock; the workers do not touch the EntrySource.
                s->deflater = std::make_unique<BlockDeflater>(s->blockLevel, s->workers, [s](char *data, qint64 n) {
                    return readPlain(s, data, zip_uint64_t(n));
                });
            } catch (const std::exception &e) {
                // ZIP_ER_INTERNAL says nothing about the cause, so the text goes to the writer's
                // m_failure, and commit() prefers it over libzip's code.
                if (s->failure)
                    *s->failure = QString::fromLocal8Bit(e.what());
                zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
        }
        return 0;
    case ZIP_SOURCE_READ: {
        // Without a deflater the plain bytes go out and libzip deflates them itself.
        if (!s->deflater)
            return readPlain(s, data, len);
        qint64 n = -1;
        // Reading a block allocates memory on this thread, and an exception must not pass through
        // the library's C code.
        try {
            n = s->deflater->read(static_cast<char *>(data), qint64(len));
        } catch (const std::bad_alloc &) {
            zip_error_set(&s->error, ZIP_ER_MEMORY, 0);
            return -1;
        }
        // An empty failure() means that readPlain failed and has set s->error already; that more
        // exact error must not be overwritten.
        if (n < 0 && !s->deflater->failure().isEmpty()) {
            if (s->failure)
                *s->failure = s->deflater->failure();
            zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
        }
        // The first 0 marks the complete stream. The checksum is copied now because the close
        // command destroys the deflater, while the stat command still has to give it afterwards.
        if (n == 0 && !s->deflated) {
            s->deflated = true;
            s->crc = s->deflater->crc();
        }
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        // Destroying the deflater joins its workers, also when the entry was broken off in the
        // middle.
        s->deflater.reset();
        if (s->file.isOpen())
            s->file.close();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        // For a descriptor this is only the size the caller expects; with block deflation it gives
        // way below to the number of bytes really read.
        st->size = zip_uint64_t(s->size);
        st->mtime = s->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        if (s->blockLevel > 0) {
            // The bytes read are deflated already; once they all are, their size and CRC.
            st->comp_method = ZIP_CM_DEFLATE;
            st->valid |= ZIP_STAT_COMP_METHOD;
            if (s->deflated) {
                st->size = zip_uint64_t(s->pos);
                st->crc = s->crc;
                st->valid |= ZIP_STAT_CRC;
            }
        }
        return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // What the library's own deflation states: deflate's version and the level's
        // sub-type bits (maximum, fast, super fast).
        auto *a = static_cast<zip_file_attributes_t *>(data);
        if (s->blockLevel > 0) {
            a->version_needed = 20;
            // Level 1 gives 4, level 6 gives 0 and level 9 gives 2. The mask 0x0006 confines the
            // change to these two bits and leaves the other flags to the library.
            a->general_purpose_bit_flags =
                zip_uint16_t(s->blockLevel < 3 ? 2 << 1 : s->blockLevel > 7 ? 1 << 1 : 0);
            a->general_purpose_bit_mask = 0x0006;
            a->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        }
        return 0;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        // The last command a source gets. It also comes when zip_source_free is called on a source
        // that could not be added, so nothing else may delete s once the source exists.
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The attributes command is announced only with block deflation; otherwise the library
        // states the version and flags of its own deflation. The list of commands ends with -1.
        if (s->blockLevel > 0)
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

void progressCallback(zip_t *, double fraction, void *ud)
{
    // The fraction runs from 0 to 1 and is rounded: 0.256 gives 26. The answer is dropped here, as
    // this callback cannot stop anything; a stop stays in the relay's Stopped flag, where
    // cancelCallback finds it.
    static_cast<TZipWaitFormHelper *>(ud)->ArchiveProgress(int(fraction * 100.0 + 0.5));
}

int cancelCallback(zip_t *, void *ud)
{
    // -1 only asks for the flag and reports no progress. A result of 1 makes zip_close fail with
    // ZIP_ER_CANCELLED.
    return static_cast<TZipWaitFormHelper *>(ud)->ArchiveProgress(-1) ? 1 : 0;
}

// ---------------------------------------------------------------------------

QString memoryLimitText(const QString &label)
{
    // Names the limit for data unpacked into memory; diskLimitText names the separate one for data
    // unpacked to disk.
    return QStringLiteral("Архив %1 отклонён: распакованные данные превышают допустимый объём (%2 байт)")
        .arg(label, formatByteCount(ArchiveLimits().MaxUnpackedMemory));
}

QString diskLimitText(const QString &label)
{
    return QStringLiteral("Архив %1 отклонён: распакованные данные превышают допустимый объём (%2 байт)")
        .arg(label, formatByteCount(ArchiveLimits().MaxUnpackedSize));
}

// Counts bytes of one extraction and reports the archive percentage.
struct ByteProgress
{
    TZipWaitFormHelper *relay;
    // The sum of the sizes the archive declares. Real data may exceed it, which is why the
    // percentage is capped at 100.
    qint64 total;
    qint64 done = 0;
    int last = -1;
    bool operator()(qint64 n)
    {
        done += n;
        const int percent = total > 0 ? int(std::min<qint64>(100, done * 100 / total)) : 100;
        // The relay is called only when the whole percentage changes. With a total of 2000000, the
        // first chunk of 262144 bytes reports 13. The result is true to go on and false to stop,
        // the reverse of what ArchiveProgress returns.
        if (percent == last)
            return true;
        last = percent;
        return !relay->ArchiveProgress(percent);
    }
};

// The contract of both writers: entries are added first and commit() writes them; a writer
// destroyed without commit() leaves the target's content as it was. An entry whose name differs
// from an existing one only in case replaces it.
class ArchiveWriter
{
public:
    ArchiveWriter(const TArchiveWaitHook *wait, const TZipEvents &events) : m_relay(wait)
    {
        m_relay.FExternalProgress = events.OnArchiveProgress;
        m_relay.FExternalItemProgress = events.OnArchiveItemProgress;
    }
    virtual ~ArchiveWriter() = default;
    virtual void addBytes(const QString &name, const QByteArray &data, const QDateTime &time) = 0;
    virtual void addFile(const QString &name, const QString &path) = 0;
    virtual void commit() = 0;
    // Values outside 1 to 9 are brought to the nearest end. Set the level before adding: ZipWriter
    // stores it with each entry as it is added, while TarWriter looks at it in commit().
    void setLevel(int level) { m_level = qBound(1, level, 9); }
    TZipWaitFormHelper &relay() { return m_relay; }

protected:
    TZipWaitFormHelper m_relay;
    int m_level = 6;
};

// Adds to a zip archive, or replaces entries in it, through libzip; entries that are not touched
// stay. A file is changed by libzip itself, while an archive in a stream is edited in a buffer
// source and copied back to the stream by commit().
class ZipWriter : public ArchiveWriter
{
public:
    ZipWriter(const QString &zipName, QIODevice *stream, TAbArchiveType type,
              const TArchiveWaitHook *wait, const TZipEvents &events)
        : ArchiveWriter(wait, events), m_archive(TZipArchive::Kind::Writer)
    {
        CheckZip(m_archive, stream ? QString() : zipName, stream, type);
        m_label = archiveLabel(zipName, stream);
        zip_error_t err;
        zip_error_init(&err);
        if (stream) {
            m_bytes = streamBytes(stream);
            const qsizetype copySize = m_bytes.size();
            // The buffer source owns a malloc'ed copy: the library frees the original
            // fragments after a write even when told not to.
            void *copy = nullptr;
            if (!m_bytes.isEmpty()) {
                copy = std::malloc(size_t(m_bytes.size()));
                if (!copy)
                    raiseZip(m_label, ZIP_ER_MEMORY, 0);
                std::memcpy(copy, m_bytes.constData(), size_t(m_bytes.size()));
            }
            m_bytes.clear();
            m_source = zip_source_buffer_create(copy, zip_uint64_t(copy ? copySize : 0), copy ? 1 : 0, &err);
            // The source would free the copy, but only if it was created; otherwise the copy is
            // still owned here.
            if (!m_source)
                std::free(copy);
            if (!m_source)
                raiseZip(m_label, &err);
            // An empty stream is not a zip archive that could be opened, so the truncate flag
            // starts a new one in it.
            m_zip = zip_open_from_source(m_source, copySize == 0 ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CREATE,
                                         &err);
            if (!m_zip) {
                // When opening fails, libzip leaves the source with the caller, so it is released
                // here.
                zip_source_free(m_source);
                m_source = nullptr;
                raiseZip(m_label, &err);
            }
            // The archive took over the reference it was opened with and gives it up in zip_close.
            // The extra one keeps the source alive so that commit() can read the finished archive
            // out of it; the destructor drops it.
            zip_source_keep(m_source);
        } else {
            const QString dir = QFileInfo(zipName).absolutePath();
            if (!QDir().mkpath(dir))
                throw EArchiveError(QStringLiteral("Не удаётся создать папку %1").arg(dir));
            // libzip writes the archive beside the name and renames it there; a link
            // of another user on the way or at the name would lead it elsewhere.
            QString refused;
            if (!kw::os::mayReplace(zipName, &refused))
                throw EArchiveError(QStringLiteral("Архив \"%1\" не записывается: %2").arg(zipName, refused));
            int code = 0;
            // An existing file of 0 bytes is begun anew, as an empty stream is above, instead of
            // being read as an archive.
            const bool empty = QFileInfo(zipName).exists() && QFileInfo(zipName).size() == 0;
            m_zip = zip_open(QFile::encodeName(zipName).constData(),
                             empty ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CREATE, &code);
            if (!m_zip)
                raiseZip(m_label, code, errno);
        }
        zip_error_fini(&err);
        m_stream = stream;
    }

    // m_zip is still set only when commit() did not finish with it. Discarding drops the pending
    // changes and frees the sources of the added entries, and with them their EntrySource objects.
    ~ZipWriter() override
    {
        if (m_zip)
            zip_discard(m_zip);
        if (m_source)
            zip_source_free(m_source);
    }

    // The bytes are kept in the entry until commit() has read them.
    void addBytes(const QString &name, const QByteArray &data, const QDateTime &time) override
    {
        auto *s = new EntrySource;
        s->data = data;
        s->size = data.size();
        add(name, s, time);
    }

    void addFile(const QString &name, const QString &path) override
    {
        // Size and time are taken now, but the file is opened and read only in commit(); one that
        // has vanished by then makes the commit fail.
        const QFileInfo info(path);
        auto *s = new EntrySource;
        s->path = path;
        s->size = info.size();
        add(name, s, info.lastModified());
    }

    // An entry read from Fd until its end; SizeHint as for EntrySource::size.
    void addDescriptor(const QString &name, int fd, qint64 sizeHint, std::atomic<qint64> *read)
    {
        // The descriptor stays the caller's: it is not closed here and has to remain open until
        // commit() returns. The entry gets the current time, as no file's time is known.
        auto *s = new EntrySource;
        s->fd = fd;
        s->read = read;
        s->size = sizeHint;
        add(name, s, QDateTime::currentDateTime());
    }

    // Files and descriptors added from here on are deflated in blocks on this many
    // workers (BlockDeflater).
    void setBlockDeflation(int workers) { m_workers = workers; }

    void commit() override
    {
        // The step of 0.01 asks for a report about once per percent. Both callbacks use the same
        // relay, so a stop given in answer to progress is seen by the cancel callback.
        zip_register_progress_callback_with_state(m_zip, 0.01, progressCallback, nullptr, &m_relay);
        zip_register_cancel_callback_with_state(m_zip, cancelCallback, nullptr, &m_relay);
        // Here the sources are read, deflated and written. On failure the archive stays open, so
        // it has to be discarded, and its error codes must be read before that because they belong
        // to it.
        if (zip_close(m_zip) != 0) {
            zip_error_t *err = zip_get_error(m_zip);
            const int code = zip_error_code_zip(err), sys = zip_error_code_system(err);
            zip_discard(m_zip);
            m_zip = nullptr;
            // A worker's reason is more exact than the library's internal error. After a stop by
            // the user, though, the message must be the one for a cancellation, whatever failed on
            // the way.
            if (!m_failure.isEmpty() && !m_relay.Stopped)
                throw EArchiveError(QStringLiteral("Ошибка архива %1: %2").arg(m_label, m_failure));
            raiseZip(m_label, m_relay.Stopped ? ZIP_ER_CANCELLED : code, sys);
        }
        m_zip = nullptr;
        if (m_stream) {
            QByteArray out;
            zip_stat_t st;
            zip_stat_init(&st);
            // The kept source now holds the new archive. If it reports no bytes, out stays empty
            // and the stream is emptied too.
            if (zip_source_stat(m_source, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > 0) {
                if (zip_source_open(m_source) != 0)
                    raiseZip(m_label, zip_source_error(m_source));
                out.resize(qsizetype(st.size));
                const zip_int64_t n = zip_source_read(m_source, out.data(), st.size);
                zip_source_close(m_source);
                if (n != zip_int64_t(st.size))
                    raiseZip(m_label, ZIP_ER_READ, 0);
            }
            setStreamBytes(m_stream, out);
        }
    }


private:
    void add(const QString &rawName, EntrySource *s, const QDateTime &time)
    {
        const QString name = archiveStoredName(rawName);
        // archiveStoredName returns nothing for a name it cannot store. No libzip source owns s
        // yet, so it is deleted here.
        if (name.isEmpty()) {
            delete s;
            throw EArchiveError(QStringLiteral("Недопустимое имя элемента архива: \"%1\"").arg(rawName));
        }
        s->name = name;
        s->relay = &m_relay;
        // Only files and descriptors go through the block deflater; bytes already in memory are
        // left to the library.
        if (m_workers > 0 && (s->fd >= 0 || !s->path.isEmpty())) {
            s->blockLevel = m_level;
            s->workers = m_workers;
            s->failure = &m_failure;
        }
        s->mtime = time.isValid() ? time_t(time.toSecsSinceEpoch()) : time_t(0);
        // Must be done before the source is created, since each of its commands may set or release
        // this error.
        zip_error_init(&s->error);
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t *src = zip_source_function_create(entrySourceCallback, s, &err);
        if (!src) {
            zip_error_fini(&s->error);
            delete s;
            raiseZip(m_label, &err);
        }
        const QByteArray utf8 = name.toUtf8();
        // The search ignores case, so adding "Readme.txt" replaces an existing "README.TXT"
        // instead of putting a second entry beside it; the rename below then brings the new
        // spelling.
        zip_int64_t index = zip_name_locate(m_zip, utf8.constData(), ZIP_FL_NOCASE);
        if (index >= 0) {
            if (zip_file_replace(m_zip, zip_uint64_t(index), src, 0) != 0) {
                // The failed call did not take the source over. Freeing it runs the free command,
                // which deletes s.
                zip_source_free(src);
                raiseZip(m_label, zip_get_error(m_zip));
            }
            const char *old = zip_get_name(m_zip, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
            if (old && utf8 != old)
                zip_file_rename(m_zip, zip_uint64_t(index), utf8.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            index = zip_file_add(m_zip, utf8.constData(), src, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(src);
                raiseZip(m_label, zip_get_error(m_zip));
            }
        }
        // Level 6 is the usual "normal" deflation; the library's own default is its best (9).
        zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(m_level));
        // The upper 16 bits hold the Unix mode, here a regular file with rights 0644: 0x81A4
        // becomes 0x81A40000. ZipReader::scan() reads the same half to recognise links.
        zip_file_set_external_attributes(m_zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(S_IFREG | 0644) << 16);
    }

    TZipArchive m_archive;
    QString m_label;
    QByteArray m_bytes;
    // Set only for an archive in a stream: the reference kept beyond zip_close.
    zip_source_t *m_source = nullptr;
    zip_t *m_zip = nullptr;
    // Null for an archive in a file; commit() copies the result back only when it is set.
    QIODevice *m_stream = nullptr;
    int m_workers = 0;    // block deflation's workers, 0 for the library's deflation
    QString m_failure;    // why a block's deflation failed
};

// ---------------------------------------------------------------------------

struct EntryInfo
{
    QString name;
    // What the archive declares, 0 when it declares nothing. It serves early checks and
    // percentages; the limit itself is enforced on the bytes really unpacked.
    qint64 size = 0;
    bool isDir = false;
};

// Constructing a reader lists and checks all entries. Folders are listed too, so an index into
// entries() is also the entry's position in the archive, and extract() relies on that.
class ArchiveReader
{
public:
    virtual ~ArchiveReader() = default;
    const std::vector<EntryInfo> &entries() const { return m_entries; }
    // Copies entry i into out; budget is decreased by the bytes written. Entries are
    // asked for in ascending order.
    virtual void extract(size_t i, QIODevice &out, qint64 &budget, const QString &limitText,
                         const std::function<bool(qint64)> &onBytes) = 0;

protected:
    QString m_label;
    std::vector<EntryInfo> m_entries;
};

// The type a reader uses: the forced type, else what the content shows, else the name's.
TAbArchiveType readerType(const QString &zipName, QIODevice *stream, TAbArchiveType type)
{
    // For a stream CheckZip looks at the first bytes itself; for a file it looks only at the name,
    // so the content is probed below. A forced type skips the probe. Content that is not
    // recognised counts as zip in a stream, and as what the name says for a file.
    TZipArchive archive(TZipArchive::Kind::Reader);
    if (stream) {
        CheckZip(archive, QString(), stream, type);
        return archive.ArchiveType == atUnknown ? atZip : archive.ArchiveType;
    }
    if (!QFileInfo(zipName).isFile())
        throw EArchiveError(QStringLiteral("Архив %1 не найден").arg(zipName));
    if (type != atUnknown)
        return type;
    CheckZip(archive, zipName, nullptr, type);
    QFile probe(zipName);
    const TAbArchiveType seen = probe.open(QIODevice::ReadOnly) ? ArchiveTypeFromContent(probe.read(512)) : atUnknown;
    // The first bytes show only the compression, not what is inside. For "a.tar.gz" the content
    // says gzip and the name says a tar within it, so the name decides. In other conflicts the
    // content wins: gzip data named "x.zip" is read as gzip.
    if (seen == atGzip && archive.ArchiveType == atGzippedTar)
        return atGzippedTar;
    if (seen == atBzip2 && archive.ArchiveType == atBzippedTar)
        return atBzippedTar;
    return seen != atUnknown ? seen : archive.ArchiveType;
}

// Opens the archive for reading with libzip's consistency check and then lets scan() refuse unfit
// entries. One bad entry refuses the whole archive, even if the caller wants another one.
class ZipReader : public ArchiveReader
{
public:
    ZipReader(const QString &zipName, QIODevice *stream)
    {
        m_label = archiveLabel(zipName, stream);
        zip_error_t err;
        zip_error_init(&err);
        if (stream) {
            // The buffer source points into m_bytes without owning it (the 0 passed below), so the
            // bytes must outlive the archive. They do: the destructor discards the archive before
            // the members are destroyed.
            m_bytes = streamBytes(stream);
            if (m_bytes.isEmpty())
                throw EArchiveError(QStringLiteral("Ошибка архива %1: %2")
                                        .arg(m_label, zipErrorText(ZIP_ER_NOZIP, 0)));
            m_source = zip_source_buffer_create(m_bytes.constData(), zip_uint64_t(m_bytes.size()), 0, &err);
            if (!m_source)
                raiseZip(m_label, &err);
            m_zip = zip_open_from_source(m_source, ZIP_RDONLY | ZIP_CHECKCONS, &err);
            if (!m_zip) {
                if (zip_error_code_zip(&err) == ZIP_ER_EXISTS) {
                    // Opened again without the check only to name the twin.
                    zip_error_t plainErr;
                    zip_error_init(&plainErr);
                    zip_t *plain = zip_open_from_source(m_source, ZIP_RDONLY, &plainErr);
                    zip_error_fini(&plainErr);
                    if (plain) {
                        m_source = nullptr;  // owned by `plain`
                        raiseDuplicateName(plain);
                    }
                }
                // Opening failed both times, so the source still belongs to this object and is
                // released before the error is raised.
                zip_source_free(m_source);
                m_source = nullptr;
                if (zip_error_code_zip(&err) == ZIP_ER_EXISTS)
                    raiseDuplicateName(nullptr);
                raiseZip(m_label, &err);
            }
            m_source = nullptr; // owned by the archive now
        } else {
            int code = 0;
            m_zip = zip_open(QFile::encodeName(zipName).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
            // As in the branch for streams, the second opening without the check serves only to
            // find the name. If it fails too, the null pointer leads to the message without a
            // name.
            if (!m_zip && code == ZIP_ER_EXISTS)
                raiseDuplicateName(zip_open(QFile::encodeName(zipName).constData(), ZIP_RDONLY, &code));
            if (!m_zip)
                raiseZip(m_label, code, errno);
        }
        zip_error_fini(&err);
        scan();
    }

    ~ZipReader() override
    {
        if (m_zip)
            zip_discard(m_zip);
    }

    void extract(size_t i, QIODevice &out, qint64 &budget, const QString &limitText,
                 const std::function<bool(qint64)> &onBytes) override
    {
        zip_file_t *f = zip_fopen_index(m_zip, zip_uint64_t(i), 0);
        if (!f)
            raiseZip(m_label, zip_get_error(m_zip));
        // One buffer serves the whole entry; it needs no initial values because only the n bytes
        // just read are used.
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        for (;;) {
            const zip_int64_t n = zip_fread(f, chunk.data(), zip_uint64_t(chunk.size()));
            if (n < 0) {
                zip_error_t *e = zip_file_get_error(f);
                // The error belongs to the open entry, so both codes are copied before zip_fclose.
                const int code = zip_error_code_zip(e), sys = zip_error_code_system(e);
                zip_fclose(f);
                raiseZip(m_label, code, sys);
            }
            if (n == 0)
                break;
            // The budget is reduced before writing, so the chunk that breaks the limit does not
            // reach out. With 300000 left, a chunk of 262144 leaves 37856, and another full one
            // throws. The caller passes the same budget for each entry, so the limit holds for
            // their sum.
            budget -= n;
            if (budget < 0) {
                zip_fclose(f);
                throw EArchiveError(limitText);
            }
            if (out.write(chunk.constData(), n) != n) {
                zip_fclose(f);
                throw EArchiveError(QStringLiteral("Ошибка записи при распаковке %1: %2")
                                        .arg(m_entries[i].name, out.errorString()));
            }
            if (onBytes && !onBytes(n)) {
                zip_fclose(f);
                throw EArchiveError(kAborted);
            }
        }
        // Closing may report an error of its own, which counts as a failed extraction although the
        // bytes were already passed on.
        const int rc = zip_fclose(f);
        if (rc != 0)
            raiseZip(m_label, rc, 0);
    }

private:
    // An archive that holds one name twice is refused: which of the two files
    // is meant cannot be told, and extracting both would overwrite one. Names
    // the twin when the archive (opened without the check) is given; frees it.
    [[noreturn]] void raiseDuplicateName(zip_t *plain)
    {
        QString twin;
        if (plain) {
            QSet<QByteArray> seen;
            const zip_int64_t count = zip_get_num_entries(plain, 0);
            // The raw bytes are compared, so the result does not depend on how a name is decoded;
            // only the name found is decoded for the message, by the same rule as in scan().
            for (zip_int64_t i = 0; i < count && twin.isEmpty(); ++i) {
                const char *raw = zip_get_name(plain, zip_uint64_t(i), ZIP_FL_ENC_RAW);
                if (!raw)
                    continue;
                const QByteArray name(raw);
                if (seen.contains(name)) {
                    const char *guess = zip_get_name(plain, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
                    twin = guess && std::strcmp(raw, guess) != 0 ? decodeCp866(name) : QString::fromUtf8(name);
                }
                seen.insert(name);
            }
            zip_discard(plain);
        }
        if (twin.isEmpty())
            throw EArchiveError(
                QStringLiteral("Архив %1 отклонён: в нём два файла с одним и тем же именем").arg(m_label));
        throw EArchiveError(
            QStringLiteral("Архив %1 отклонён: имя \"%2\" встречается в нём дважды").arg(m_label, twin));
    }

    void scan()
    {
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        const TArchiveLimits &limits = ArchiveLimits();
        // Checked before the list is reserved, so a huge number of entries does not first cost the
        // memory for them.
        if (count > limits.MaxEntries)
            throw EArchiveError(QStringLiteral("Архив %1 отклонён: число файлов в нём (%2) превышает допустимое (%3)")
                                    .arg(m_label).arg(count).arg(limits.MaxEntries));
        m_entries.reserve(size_t(count));
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0)
                raiseZip(m_label, zip_get_error(m_zip));
            const char *raw = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
            const char *guess = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            QString name;
            // A name that is not UTF-8 comes from an old DOS-era tool: Cyrillic OEM code page.
            if (raw && guess && std::strcmp(raw, guess) != 0)
                name = decodeCp866(QByteArray(raw));
            else
                name = QString::fromUtf8(guess ? guess : "");
            EntryInfo e;
            // A trailing separator marks a folder, and a backslash counts as one as well. The
            // check and the stored entry use the name without it: "a/b/" becomes "a/b" with isDir
            // set.
            e.isDir = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
            QString checked = name;
            while (checked.endsWith(QLatin1Char('/')) || checked.endsWith(QLatin1Char('\\')))
                checked.chop(1);
            if (!archiveNameIsSafe(checked) || raw == nullptr)
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: недопустимое имя файла \"%2\"")
                                        .arg(m_label, name));
            // The upper half of the attributes is a file mode only if the entry states Unix as its
            // system, so that is tested first. A link is refused because unpacking through it
            // could lead out of the target folder.
            zip_uint8_t opsys = 0;
            zip_uint32_t attr = 0;
            if (zip_file_get_external_attributes(m_zip, zip_uint64_t(i), 0, &opsys, &attr) == 0
                && opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK)
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: элемент \"%2\" является символической ссылкой")
                                        .arg(m_label, name));
            // Encryption is found here and not at the first read, so it is reported before
            // anything is unpacked.
            if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
                throw EArchiveError(QStringLiteral("Ошибка архива %1: %2").arg(m_label, zipErrorText(ZIP_ER_NOPASSWD, 0)));
            e.name = checked;
            e.size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
            m_entries.push_back(e);
        }
    }

    QByteArray m_bytes;
    zip_source_t *m_source = nullptr;
    zip_t *m_zip = nullptr;
};

// ---------------------------------------------------------------------------
// Tar archives, plain or compressed, and single compressed files, on libarchive.

bool isSingleFileType(TAbArchiveType t)
{
    // These types hold the bytes of one file without a list of names, so reading and writing use
    // libarchive's raw format for them.
    return t == atGzip || t == atBzip2;
}

QString tarFailure(const QString &label, archive *a)
{
    // libarchive may have no text for a failure, for instance when the entries simply end too
    // early; a fixed text stands in then.
    const char *text = a ? archive_error_string(a) : nullptr;
    return QStringLiteral("Ошибка архива %1: архив повреждён или обрезан (%2)")
        .arg(label, QString::fromUtf8(text ? text : "нет данных"));
}

// libarchive goes through an archive only forwards. The constructor therefore walks it once to
// fill entries() and closes it, and extract() opens it again and steps on to the entry asked for.
// Ascending requests need a single further pass, while a step back starts from the beginning.
class TarReader : public ArchiveReader
{
public:
    TarReader(const QString &zipName, QIODevice *stream, TAbArchiveType type) : m_type(type), m_file(zipName)
    {
        m_label = archiveLabel(zipName, stream);
        if (stream) {
            m_bytes = streamBytes(stream);
            // open() takes empty m_bytes to mean that the archive is in a file, so an empty stream
            // has to be refused before it gets there.
            if (m_bytes.isEmpty())
                throw EArchiveError(QStringLiteral("Ошибка архива %1: файл не является архивом или повреждён").arg(m_label));
        }
        scan();
    }

    ~TarReader() override { close(); }

    void extract(size_t i, QIODevice &out, qint64 &budget, const QString &limitText,
                 const std::function<bool(qint64)> &onBytes) override
    {
        // Opens on the first request and again when the entry lies behind the current position.
        if (!m_a || m_index > qint64(i)) {
            close();
            open();
        }
        // After open() the index is -1, so reaching entry 0 takes one next(). The data of entries
        // passed over is skipped. Reaching the end here means that the archive no longer holds
        // what scan() listed.
        while (m_index < qint64(i))
            if (!next())
                throw EArchiveError(tarFailure(m_label, m_a));
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        for (;;) {
            const la_ssize_t n = archive_read_data(m_a, chunk.data(), size_t(chunk.size()));
            if (n < 0)
                throw EArchiveError(tarFailure(m_label, m_a));
            if (n == 0)
                break;
            // As in ZipReader, the budget is reduced before the write, so what exceeds the limit
            // is not passed on.
            budget -= n;
            if (budget < 0)
                throw EArchiveError(limitText);
            if (out.write(chunk.constData(), n) != n)
                throw EArchiveError(QStringLiteral("Ошибка записи при распаковке %1: %2")
                                        .arg(m_entries[i].name, out.errorString()));
            if (onBytes && !onBytes(n))
                throw EArchiveError(kAborted);
        }
    }

private:
    void open()
    {
        m_a = archive_read_new();
        // Both filters are enabled for each type and libarchive tells from the data whether one
        // applies, so plain and compressed tar archives need no separate cases; only the inner
        // format is chosen by type.
        archive_read_support_filter_gzip(m_a);
        archive_read_support_filter_bzip2(m_a);
        if (isSingleFileType(m_type))
            archive_read_support_format_raw(m_a);
        else if (m_type == atCab)
            archive_read_support_format_cab(m_a);
        else
            archive_read_support_format_tar(m_a);
        const int r = m_bytes.isEmpty()
            ? archive_read_open_filename(m_a, QFile::encodeName(m_file).constData(), 64 * 1024)
            : archive_read_open_memory(m_a, m_bytes.constData(), size_t(m_bytes.size()));
        if (r != ARCHIVE_OK)
            throw EArchiveError(tarFailure(m_label, m_a));
        m_index = -1;
    }

    void close()
    {
        if (m_a)
            archive_read_free(m_a);
        // The null pointer makes the next extract() open the archive again and keeps the
        // destructor from freeing it twice.
        m_a = nullptr;
    }

    bool next()
    {
        // m_entry belongs to the archive object and is valid until the next header is read or the
        // archive is closed.
        const int r = archive_read_next_header(m_a, &m_entry);
        if (r == ARCHIVE_EOF)
            return false;
        // ARCHIVE_WARN and the codes above it still deliver an entry, so only the more serious
        // ones are failures.
        if (r < ARCHIVE_WARN)
            throw EArchiveError(tarFailure(m_label, m_a));
        ++m_index;
        return true;
    }

    void scan()
    {
        open();
        const TArchiveLimits &limits = ArchiveLimits();
        while (next()) {
            if (qint64(m_entries.size()) >= limits.MaxEntries)
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: число файлов в нём превышает допустимое (%2)")
                                        .arg(m_label).arg(limits.MaxEntries));
            EntryInfo e;
            if (isSingleFileType(m_type)) {
                // The raw format gives no usable name, so it is derived from the archive's:
                // "report.txt.gz" gives "report.txt". Without a file name the entry is called
                // "data".
                const QString base = QFileInfo(m_file).fileName();
                e.name = base.isEmpty() ? QStringLiteral("data") : QFileInfo(base).completeBaseName();
            } else {
                const QByteArray raw(archive_entry_pathname(m_entry) ? archive_entry_pathname(m_entry) : "");
                // Bytes that are not valid UTF-8 are taken as the Cyrillic OEM code page, as
                // ZipReader does for zip names.
                e.name = kw::isValidUtf8(raw) ? QString::fromUtf8(raw) : decodeCp866(raw);
            }
            const auto kind = archive_entry_filetype(m_entry);
            e.isDir = kind == AE_IFDIR;
            while (e.name.endsWith(QLatin1Char('/')))
                e.name.chop(1);
            if (!archiveNameIsSafe(e.name))
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: недопустимое имя файла \"%2\"").arg(m_label, e.name));
            // Symbolic and hard links are refused alike, since both would make an entry stand for
            // some other path.
            if (kind == AE_IFLNK || archive_entry_hardlink(m_entry))
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: элемент \"%2\" является символической ссылкой")
                                        .arg(m_label, e.name));
            // Refuses devices, pipes and the like. The raw format is exempt because it describes
            // plain data and not a file from a file system.
            if (kind != AE_IFREG && kind != AE_IFDIR && !isSingleFileType(m_type))
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: элемент \"%2\" не является файлом или папкой")
                                        .arg(m_label, e.name));
            // Compressed single files usually state no size. 0 then passes the early checks of the
            // callers, and the budget in extract() is what keeps to the limit.
            e.size = archive_entry_size_is_set(m_entry) ? qint64(archive_entry_size(m_entry)) : 0;
            m_entries.push_back(e);
        }
        close();
    }

    TAbArchiveType m_type;
    QString m_file;
    QByteArray m_bytes;
    archive *m_a = nullptr;
    archive_entry *m_entry = nullptr;
    // Position of the header read last, -1 before the first one.
    qint64 m_index = -1;
};

// Keeps the complete new content as a list of items and writes it in commit(), entries of an
// existing archive included. Added files are listed by path and read only then; old entries and
// added bytes are held in memory.
class TarWriter : public ArchiveWriter
{
public:
    TarWriter(const QString &zipName, QIODevice *stream, TAbArchiveType type, const TArchiveWaitHook *wait,
              const TZipEvents &events)
        : ArchiveWriter(wait, events), m_type(type), m_file(stream ? QString() : zipName), m_stream(stream)
    {
        m_label = archiveLabel(zipName, stream);
        // The format has no way to change one entry in place: the existing entries are
        // read and everything is written anew.
        const bool existing = stream ? !streamHead(stream).isEmpty()
                                     : (QFileInfo(zipName).isFile() && QFileInfo(zipName).size() > 0);
        if (existing) {
            TarReader reader(stream ? QString() : zipName, stream, type);
            // The old entries are unpacked into memory, so the memory limit applies to their sum;
            // beyond it the constructor throws and the old archive stays as it is.
            qint64 budget = ArchiveLimits().MaxUnpackedMemory;
            for (size_t i = 0; i < reader.entries().size(); ++i) {
                const EntryInfo &e = reader.entries()[i];
                // Only files are carried over; folder entries are not written into the new
                // archive.
                if (e.isDir)
                    continue;
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                reader.extract(i, buffer, budget, memoryLimitText(m_label), {});
                // EntryInfo holds no time, so the carried-over entries get the current one.
                m_items.push_back({e.name, buffer.data(), QString(), QDateTime::currentDateTime()});
            }
        }
    }

    void addBytes(const QString &name, const QByteArray &data, const QDateTime &time) override
    {
        put({checkedName(name), data, QString(), time});
    }

    void addFile(const QString &name, const QString &path) override
    {
        put({checkedName(name), QByteArray(), path, QFileInfo(path).lastModified()});
    }

    void commit() override
    {
        // Old content counts as well: putting a file of another name into an existing gzip file
        // makes two items and is refused, while one of the same name has replaced the old item in
        // put().
        if (isSingleFileType(m_type) && m_items.size() > 1)
            throw EArchiveError(QStringLiteral("В архив %1 можно поместить только один файл").arg(m_label));
        QBuffer memory;
        TSaveFile file;
        QIODevice *target = &memory;
        if (m_stream) {
            memory.open(QIODevice::WriteOnly);
        } else {
            QDir().mkpath(QFileInfo(m_file).absolutePath());
            // The archive goes to the TSaveFile and takes its place only with file.commit() at the
            // end; an exception before that leaves without committing.
            file.setFileName(m_file);
            if (!file.open(QIODevice::WriteOnly))
                throw EArchiveError(QStringLiteral("Не удаётся создать файл %1: %2").arg(m_file, file.errorString()));
            target = &file;
        }
        archive *a = archive_write_new();
        // Frees the archive object on each way out. It is declared after memory and file and so
        // destroyed before them, which matters because freeing an open archive may still write to
        // the target.
        struct Guard { archive *a; ~Guard() { archive_write_free(a); } } guard{a};
        if (isSingleFileType(m_type))
            archive_write_set_format_raw(a);
        else
            archive_write_set_format_pax_restricted(a);
        if (m_type == atGzip || m_type == atGzippedTar)
            archive_write_add_filter_gzip(a);
        else if (m_type == atBzip2 || m_type == atBzippedTar)
            archive_write_add_filter_bzip2(a);
        // A plain tar has no compressing filter that could accept the option, so it is set only
        // for the other types.
        if (m_type != atTar)
            archive_write_set_filter_option(a, nullptr, "compression-level",
                                            QByteArray::number(m_level).constData());
        // With 1, the last block is not padded, so the output ends where the data ends.
        archive_write_set_bytes_in_last_block(a, 1);
        auto writeCb = [](archive *, void *ud, const void *buf, size_t len) -> la_ssize_t {
            auto *dev = static_cast<QIODevice *>(ud);
            // A short write counts as a failure, as the rest would be missing from the archive; -1
            // makes the libarchive call in progress report it.
            return dev->write(static_cast<const char *>(buf), qint64(len)) == qint64(len) ? la_ssize_t(len) : -1;
        };
        if (archive_write_open(a, target, nullptr, writeCb, nullptr) != ARCHIVE_OK)
            throw EArchiveError(tarFailure(m_label, a));

        qint64 total = 0;
        // The sizes are read from disk now, for the percentage only; the size for the header is
        // taken below from the opened file.
        for (const Item &item : m_items)
            total += item.path.isEmpty() ? item.data.size() : QFileInfo(item.path).size();
        ByteProgress progress{&m_relay, total};
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        for (const Item &item : m_items) {
            if (m_relay.ItemProgress(item.name, 0))
                throw EArchiveError(kAborted);
            QFile source(item.path);
            if (!item.path.isEmpty() && !source.open(QIODevice::ReadOnly))
                throw EArchiveError(QStringLiteral("Не удаётся открыть файл %1: %2").arg(item.path, source.errorString()));
            archive_entry *entry = archive_entry_new();
            // A guard for each entry, so that an exception in the middle of the data releases it
            // too.
            struct EntryGuard { archive_entry *e; ~EntryGuard() { archive_entry_free(e); } } entryGuard{entry};
            archive_entry_set_pathname_utf8(entry, item.name.toUtf8().constData());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The header precedes the data and fixes its length, so the size must be known before
            // the first byte is written.
            archive_entry_set_size(entry, item.path.isEmpty() ? item.data.size() : source.size());
            archive_entry_set_mtime(entry, item.time.isValid() ? item.time.toSecsSinceEpoch() : 0, 0);
            if (archive_write_header(a, entry) != ARCHIVE_OK)
                throw EArchiveError(tarFailure(m_label, a));
            auto put = [&](const char *data, qint64 n) {
                if (archive_write_data(a, data, size_t(n)) < 0)
                    throw EArchiveError(tarFailure(m_label, a));
                if (!progress(n))
                    throw EArchiveError(kAborted);
            };
            if (item.path.isEmpty()) {
                // Data in memory also goes out in chunks, so that progress is reported and a stop
                // is noticed in between: 600000 bytes are written as 262144, 262144 and 75712.
                for (qsizetype pos = 0; pos < item.data.size(); pos += chunk.size())
                    put(item.data.constData() + pos, std::min<qint64>(chunk.size(), item.data.size() - pos));
            } else {
                for (;;) {
                    const qint64 n = source.read(chunk.data(), chunk.size());
                    if (n < 0)
                        throw EArchiveError(QStringLiteral("Ошибка чтения файла %1").arg(item.path));
                    if (n == 0)
                        break;
                    put(chunk.constData(), n);
                }
            }
            if (m_relay.ItemProgress(item.name, 100))
                throw EArchiveError(kAborted);
        }
        // Closing writes the end of the archive and what the compressor still holds, so it has to
        // come before the result is copied to the stream or the file is committed.
        if (archive_write_close(a) != ARCHIVE_OK)
            throw EArchiveError(tarFailure(m_label, a));
        if (m_stream) {
            setStreamBytes(m_stream, memory.data());
        } else if (!file.commit()) {
            throw EArchiveError(QStringLiteral("Ошибка записи файла %1: %2").arg(m_file, file.errorString()));
        }
    }

private:
    // An empty path means that the content is in data; otherwise the file at path is read in
    // commit().
    struct Item
    {
        QString name;
        QByteArray data;
        QString path;
        QDateTime time;
    };

    QString checkedName(const QString &rawName) const
    {
        const QString name = archiveStoredName(rawName);
        if (name.isEmpty())
            throw EArchiveError(QStringLiteral("Недопустимое имя элемента архива: \"%1\"").arg(rawName));
        return name;
    }

    // A name already present, compared without regard to case, keeps its place in the order but
    // gets the new content and spelling. Adding the same name twice thus leaves the later one.
    void put(Item item)
    {
        for (Item &existing : m_items) {
            if (existing.name.compare(item.name, Qt::CaseInsensitive) == 0) {
                existing = std::move(item);
                return;
            }
        }
        m_items.push_back(std::move(item));
    }

    TAbArchiveType m_type;
    QString m_file;
    QIODevice *m_stream;
    QString m_label;
    std::vector<Item> m_items;
};

std::unique_ptr<ArchiveReader> openReader(const QString &zipName, QIODevice *stream, TAbArchiveType type)
{
    // All types other than zip go to TarReader, cab and the single compressed files included.
    const TAbArchiveType t = readerType(zipName, stream, type);
    if (t == atZip)
        return std::make_unique<ZipReader>(zipName, stream);
    return std::make_unique<TarReader>(zipName, stream, t);
}

std::unique_ptr<ArchiveWriter> openWriter(const QString &zipName, QIODevice *stream, TAbArchiveType type,
                                          const TArchiveWaitHook *wait, const TZipEvents &events)
{
    TZipArchive archive(TZipArchive::Kind::Writer);
    CheckZip(archive, stream ? QString() : zipName, stream, type);
    // An unknown type, as a stream with unrecognised content gives, is treated as zip, so that
    // opening it reports the content as no zip archive. Cab has a reader here but no writer.
    if (archive.ArchiveType == atZip || archive.ArchiveType == atUnknown)
        return std::make_unique<ZipWriter>(zipName, stream, atZip, wait, events);
    if (archive.ArchiveType == atCab)
        throw EArchiveError(QStringLiteral("Запись архивов CAB не поддерживается: %1").arg(archiveLabel(zipName)));
    return std::make_unique<TarWriter>(zipName, stream, archive.ArchiveType, wait, events);
}

// Writes the files (stored name, path on disk) into a new archive.
void packFiles(const QString &zipName, QIODevice *stream, TAbArchiveType type, const TArchiveWaitHook *wait,
               const TZipEvents &events, const QList<QPair<QString, QString>> &files)
{
    // Files are only registered in the loop. If one of them is refused, the exception destroys the
    // writer before commit(), and the archive keeps its content.
    auto writer = openWriter(zipName, stream, type, wait, events);
    for (const auto &f : files)
        writer->addFile(f.first, f.second);
    writer->commit();
}

bool selected(const QString &name, const QString &fileMask, const QString &exclusion)
{
    // An empty mask selects everything that "*.*" matches. The exclusion is tried last and wins
    // over the mask.
    const QString mask = fileMask.isEmpty() ? QStringLiteral("*.*") : fileMask;
    if (!matchesArchiveMaskList(name, mask))
        return false;
    return exclusion.isEmpty() || !matchesArchiveMaskList(name, exclusion);
}

} // namespace

// ---------------------------------------------------------------------------

TZipStream::TZipStream(QObject *parent) : QBuffer(parent)
{
    // Open from the start, since the readers write into the stream without opening it.
    open(QIODevice::ReadWrite);
}

TZipStream::TZipStream(const QString &fileName, QObject *parent) : QBuffer(parent), FileName(fileName)
{
    open(QIODevice::ReadWrite);
}

QString TTableZipStream::TableName() const
{
    // The part after the last separator: "a\b\t.db" gives "t.db". Without a separator lastIndexOf
    // returns -1, so the cut starts at 0 and the whole name is returned.
    const QString n = normalisedPath(FileName);
    return n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
}

TZipWaitFormHelper::TZipWaitFormHelper(const TArchiveWaitHook *wait, QObject *parent)
    : QObject(parent), m_wait(wait)
{
}

bool TZipWaitFormHelper::askStop(qint64 done, qint64 total, const QString &entry)
{
    // The two hooks answer in opposite senses: progress returns false to stop, stopRequested
    // returns true. Both are asked even if the first already wants a stop, and hooks that are not
    // set do not stop anything.
    bool stop = false;
    if (m_wait) {
        if (m_wait->progress && !m_wait->progress(done, total, entry))
            stop = true;
        if (m_wait->stopRequested && m_wait->stopRequested())
            stop = true;
    }
    return stop;
}

bool TZipWaitFormHelper::ItemProgress(const QString &item, int progress)
{
    m_currentItem = item;
    // The hook gets the percentage of the whole archive together with the item's name; the item's
    // own percentage goes only to the external handler.
    bool abort = askStop(m_lastPercent, 100, item);
    if (FExternalItemProgress)
        FExternalItemProgress(this, item, quint8(qBound(0, progress, 100)), abort);
    // Each report of 100 or more appends the name, so a caller that uses ResultFiles must make
    // that report once per item. Names are separated by semicolons: "a.txt;b.txt".
    if (progress >= 100) {
        if (!ResultFiles.isEmpty())
            ResultFiles += QLatin1Char(';');
        ResultFiles += item;
    }
    // The flag is set but not cleared here, so a stop given for one item also ends the operation
    // at the next question, such as the one libzip asks through cancelCallback.
    if (abort)
        Stopped = true;
    return abort;
}

bool TZipWaitFormHelper::ArchiveProgress(int progress)
{
    // -1 is the library's plain "should I stop" question.
    if (progress < 0)
        return Stopped;
    // Remembered so that reports about items can pass on the state of the whole archive.
    m_lastPercent = qBound(0, progress, 100);
    bool abort = askStop(m_lastPercent, 100, m_currentItem);
    if (FExternalProgress)
        FExternalProgress(this, quint8(qBound(0, progress, 100)), abort);
    if (abort)
        Stopped = true;
    return abort;
}

// ---------------------------------------------------------------------------

TAbArchiveType ArchiveTypeFromName(const QString &fileName)
{
    const QString n = fileName.toLower();
    if (n.endsWith(QLatin1String(".zip")))
        return atZip;
    if (n.endsWith(QLatin1String(".tar")))
        return atTar;
    // The double suffixes are tested before ".gz" and ".bz2", which would match them as well and
    // hide the tar inside.
    if (n.endsWith(QLatin1String(".tar.gz")) || n.endsWith(QLatin1String(".tgz")))
        return atGzippedTar;
    if (n.endsWith(QLatin1String(".gz")))
        return atGzip;
    if (n.endsWith(QLatin1String(".tar.bz2")) || n.endsWith(QLatin1String(".tbz")))
        return atBzippedTar;
    if (n.endsWith(QLatin1String(".bz2")))
        return atBzip2;
    if (n.endsWith(QLatin1String(".cab")))
        return atCab;
    return atUnknown;
}

TAbArchiveType ArchiveTypeFromContent(const QByteArray &head)
{
    // The second mark is the end record, with which a zip archive without entries begins. The type
    // found for compressed data is the compression alone, even if a tar is inside; callers combine
    // it with the name.
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06") || head.startsWith("PK\x07\x08"))
        return atZip;
    if (head.startsWith("\x1f\x8b"))
        return atGzip;
    if (head.startsWith("BZh"))
        return atBzip2;
    if (head.startsWith("MSCF"))
        return atCab;
    // The mark occupies bytes 257 to 261 of the first header, so shorter data cannot show it. A
    // tar whose header lacks the mark is not recognised by content.
    if (head.size() >= 262 && head.mid(257, 5) == "ustar")
        return atTar;
    return atUnknown;
}

void CheckZip(TZipArchive &Archive, const QString &ZipName, QIODevice *ZipStream,
              TAbArchiveType ArchiveType)
{
    if (ZipStream) {
        const QByteArray head = streamHead(ZipStream);
        TAbArchiveType type = atUnknown;
        // An empty stream stands for an archive still to be made. Its type is the forced one, else
        // it comes from the name given along with it, else it is zip.
        if (head.isEmpty()) {
            if (!ZipName.isEmpty()) {
                type = ArchiveType != atUnknown ? ArchiveType : ArchiveTypeFromName(ZipName);
                QFile f(ZipName);
                if (ArchiveType == atUnknown && f.size() > 0 && f.open(QIODevice::ReadOnly)) {
                    const TAbArchiveType seen = ArchiveTypeFromContent(f.read(512));
                    // The content of an existing file overrides its suffix, except where the two
                    // agree: a ".tar.gz" file shows only gzip in its first bytes and keeps the
                    // type its name gives.
                    if (seen != atUnknown && seen != type && !(type == atGzippedTar && seen == atGzip)
                        && !(type == atBzippedTar && seen == atBzip2))
                        type = seen;
                }
            } else {
                type = ArchiveType != atUnknown ? ArchiveType : atZip;
            }
            Archive.ForceType = type != atUnknown;
        } else {
            // For a stream with content the forced type wins. Without one the result may stay
            // unknown, and callers then fall back to zip.
            type = ArchiveType != atUnknown ? ArchiveType : ArchiveTypeFromContent(head);
            Archive.ForceType = ArchiveType != atUnknown;
        }
        Archive.ArchiveType = type;
        Archive.Stream = ZipStream;
        Archive.FileName.clear();
        return;
    }
    // Only the branch for names refuses this kind; a stream can be assigned to each kind.
    if (Archive.kind() == TZipArchive::Kind::Other)
        throw EArchiveError(QStringLiteral("Нельзя назначить ZipName данному объекту (функция CheckZip)"));
    Archive.FileName = ZipName;
    Archive.Stream = nullptr;
    // The suffix decides here, and one that is not known means zip; the file itself is not looked
    // at.
    TAbArchiveType type = ArchiveTypeFromName(ZipName);
    if (type == atUnknown)
        type = atZip;
    Archive.ArchiveType = type;
    Archive.ForceType = false;
}

// ---------------------------------------------------------------------------

void ZipAdd(const QString &ZipName, const QString &SourceFileNames, const QString &BaseDirectory,
            bool Recurse, const TArchiveWaitHook *Wait, const TZipEvents &Events)
{
    ZipAddL(ZipName, splitArchiveList(SourceFileNames), BaseDirectory, Recurse, Wait, Events);
}

void ZipAddL(const QString &ZipName, const QStringList &SourceFilesList, const QString &BaseDirectory,
             bool Recurse, const TArchiveWaitHook *Wait, const TZipEvents &Events)
{
    // No stream and no forced type, so the archive's name settles the type.
    ZipAddListEx(ZipName, nullptr, SourceFilesList, BaseDirectory, Recurse, atUnknown, Wait, Events);
}

void ZipAddSF(QIODevice *ZipStream, const QString &SourceFileNames, const QString &BaseDirectory,
              bool Recurse, TAbArchiveType ArchiveType, const TArchiveWaitHook *Wait,
              const TZipEvents &Events)
{
    ZipAddListEx(QString(), ZipStream, splitArchiveList(SourceFileNames), BaseDirectory, Recurse,
                 ArchiveType, Wait, Events);
}

void ZipAddListEx(const QString &ZipName, QIODevice *ZipStream, const QStringList &List,
                  const QString &BaseDirectory, bool Recurse, TAbArchiveType ArchiveType,
                  const TArchiveWaitHook *Wait, const TZipEvents &Events)
{
    // The base serves twice: relative items are looked up below it, and stored names are made
    // relative to it.
    const QString base = BaseDirectory.isEmpty() ? QDir::currentPath() : normalisedPath(BaseDirectory);
    // Collect first, so that a missing file changes nothing.
    QList<QPair<QString, QString>> files; // stored name, path
    for (const QString &rawItem : List) {
        const QString item = normalisedPath(rawItem.trimmed());
        if (item.isEmpty())
            continue;
        const QString full = QDir::isAbsolutePath(item) ? QDir::cleanPath(item)
                                                        : QDir::cleanPath(base + QLatin1Char('/') + item);
        const QFileInfo info(full);
        QStringList found;
        // Wildcards are honoured in the last part of a path only. A plain file is taken as it is,
        // and a folder with everything below it whatever Recurse says, which matters for masks
        // alone. A mask that matches nothing adds nothing, whereas a plain name that does not
        // exist is an error.
        if (!hasMaskChars(info.fileName()) && info.isFile()) {
            found << full;
        } else if (!hasMaskChars(info.fileName()) && info.isDir()) {
            found = filesMatching(full, QStringLiteral("*"), true);
        } else if (hasMaskChars(info.fileName())) {
            found = filesMatching(info.path(), info.fileName(), Recurse);
        } else {
            throw EArchiveError(QStringLiteral("Файл для упаковки не найден: %1").arg(rawItem));
        }
        for (const QString &f : found)
            files.append({storedNameFor(f, base), f});
    }
    // Reached only after each item was resolved; the archive is not opened before this call.
    packFiles(ZipName, ZipStream, ArchiveType, Wait, Events, files);
}

void ZipAddSS(QIODevice *ZipStream, QIODevice *SourceStream, const QString &FileName,
              bool InitSourceStream, TAbArchiveType ArchiveType, const TArchiveWaitHook *Wait,
              const TZipEvents &Events)
{
    // streamBytes reads the source from its start and restores the position, so both values of the
    // flag give the same result.
    Q_UNUSED(InitSourceStream);
    ZipAddStreamEx(QString(), ZipStream, SourceStream, FileName, ArchiveType, Wait, Events);
}

void ZipAddStreamEx(const QString &ZipName, QIODevice *ZipStream, QIODevice *SourceStream,
                    const QString &FileName, TAbArchiveType ArchiveType,
                    const TArchiveWaitHook *Wait, const TZipEvents &Events)
{
    if (!SourceStream)
        throw EArchiveError(QStringLiteral("Не задан поток с данными для упаковки"));
    // The source is read before the archive is opened, so a source that cannot be read leaves the
    // archive alone.
    const QByteArray data = streamBytes(SourceStream);
    auto writerPtr = openWriter(ZipName, ZipStream, ArchiveType, Wait, Events);
    ArchiveWriter &writer = *writerPtr;
    writer.addBytes(FileName, data, QDateTime::currentDateTime());
    writer.commit();
}

void ZipAddStreamList(const QString &ZipName, QIODevice *ZipStream,
                      const QList<QPair<QString, QIODevice *>> &Streams, int Level,
                      TAbArchiveType ArchiveType, const TArchiveWaitHook *Wait, const TZipEvents &Events)
{
    // The streams are all read first; a missing or unreadable one stops the call before the writer
    // exists.
    QList<QByteArray> contents;
    for (const auto &entry : Streams) {
        if (!entry.second)
            throw EArchiveError(QStringLiteral("Не задан поток с данными для упаковки"));
        contents << streamBytes(entry.second);
    }
    auto writerPtr = openWriter(ZipName, ZipStream, ArchiveType, Wait, Events);
    ArchiveWriter &writer = *writerPtr;
    // Must come before the entries are added, because ZipWriter records the level with each of
    // them.
    writer.setLevel(Level);
    // Taken once, so that the entries of one call carry the same time.
    const QDateTime now = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < Streams.size(); ++i)
        writer.addBytes(Streams[i].first, contents[i], now);
    writer.commit();
}

void ZipAddBytesList(const QString &ZipName, QIODevice *ZipStream, const QList<TZipBytesEntry> &Entries, int Level,
                     TAbArchiveType ArchiveType)
{
    auto writerPtr = openWriter(ZipName, ZipStream, ArchiveType, nullptr, {});
    ArchiveWriter &writer = *writerPtr;
    writer.setLevel(Level);
    // An entry without a valid time gets the current one, as writing it unchanged would store the
    // time 0.
    for (const TZipBytesEntry &entry : Entries)
        writer.addBytes(entry.Name, entry.Data, entry.Time.isValid() ? entry.Time : QDateTime::currentDateTime());
    writer.commit();
}

void ZipAddDirEx(const QString &ZipName, QIODevice *ZipStream, const QString &SourceDirname,
                 const QString &BaseDirectory, const QString &FileMask,
                 const QString &ExclusionMask, TAbArchiveType ArchiveType,
                 const TArchiveWaitHook *Wait, const TZipEvents &Events)
{
    QString source = normalisedPath(SourceDirname);
    // Without a source folder the base is packed, and without a base the current folder.
    if (source.isEmpty())
        source = BaseDirectory.isEmpty() ? QDir::currentPath() : normalisedPath(BaseDirectory);
    if (!QFileInfo(source).isDir())
        throw EArchiveError(QStringLiteral("Папка для упаковки не найдена: %1").arg(SourceDirname));
    // The base decides how much of the path is stored. For /d/in/a.txt a base of /d gives
    // "in/a.txt"; without a base the source folder itself serves, and the name is "a.txt".
    const QString base = BaseDirectory.isEmpty() ? source : normalisedPath(BaseDirectory);
    QStringList masks = splitArchiveList(FileMask);
    if (masks.isEmpty())
        masks << QStringLiteral("*.*");
    QStringList seen;
    QList<QPair<QString, QString>> files;
    for (const QString &mask : masks) {
        for (const QString &f : filesMatching(source, mask, true, ExclusionMask)) {
            // A file that fits several masks is packed once, at the place of the first mask it
            // matches.
            if (seen.contains(f))
                continue;
            seen << f;
            files.append({storedNameFor(f, base), f});
        }
    }
    packFiles(ZipName, ZipStream, ArchiveType, Wait, Events, files);
}

// ---------------------------------------------------------------------------

QString ZipExtractEx(const QString &ZipName, QIODevice *ZipStream, const QString &Directory,
                     TAbArchiveType ArchiveType, const QString &FileMask,
                     const QString &ExclusionMask, const TArchiveWaitHook *Wait,
                     const TZipEvents &Events)
{
    return ZipExtractSelected(ZipName, ZipStream, Directory, ArchiveType,
                              [&](const QString &name) { return selected(name, FileMask, ExclusionMask); }, true, true,
                              Wait, Events);
}

// Unpacks the entries that Select accepts, in archive order. It first opens the archive, chooses
// and compares the declared size with the limit, and only then touches the disk. If something
// fails or the user stops, files and folders created by this call are removed again; a file that
// was replaced is not brought back.
QString ZipExtractSelected(const QString &ZipName, QIODevice *ZipStream, const QString &Directory,
                           TAbArchiveType ArchiveType, const std::function<bool(const QString &)> &Select,
                           bool RestorePaths, bool CreateDirectory, const TArchiveWaitHook *Wait,
                           const TZipEvents &Events)
{
    auto readerPtr = openReader(ZipName, ZipStream, ArchiveType);
    ArchiveReader &reader = *readerPtr;
    const QString label = archiveLabel(ZipName, ZipStream);
    const QString dirPath = normalisedPath(Directory);
    if (dirPath.isEmpty())
        throw EArchiveError(QStringLiteral("Не задана папка для распаковки"));
    if (!CreateDirectory && !QFileInfo(dirPath).isDir())
        throw EArchiveError(QStringLiteral("Папка для распаковки не найдена: %1").arg(Directory));

    // Select and check everything before the first byte is written.
    std::vector<size_t> chosen;
    qint64 declared = 0;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const EntryInfo &e = reader.entries()[i];
        // When paths are not restored, folder entries have no use and are left out.
        if (!Select(e.name) || (!RestorePaths && e.isDir))
            continue;
        chosen.push_back(i);
        declared += e.size;
    }
    // An early refusal based on what the archive declares. The declared sizes may be too small, so
    // the budget below counts the real bytes again.
    if (declared > ArchiveLimits().MaxUnpackedSize)
        throw EArchiveError(diskLimitText(label));

    QStringList missingLevels; // levels of Directory created here, deepest first
    // Collected before mkpath creates the folders, as afterwards the new ones could not be told
    // from the old. With /a present and /a/b/c wanted, the list is /a/b/c, /a/b, which is the
    // order in which they can be removed.
    for (QString p = QDir::cleanPath(QFileInfo(dirPath).absoluteFilePath());
         !QFileInfo::exists(p) && p != QLatin1String("/"); p = QFileInfo(p).path())
        missingLevels << p;
    if (!QDir().mkpath(dirPath))
        throw EArchiveError(QStringLiteral("Не удаётся создать папку %1").arg(Directory));
    // Resolved after the folder was made, since canonicalFilePath returns an empty string for a
    // path that does not exist. Links in the caller's own path are followed here, so makeDir
    // judges only the levels below.
    const QString root = QFileInfo(dirPath).canonicalFilePath();

    TZipWaitFormHelper relay(Wait);
    relay.FExternalProgress = Events.OnArchiveProgress;
    relay.FExternalItemProgress = Events.OnArchiveItemProgress;

    QStringList createdFiles, createdDirs;
    auto makeDir = [&](const QString &path) {
        // Create each missing level and check that it stays below root.
        const QString rel = path.mid(root.size());
        QString cur = root;
        for (const QString &part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            cur += QLatin1Char('/') + part;
            const QFileInfo info(cur);
            // Tested before exists(), which follows links and would report on the link's target
            // instead.
            if (info.isSymLink())
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: путь \"%2\" проходит через символическую ссылку")
                                        .arg(label, cur));
            if (!info.exists()) {
                if (!QDir().mkdir(cur))
                    throw EArchiveError(QStringLiteral("Не удаётся создать папку %1").arg(cur));
                // Parents are recorded before their children; the clean-up walks the list
                // backwards.
                createdDirs << cur;
            } else if (!info.isDir()) {
                throw EArchiveError(QStringLiteral("Не удаётся создать папку %1: есть файл с таким именем").arg(cur));
            }
        }
    };

    // One budget and one progress counter for all entries, so both limit and percentage refer to
    // the whole operation.
    qint64 budget = ArchiveLimits().MaxUnpackedSize;
    ByteProgress progress{&relay, declared};
    try {
        for (size_t i : chosen) {
            const EntryInfo &e = reader.entries()[i];
            const QString stored = normalisedPath(e.name);
            // Without paths only the last part of the name is used: "a/b/c.txt" is written as
            // "c.txt" directly in the root.
            const QString target = root + QLatin1Char('/')
                + (RestorePaths ? stored : stored.mid(stored.lastIndexOf(QLatin1Char('/')) + 1));
            if (e.isDir) {
                makeDir(target);
                continue;
            }
            // The archive need not contain entries for its folders, so the parent is made for each
            // file. For a file directly in the root there is no level left to create.
            makeDir(QFileInfo(target).path());
            const QFileInfo info(target);
            // A link would redirect the output and a folder cannot be replaced by a file, so both
            // are refused. An ordinary existing file is replaced.
            if (info.isSymLink() || info.isDir())
                throw EArchiveError(QStringLiteral("Архив %1 отклонён: \"%2\" нельзя записать поверх существующего элемента")
                                        .arg(label, e.name));
            if (relay.ItemProgress(e.name, 0))
                throw EArchiveError(kAborted);
            TSaveFile out(target);
            // Without the fallback the save file does not write straight into the target, so a
            // broken-off entry does not leave a half-written file under the final name.
            out.setDirectWriteFallback(false);
            if (!out.open(QIODevice::WriteOnly))
                throw EArchiveError(QStringLiteral("Не удаётся создать файл %1: %2").arg(target, out.errorString()));
            // Has to be determined before commit() creates the file. The clean-up may delete only
            // files that were not there before.
            const bool existed = info.exists();
            // std::ref matters: std::function would copy the counter, and each entry would start
            // again from zero.
            reader.extract(i, out, budget, diskLimitText(label), std::ref(progress));
            if (!out.commit())
                throw EArchiveError(QStringLiteral("Ошибка записи файла %1: %2").arg(target, out.errorString()));
            // Recorded before the final report, because a stop answered to that report must remove
            // this file too.
            if (!existed)
                createdFiles << target;
            if (relay.ItemProgress(e.name, 100))
                throw EArchiveError(kAborted);
        }
    } catch (...) {
        // Files go first and folders after them, the deepest first, since rmdir removes only empty
        // folders. A folder that holds something else therefore stays.
        for (const QString &f : createdFiles)
            QFile::remove(f);
        for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it)
            QDir().rmdir(*it);
        for (const QString &level : missingLevels)
            QDir().rmdir(level);
        throw;
    }
    return relay.ResultFiles;
}

QString ZipExtractAll(const QString &ZipName, const QString &Dirname, const TArchiveWaitHook *Wait,
                      const TZipEvents &Events)
{
    return ZipExtractEx(ZipName, nullptr, Dirname, atUnknown, QStringLiteral("*.*"), QString(), Wait, Events);
}

bool ZipExtractFS(const QString &ZipName, QIODevice *OutStream, const QString &FileName,
                  const TArchiveWaitHook *Wait, const TZipEvents &Events)
{
    QFile file(ZipName);
    if (!file.open(QIODevice::ReadOnly))
        throw EArchiveError(QStringLiteral("Архив %1 не найден").arg(ZipName));
    // The type is forced to zip, so the content is not used to guess it. The file is read through
    // the stream, and archiveLabel still finds its name for messages.
    return ZipExtractSS(&file, OutStream, FileName, atZip, Wait, Events);
}

namespace {

// Writes the first file, in archive order, that Select accepts. Returns false without touching
// OutStream when there is none; failures are exceptions.
bool extractFirst(const QString &ZipName, QIODevice *ZipStream, QIODevice *OutStream, TAbArchiveType ArchiveType,
                  const std::function<bool(const QString &)> &Select, const TArchiveWaitHook *Wait,
                  const TZipEvents &Events)
{
    if ((!ZipStream && ZipName.isEmpty()) || !OutStream)
        throw EArchiveError(QStringLiteral("Не задан поток архива"));
    auto readerPtr = openReader(ZipName, ZipStream, ArchiveType);
    ArchiveReader &reader = *readerPtr;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const EntryInfo &e = reader.entries()[i];
        if (e.isDir)
            continue;
        if (!Select(e.name))
            continue;
        TZipWaitFormHelper relay(Wait);
        relay.FExternalProgress = Events.OnArchiveProgress;
        relay.FExternalItemProgress = Events.OnArchiveItemProgress;
        // Refuses by the declared size before anything is unpacked; the budget below does the same
        // for the real size.
        if (e.size > ArchiveLimits().MaxUnpackedMemory)
            throw EArchiveError(memoryLimitText(archiveLabel(ZipName, ZipStream)));
        if (relay.ItemProgress(e.name, 0))
            throw EArchiveError(kAborted);
        // Unpack into memory first, so that a failure leaves the caller's stream as it was.
        QBuffer tmp;
        tmp.open(QIODevice::WriteOnly);
        qint64 budget = ArchiveLimits().MaxUnpackedMemory;
        ByteProgress progress{&relay, e.size};
        reader.extract(i, tmp, budget, memoryLimitText(archiveLabel(ZipName, ZipStream)), std::ref(progress));
        // A closed stream is opened, and the data goes to its current position. Content it already
        // has is not removed.
        if (!OutStream->isOpen() && !OutStream->open(QIODevice::ReadWrite))
            throw EArchiveError(QStringLiteral("Поток для распаковки не удаётся открыть"));
        if (OutStream->write(tmp.data()) != tmp.data().size())
            throw EArchiveError(QStringLiteral("Ошибка записи в поток: %1").arg(OutStream->errorString()));
        // The answer is ignored because the data has been handed over already, and a stop could no
        // longer undo that.
        relay.ItemProgress(e.name, 100);
        return true;
    }
    return false;
}

} // namespace

bool ZipExtractSS(QIODevice *ZipStream, QIODevice *OutStream, const QString &FileName,
                  TAbArchiveType ArchiveType, const TArchiveWaitHook *Wait, const TZipEvents &Events)
{
    // An empty FileName accepts the first file in the archive; otherwise it is a list of masks.
    return extractFirst(QString(), ZipStream, OutStream, ArchiveType,
                        [&](const QString &name) { return FileName.isEmpty() || matchesArchiveMaskList(name, FileName); },
                        Wait, Events);
}

bool ZipExtractEntry(const QString &ZipName, const QString &EntryName, QIODevice *OutStream)
{
    // The name is brought into its stored form first and then compared without regard to case, as
    // ZipWriter does when it looks for an entry to replace.
    const QString wanted = archiveStoredName(EntryName);
    return extractFirst(ZipName, nullptr, OutStream, atZip,
                        [&](const QString &name) { return name.compare(wanted, Qt::CaseInsensitive) == 0; }, nullptr,
                        {});
}


QString ZipExtractAllSL(QIODevice *AZipStream, TZipStreamList &AOutStreamList,
                        TAbArchiveType ArchiveType, const TArchiveWaitHook *Wait,
                        const TZipEvents &Events)
{
    return ZipExtractAllSLEx(QString(), AZipStream, AOutStreamList, ArchiveType, Wait, Events);
}

QString ZipExtractAllSLEx(const QString &ZipName, QIODevice *ZipStream, TZipStreamList &AOutStreamList,
                          TAbArchiveType ArchiveType, const TArchiveWaitHook *Wait,
                          const TZipEvents &Events)
{
    // Emptied at the start and filled only at the very end, so after an exception the caller finds
    // an empty list and not a partial one.
    AOutStreamList.clear();
    auto readerPtr = openReader(ZipName, ZipStream, ArchiveType);
    ArchiveReader &reader = *readerPtr;
    const QString label = archiveLabel(ZipName, ZipStream);
    qint64 declared = 0;
    for (const EntryInfo &e : reader.entries())
        declared += e.size;
    if (declared > ArchiveLimits().MaxUnpackedMemory)
        throw EArchiveError(memoryLimitText(label));

    TZipWaitFormHelper relay(Wait);
    relay.FExternalProgress = Events.OnArchiveProgress;
    relay.FExternalItemProgress = Events.OnArchiveItemProgress;
    qint64 budget = ArchiveLimits().MaxUnpackedMemory;
    ByteProgress progress{&relay, declared};
    TZipStreamList out;
    QStringList names;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const EntryInfo &e = reader.entries()[i];
        if (e.isDir)
            continue;
        if (relay.ItemProgress(e.name, 0))
            throw EArchiveError(kAborted);
        auto stream = std::make_unique<TZipStream>(e.name);
        // Reserving saves repeated growth. The declared size is capped by what is left of the
        // budget, so a wrong declaration cannot reserve more than the limit allows.
        stream->buffer().reserve(qsizetype(std::min<qint64>(e.size, budget)));
        reader.extract(i, *stream, budget, memoryLimitText(label), std::ref(progress));
        // Rewound so that the receiver can read from the start; the position stood at the end
        // after writing.
        stream->seek(0);
        out.push_back(std::move(stream));
        names << e.name;
        if (relay.ItemProgress(e.name, 100))
            throw EArchiveError(kAborted);
    }
    AOutStreamList = std::move(out);
    // Same order as the streams in the list, folders left out of both.
    return names.join(QLatin1Char(';'));
}

// ---------------------------------------------------------------------------

namespace {

// Writes a new archive ZipName through Fill under a fresh name beside it, renamed over
// ZipName when whole; on failure the fresh name is removed and ZipName is left as it was.
void writeArchiveBeside(const QString &ZipName, int Level, int Threads, const TZipEvents &Events,
                        const std::function<void(ZipWriter &)> &Fill)
{
    const QFileInfo target(ZipName);
    if (!QDir().mkpath(target.absolutePath()))
        throw EArchiveError(QStringLiteral("Не удаётся создать папку %1").arg(target.absolutePath()));
    // A fresh name in the target's folder: the writer creates it, renamed at the end.
    QString partName;
    // Tries x.zip.part0 to x.zip.part999 and takes the first name that lstat does not find. lstat
    // also sees a link whose target is missing, so such a name counts as taken. The name is
    // cleared whenever it is taken, so an empty name after the loop means that none was free.
    for (int i = 0; i < 1000; ++i) {
        partName = target.absoluteFilePath() + QStringLiteral(".part%1").arg(i);
        struct stat st;
        if (::lstat(QFile::encodeName(partName).constData(), &st) != 0)
            break;
        partName.clear();
    }
    if (partName.isEmpty())
        throw EArchiveError(QStringLiteral("Не удаётся создать временный файл рядом с %1").arg(ZipName));
    try {
        // The writer lives only inside the try block, so it has let go of the file before the file
        // is renamed or removed.
        ZipWriter writer(partName, nullptr, atZip, nullptr, Events);
        writer.setLevel(Level);
        writer.setBlockDeflation(deflateWorkers(Threads));
        Fill(writer);
        writer.commit();
    } catch (...) {
        QFile::remove(partName);
        throw;
    }
    // Both names are in one folder, so the rename replaces an old archive in a single step.
    // QFile::rename would refuse a target that exists.
    if (::rename(QFile::encodeName(partName).constData(), QFile::encodeName(target.absoluteFilePath()).constData())
        != 0) {
        // Saved at once, because removing the file may change errno.
        const int err = errno;
        QFile::remove(partName);
        throw EArchiveError(QStringLiteral("Не удаётся записать архив %1: %2")
                                .arg(ZipName, QString::fromLocal8Bit(std::strerror(err))));
    }
}

}  // namespace

void ZipAddFilesAtLevel(const QString &ZipName, const QList<QPair<QString, QString>> &Files, int Level,
                        const TZipEvents &Events, int Threads)
{
    // Checks the whole list before anything is created. The archive is then built anew, so entries
    // of an existing ZipName are not kept, unlike with ZipAddListEx.
    for (const auto &f : Files)
        if (!QFileInfo(f.second).isFile())
            throw EArchiveError(QStringLiteral("Файл для упаковки не найден: %1").arg(f.second));
    writeArchiveBeside(ZipName, Level, Threads, Events, [&](ZipWriter &writer) {
        for (const auto &f : Files)
            writer.addFile(f.first, f.second);
    });
}

void ZipAddDescriptorAtLevel(const QString &ZipName, const QString &EntryName, int Fd, qint64 SizeHint,
                             int Level, std::atomic<qint64> *Read, int Threads)
{
    // No events are passed; a caller can follow the work through the counter Read from another
    // thread. The descriptor is read to its end and not closed.
    writeArchiveBeside(ZipName, Level, Threads, {},
                       [&](ZipWriter &writer) { writer.addDescriptor(EntryName, Fd, SizeHint, Read); });
}

QStringList ZipFileEntries(const QString &ZipName)
{
    // Read as zip whatever the name says, with the same checks as for unpacking: an archive that
    // ZipReader refuses raises an error here as well.
    ZipReader reader(ZipName, nullptr);
    QStringList out;
    for (const EntryInfo &e : reader.entries())
        if (!e.isDir)
            out << e.name;
    return out;
}

void ZipExtractEntryToFile(const QString &ZipName, const QString &EntryName, const QString &DestFile,
                           const TZipEvents &Events)
{
    ZipReader reader(ZipName, nullptr);
    size_t index = reader.entries().size();
    // The name must match exactly, including case, unlike in ZipExtractEntry. An index equal to
    // the number of entries means that nothing was found.
    for (size_t i = 0; i < reader.entries().size(); ++i)
        if (!reader.entries()[i].isDir && reader.entries()[i].name == EntryName) {
            index = i;
            break;
        }
    if (index == reader.entries().size())
        throw EArchiveError(QStringLiteral("В архиве %1 нет файла %2").arg(ZipName, EntryName));
    TWriteFile out(DestFile);
    // DestFile must not exist yet. This throw lies outside the try block on purpose of order: a
    // file that was already there is not removed by the handler below, which deletes only what
    // this call created.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw EArchiveError(QStringLiteral("Не удаётся создать файл %1: %2").arg(DestFile, out.errorString()));
    TZipWaitFormHelper relay;
    relay.FExternalProgress = Events.OnArchiveProgress;
    relay.FExternalItemProgress = Events.OnArchiveItemProgress;
    const qint64 total = reader.entries()[index].size;
    qint64 done = 0;
    qint64 budget = ArchiveLimits().MaxUnpackedSize;
    try {
        if (relay.ItemProgress(EntryName, 0))
            throw EArchiveError(kAborted);
        // Progress here is that of the single entry, reported after each chunk and capped at 100;
        // the lambda returns false to stop, the reverse of ItemProgress. With 1000000 bytes
        // declared, the first chunk of 262144 reports 26.
        reader.extract(index, out, budget, QStringLiteral("Распакованный файл %1 превышает допустимый размер").arg(EntryName),
                       [&](qint64 n) {
                           done += n;
                           return !relay.ItemProgress(EntryName, total > 0 ? int(std::min<qint64>(100, done * 100 / total)) : 100);
                       });
        // Flushed inside the try block, so that a write error which shows only now also removes
        // the file.
        if (!out.flush())
            throw EArchiveError(QStringLiteral("Ошибка записи при распаковке %1: %2").arg(EntryName, out.errorString()));
        out.close();
    } catch (...) {
        // Closed before it is removed, so no buffered data is written afterwards.
        out.close();
        QFile::remove(DestFile);
        throw;
    }
}

namespace kw::detail {

void setZipDeflateFault(std::function<QString(qint64 Block)> Fault)
{
    // Holds the mutex the workers use, so the change does not meet a running call and applies to
    // blocks begun later. An empty function switches the fault off.
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_deflateFault = std::move(Fault);
}

} // namespace kw::detail
