/*
 * Reads, edits and writes INI text, with the typed accessors turned into plain string reads and
 * writes that each store supplies. Both stores keep their content in an IniDocument, which splits
 * text into sections of raw lines and remembers where names and values lie, so untouched lines can
 * be written back as they were. The memory store loads once in its constructor and saves when
 * UpdateFile is called. The disk store compares the file's size, time and inode before a read and
 * parses again when they differ. Its writes go through changeLocked, which takes the lock, reads
 * again, edits the document and replaces the file.
 */
#include "platform/os/IniFiles.h"

#include "platform/os/OsError.h"
#include "platform/os/PrivateFiles.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A typed value stored as text: blank text or text that does not parse gives the default.
template <class T>
T parseOrDefault(const QString &text, T defaultValue, bool (*tryParse)(QStringView, T &, const kw::FormatSettings &))
{
    // The parser fills a local value, so whatever a failed parse leaves in it is dropped and the
    // caller gets the default.
    T v{};
    return !text.trimmed().isEmpty() && tryParse(text, v, kw::FormatSettings::global()) ? v : defaultValue;
}

// Takes off one pair of equal quotes: "a b" in double quotes gives a b, while a value opening with
// a double quote and closing with a single one stays whole. The length test keeps a lone quote
// character from counting as both its own opening and closing quote.
QString unquoteValue(QStringView v)
{
    if (v.size() > 1) {
        const QChar f = v.front();
        if ((f == u'"' || f == u'\'') && v.back() == f)
            return v.mid(1, v.size() - 2).toString();
    }
    return v.toString();
}

// A line break inside a name or value would split the line and could add
// keys or sections of its own; it is written as a blank.
QString oneLine(const QString &text)
{
    if (!text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString t = text;
    // CR LF goes first so that the pair becomes one blank; the two single replacements below would
    // make two of it.
    t.replace(QLatin1String("\r\n"), QLatin1String(" "));
    t.replace(u'\r', u' ');
    t.replace(u'\n', u' ');
    return t;
}

bool sameName(QStringView a, QStringView b)
{
    // Simple case folding keeps the length, so names of different lengths differ.
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomIniFile

TCustomIniFile::TCustomIniFile(const QString &fileName) : fileName_(fileName) {}

TCustomIniFile::~TCustomIniFile() = default;

// Accepts blanks around the number. "$1F" and "0x1F" both give 31; a bare "0x" is too short for
// the hexadecimal branch, goes to the decimal one and fails there. On failure toLongLong yields 0,
// so callers must test the result and not the value.
bool kw::parseIniInteger(const QString &text, qint64 &value)
{
    const QString t = text.trimmed();
    bool ok = false;
    if (t.startsWith(u'$'))
        value = t.mid(1).toLongLong(&ok, 16);
    else if (t.size() >= 3 && (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"))))
        value = t.mid(2).toLongLong(&ok, 16);
    else
        value = t.toLongLong(&ok, 10);
    return ok;
}

// A missing key reads as an empty string, which does not parse, so it gives the default just as
// malformed text does.
int TCustomIniFile::ReadInteger(const QString &section, const QString &ident, int defaultValue)
{
    qint64 v = 0;
    if (!kw::parseIniInteger(ReadString(section, ident, QString()), v))
        return defaultValue;
    // The accepted range joins signed and unsigned 32-bit numbers, -2147483648 to 4294967295.
    // Numbers above 2147483647 wrap below: 2147483648 reads as -2147483648, while 4294967296 is
    // out of range and gives the default.
    if (v > 0xFFFFFFFFLL || v < -0x80000000LL)
        return defaultValue;
    return int(qint32(quint32(v)));  // "$FFFFFFFF" reads as -1
}

void TCustomIniFile::WriteInteger(const QString &section, const QString &ident, int value)
{
    WriteString(section, ident, QString::number(value));
}

// Only numbers count: any non-zero integer is true, and a word such as "true" does not parse, so
// it gives the default.
bool TCustomIniFile::ReadBool(const QString &section, const QString &ident, bool defaultValue)
{
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString &section, const QString &ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TCustomIniFile::ReadFloat(const QString &section, const QString &ident, double defaultValue)
{
    return parseOrDefault(ReadString(section, ident, QString()), defaultValue, &kw::tryStrToFloat);
}

void TCustomIniFile::WriteFloat(const QString &section, const QString &ident, double value)
{
    WriteString(section, ident, kw::floatToStr(value));
}

TDateTime TCustomIniFile::ReadDate(const QString &section, const QString &ident, TDateTime defaultValue)
{
    return parseOrDefault(ReadString(section, ident, QString()), defaultValue, &kw::tryStrToDate);
}

void TCustomIniFile::WriteDate(const QString &section, const QString &ident, TDateTime value)
{
    WriteString(section, ident, kw::dateToStr(value));
}

TDateTime TCustomIniFile::ReadDateTime(const QString &section, const QString &ident, TDateTime defaultValue)
{
    return parseOrDefault(ReadString(section, ident, QString()), defaultValue, &kw::tryStrToDateTime);
}

void TCustomIniFile::WriteDateTime(const QString &section, const QString &ident, TDateTime value)
{
    WriteString(section, ident, kw::dateTimeToStr(value));
}

TDateTime TCustomIniFile::ReadTime(const QString &section, const QString &ident, TDateTime defaultValue)
{
    return parseOrDefault(ReadString(section, ident, QString()), defaultValue, &kw::tryStrToTime);
}

void TCustomIniFile::WriteTime(const QString &section, const QString &ident, TDateTime value)
{
    WriteString(section, ident, kw::timeToStr(value));
}

// Gives "0AFF" back as the two bytes 10 and 255. The digits are checked by hand because
// QByteArray::fromHex skips characters that are not hexadecimal, so damaged text would turn into
// shorter, wrong data instead of empty bytes. An odd number of digits is refused for the same
// reason.
QByteArray TCustomIniFile::ReadBinaryStream(const QString &section, const QString &ident)
{
    const QByteArray hex = ReadString(section, ident, QString()).trimmed().toLatin1();
    if (hex.size() % 2 != 0)
        return {};
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    return QByteArray::fromHex(hex);
}

void TCustomIniFile::WriteBinaryStream(const QString &section, const QString &ident, const QByteArray &value)
{
    WriteString(section, ident, QString::fromLatin1(value.toHex().toUpper()));
}

bool TCustomIniFile::SectionExists(const QString &section)
{
    return ReadSections().contains(section, Qt::CaseInsensitive);
}

bool TCustomIniFile::ValueExists(const QString &section, const QString &ident)
{
    return ReadSection(section).contains(ident, Qt::CaseInsensitive);
}

// The general form costs one erase and one write per pair, and an empty list just erases the
// section. TIniFile overrides it to do everything in a single file write.
void TCustomIniFile::ReplaceSection(const QString &section, const QList<QPair<QString, QString>> &values)
{
    EraseSection(section);
    for (const auto &v : values)
        WriteString(section, v.first, v.second);
}

// ---------------------------------------------------------------------------
// IniDocument

namespace kw {

void IniDocument::clear()
{
    preamble_.clear();
    sections_.clear();
}

// Builds a key line without blanks around the equals sign; nameAt stays 0. For "Name" and "Abc"
// raw is "Name=Abc", valueAt is 5 and valueLen is 3.
IniDocument::Line IniDocument::Line::key(const QString &name, const QString &value)
{
    Line l;
    l.raw = name + u'=' + value;
    l.isKey = true;
    l.nameLen = name.size();
    l.valueAt = name.size() + 1;
    l.valueLen = value.size();
    return l;
}

// Replaces the whole content. Lines that are neither headers nor keys are kept as raw text, and
// repeated sections or keys stay separate entries; the lookups decide which of them counts.
void IniDocument::parse(const QString &text)
{
    clear();
    QStringView all(text);
    if (all.startsWith(QChar(0xFEFF)))
        all = all.mid(1);
    qsizetype pos = 0;
    while (pos < all.size()) {
        qsizetype end = pos;
        while (end < all.size() && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        const QStringView rawView = all.mid(pos, end - pos);
        // CR LF, LF or a lone CR end a line.
        pos = end;
        if (pos < all.size() && all[pos] == u'\r')
            ++pos;
        if (pos < all.size() && all[pos] == u'\n')
            ++pos;

        const QStringView t = rawView.trimmed();
        // The header ends at the first closing bracket. A line with an opening bracket but no
        // closing one falls through and is stored as an ordinary line, even as a key when it has
        // an equals sign.
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            if (close > 0) {
                Section s;
                s.name = t.mid(1, close - 1).trimmed().toString();
                sections_.push_back(std::move(s));
                continue;
            }
        }
        Line line;
        line.raw = rawView.toString();
        if (!t.isEmpty() && !t.startsWith(u';')) {
            const qsizetype eq = t.indexOf(u'=');
            // An equals sign at the very start leaves no name, so such a line is kept only as
            // text.
            if (eq > 0) {
                // Positions are stored as offsets into raw, not as views, so they stay right when
                // the Line is copied or moved. For "  Name = Abc" lead is 2 and eq is 5, which
                // gives nameAt 2, nameLen 4, valueAt 9 and valueLen 3.
                const qsizetype lead = t.data() - rawView.data();
                const QStringView name = t.left(eq).trimmed();
                const QStringView value = t.mid(eq + 1).trimmed();
                line.isKey = true;
                line.nameAt = lead + (name.data() - t.data());
                line.nameLen = name.size();
                // An empty value gets the place just after the equals sign, so the offset does not
                // depend on where trimming leaves an empty view: "Name=" gives 5.
                line.valueAt = value.isEmpty() ? lead + eq + 1 : lead + (value.data() - t.data());
                line.valueLen = value.size();
            }
        }
        if (sections_.empty())
            preamble_.push_back(std::move(line));
        else
            sections_.back().lines.push_back(std::move(line));
    }
}

// Key, comment and blank lines go out from their raw text, while headers are built again from the
// stored name. The last line gets a line break too.
QString IniDocument::text(const QString &lineBreak) const
{
    QString out;
    for (const Line &l : preamble_)
        out += l.raw + lineBreak;
    for (const Section &s : sections_) {
        out += u'[' + s.name + u']' + lineBreak;
        for (const Line &l : s.lines)
            out += l.raw + lineBreak;
    }
    return out;
}

// Returns the first section of that name, so a later section with the same name is not searched.
// The pointer is valid only until sections_ next grows or shrinks.
IniDocument::Section *IniDocument::findSection(const QString &name)
{
    const QString n = name.trimmed();
    for (Section &s : sections_)
        if (sameName(s.name, n))
            return &s;
    return nullptr;
}

const IniDocument::Section *IniDocument::findSection(const QString &name) const
{
    return const_cast<IniDocument *>(this)->findSection(name);
}

bool IniDocument::hasSection(const QString &section) const
{
    return findSection(section) != nullptr;
}

void IniDocument::addSection(const QString &section)
{
    if (!findSection(section)) {
        Section fresh;
        fresh.name = section.trimmed();
        sections_.push_back(std::move(fresh));
    }
}

// The first matching key wins when a name is repeated. This is where enclosing quotes come off;
// values() returns them as stored. The output is left alone when nothing is found.
bool IniDocument::find(const QString &section, const QString &ident, QString &value) const
{
    const Section *s = findSection(section);
    if (!s)
        return false;
    const QString id = ident.trimmed();
    for (const Line &l : s->lines)
        if (l.isKey && sameName(l.name(), id)) {
            value = unquoteValue(l.value());
            return true;
        }
    return false;
}

bool IniDocument::set(const QString &sectionName, const QString &ident, const QString &rawValue)
{
    const QString id = oneLine(ident).trimmed();
    const QString value = oneLine(rawValue);
    QString section = oneLine(sectionName);
    // The parser ends a header at the first closing bracket, so "a]b" would come back as "a" after
    // a reload; it is stored as "a_b".
    section.replace(u']', u'_');
    Section *s = findSection(section);
    if (!s) {
        Section fresh;
        fresh.name = section.trimmed();
        sections_.push_back(std::move(fresh));
        // The pointer is taken after push_back, which may move every section to new storage.
        s = &sections_.back();
    }
    for (Line &l : s->lines)
        if (l.isKey && sameName(l.name(), id)) {
            // The comparison uses the stored value with its quotes, so writing abc over a quoted
            // "abc" counts as a change and drops the quotes.
            if (l.value() == value)
                return false;
            // The line is built anew, so indentation and blanks around the equals sign go: "  Name
            // = 1" set to 2 becomes "Name=2".
            l = Line::key(l.name().toString(), value);  // the stored spelling of the name is kept
            return true;
        }
    Line line = Line::key(id, value);
    // A new key goes after the section's last key, before trailing blank lines.
    auto pos = s->lines.end();
    // Only blank lines are stepped over; a comment at the end of the section stops the walk, and
    // the new key lands after it.
    while (pos != s->lines.begin() && std::prev(pos)->raw.trimmed().isEmpty() && !std::prev(pos)->isKey)
        --pos;
    s->lines.insert(pos, std::move(line));
    return true;
}

// Removes every repetition of the key in the section. Stopping at the first would let find()
// return the next one, and the key would seem to come back with another value.
bool IniDocument::removeKey(const QString &section, const QString &ident)
{
    Section *s = findSection(section);
    if (!s)
        return false;
    const QString id = ident.trimmed();
    bool removed = false;
    for (auto it = s->lines.begin(); it != s->lines.end();) {
        if (it->isKey && sameName(it->name(), id)) {
            it = s->lines.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

// Removes all sections of that name, not just the first one that lookups use, so a repeated
// section does not surface afterwards.
bool IniDocument::removeSection(const QString &section)
{
    const QString n = section.trimmed();
    const auto before = sections_.size();
    std::erase_if(sections_, [&](const Section &s) { return sameName(s.name, n); });
    return sections_.size() != before;
}

// Names that differ only in letter case are listed once, in the spelling that comes first in the
// file.
QStringList IniDocument::sections() const
{
    QStringList out;
    for (const Section &s : sections_)
        if (!out.contains(s.name, Qt::CaseInsensitive))
            out << s.name;
    return out;
}

QStringList IniDocument::idents(const QString &section) const
{
    QStringList out;
    if (const Section *s = findSection(section))
        for (const Line &l : s->lines)
            if (l.isKey && !out.contains(l.name(), Qt::CaseInsensitive))
                out << l.name().toString();
    return out;
}

// Unlike idents(), this lists repeated keys each time they occur, and the values keep their
// enclosing quotes.
QStringList IniDocument::values(const QString &section) const
{
    QStringList out;
    if (const Section *s = findSection(section))
        for (const Line &l : s->lines)
            if (l.isKey)
                out << l.name() + u'=' + l.value();
    return out;
}

// Plain ASCII is valid UTF-8, so such a file is not reported as Windows-1251, and Cyrillic text
// added to it later is saved as UTF-8.
QString decodeIniBytes(const QByteArray &bytes, bool *was1251)
{
    const bool utf8 = isValidUtf8(bytes);
    if (was1251)
        *was1251 = !utf8;
    return decodeUtf8Or1251(bytes);
}

void writeFileAtomically(const QString &fileName, const QByteArray &bytes)
{
    const QFileInfo info(fileName);
    // The result is not tested here: when the folder could not be made, opening the file below
    // fails and raises the error.
    QDir().mkpath(info.absolutePath());
    TSaveFile f(fileName);
    // The explicit flush: a write that fails only when the buffer goes out (a full
    // disk) is otherwise not seen by commit, which would put the cut file in place.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush() || !f.commit())
        throw EOsError(QStringLiteral("Не могу записать файл \"%1\": %2")
                           .arg(QDir::toNativeSeparators(info.absoluteFilePath()), f.errorString()));
}

}  // namespace kw

namespace {

// Opens an INI file for reading without waiting: a FIFO or another special
// file at the name is no INI file (opening a FIFO would wait for its writer).
bool openIniForReading(QFile &f)
{
    const int fd = ::open(QFile::encodeName(f.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The present flags are fetched so that only O_NONBLOCK is taken off once the file is known to
    // be a regular one. The flag was needed just for the open itself.
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status == -1
        || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0
        || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // From here the QFile owns the descriptor and closes it; on the failure path above it still
    // belonged to this function.
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMemIniFile

TMemIniFile::TMemIniFile(const QString &fileName) : TCustomIniFile(fileName)
{
    // The file is read only here, so later changes on disk are not seen. A missing or unreadable
    // file leaves the document empty.
    if (!fileName.isEmpty()) {
        QFile f(fileName);
        if (openIniForReading(f))
            doc_.parse(kw::decodeIniBytes(f.readAll()));
    }
}

QString TMemIniFile::ReadString(const QString &section, const QString &ident, const QString &defaultValue)
{
    QString v;
    return doc_.find(section, ident, v) ? v : defaultValue;
}

void TMemIniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    doc_.set(section, ident, value);
}

QStringList TMemIniFile::ReadSection(const QString &section) { return doc_.idents(section); }
QStringList TMemIniFile::ReadSections() { return doc_.sections(); }
QStringList TMemIniFile::ReadSectionValues(const QString &section) { return doc_.values(section); }
void TMemIniFile::EraseSection(const QString &section) { doc_.removeSection(section); }
void TMemIniFile::DeleteKey(const QString &section, const QString &ident) { doc_.removeKey(section, ident); }

// Writes UTF-8 with LF line breaks, whatever encoding and line breaks the file was read with.
// Changes not followed by this call are lost with the object.
void TMemIniFile::UpdateFile()
{
    if (!FileName().isEmpty())
        kw::writeFileAtomically(FileName(), doc_.text().toUtf8());
}

// Lists sections and keys only: comments, blank lines and anything before the first header are
// left out, and one empty line closes each section.
QStringList TMemIniFile::GetStrings() const
{
    QStringList out;
    for (const QString &section : doc_.sections()) {
        out << u'[' + section + u']';
        out << doc_.values(section);
        out << QString();
    }
    return out;
}

// Builds the document through set(), so repeated sections merge and the last value of a repeated
// key wins, whereas parse() keeps all of them and lookups take the first. Comments and lines
// before the first header are dropped.
void TMemIniFile::SetStrings(const QStringList &lines)
{
    doc_.clear();
    QString current;
    bool inSection = false;
    for (const QString &raw : lines) {
        const QString t = raw.trimmed();
        if (t.isEmpty() || t.startsWith(u';'))
            continue;
        if (t.startsWith(u'[') && t.endsWith(u']')) {
            current = t.mid(1, t.size() - 2).trimmed();
            inSection = true;
            // Adding the section at its header keeps one that has no keys; set() would create only
            // those that have some.
            doc_.addSection(current);
            continue;
        }
        if (!inSection)
            continue;
        const int eq = t.indexOf(u'=');
        if (eq > 0)
            doc_.set(current, t.left(eq).trimmed(), t.mid(eq + 1).trimmed());
    }
}

void TMemIniFile::Clear() { doc_.clear(); }

// ---------------------------------------------------------------------------
// TIniFile

TIniFile::TIniFile(const QString &fileName) : TCustomIniFile(fileName)
{
    refresh();
}

// Brings doc_ up to date with the file and does nothing when size, time and inode all match the
// last read. In stampSize_, -1 marks a file that was missing or could not be opened and -2 forces
// a read; real sizes are not negative, so neither matches an existing file.
void TIniFile::refresh()
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(FileName());
    if (::stat(path.constData(), &st) != 0) {
        if (stampSize_ != -1)
            doc_.clear();
        stampSize_ = -1;
        return;
    }
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
    const qint64 time = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (stampSize_ == qint64(st.st_size) && stampTime_ == time && stampInode_ == quint64(st.st_ino))
        return;
    QFile f(FileName());
    if (!openIniForReading(f)) {
        doc_.clear();
        stampSize_ = -1;
        return;
    }
    const QByteArray bytes = f.readAll();
    doc_.parse(kw::decodeIniBytes(bytes, &legacy1251_));
    // One CR LF anywhere makes the whole file use CR LF at the next save.
    lineBreak_ = bytes.contains("\r\n") ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // The stamp comes from the stat made before reading. If the file is replaced in between, the
    // older stamp does not match the new file and the next access reads it again; a stamp taken
    // afterwards could hide that change.
    stampSize_ = qint64(st.st_size);
    stampTime_ = time;
    stampInode_ = quint64(st.st_ino);
}

void TIniFile::save()
{
    const QString text = doc_.text(lineBreak_);
    QByteArray bytes;
    // Starts as true so that a file that is not Windows-1251 goes straight to UTF-8. For a
    // Windows-1251 file the encoder reports whether characters were lost.
    bool lossy = true;
    if (legacy1251_)
        bytes = kw::encodeCodePage(kw::CodePage::Win1251, text, &lossy);
    if (lossy)
        bytes = text.toUtf8();
    kw::writeFileAtomically(FileName(), bytes);
    // Once a text did not fit Windows-1251 and went out as UTF-8, the file counts as UTF-8 from
    // then on.
    legacy1251_ = legacy1251_ && !lossy;
    stampSize_ = -2;  // read our own write back on the next access
}

namespace {

// The advisory write lock of an INI file, held for the life of the object. A
// folder where the companion cannot be made (read-only) gets no lock: the
// write itself fails there anyway and says so.
class IniWriteLock
{
public:
    explicit IniWriteLock(const QString &fileName)
    {
        const QFileInfo info(fileName);
        QDir().mkpath(info.absolutePath());
        // The lock sits on a companion file because each save renames a new file over the INI. A
        // lock on the INI itself would stay with the replaced file, and a writer opening the new
        // one would not be held back.
        const QString lockName = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
        fd_ = kw::os::openForWriting(lockName, O_RDWR | O_CREAT, 0666);
        if (fd_ < 0)
            return;
        // A signal can interrupt the wait, in which case the lock is asked for again.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~IniWriteLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    IniWriteLock(const IniWriteLock &) = delete;
    IniWriteLock &operator=(const IniWriteLock &) = delete;

private:
    int fd_ = -1;
};

}  // namespace

// The callable must work on doc_ directly and not call the public write methods. Those would open
// the companion a second time, and since flock treats separate opens as separate holders even
// within one process, the call would wait for itself forever.
template <class F>
void TIniFile::changeLocked(F change)
{
    // Declared first, so it is released last: the lock covers the read, the change and the save,
    // also when save() raises.
    const IniWriteLock lock(FileName());
    // The file is read again whatever its stamp says: a writer in another
    // process may have replaced it within the stamp's resolution.
    stampSize_ = -2;
    refresh();
    if (change())
        save();
}

QString TIniFile::ReadString(const QString &section, const QString &ident, const QString &defaultValue)
{
    refresh();
    QString v;
    return doc_.find(section, ident, v) ? v : defaultValue;
}

void TIniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    // An unchanged value leaves the file untouched, unless the file does not exist yet; then it is
    // written anyway.
    changeLocked([&] { return doc_.set(section, ident, value) || !QFileInfo::exists(FileName()); });
}

QStringList TIniFile::ReadSection(const QString &section)
{
    refresh();
    return doc_.idents(section);
}

QStringList TIniFile::ReadSections()
{
    refresh();
    return doc_.sections();
}

QStringList TIniFile::ReadSectionValues(const QString &section)
{
    refresh();
    return doc_.values(section);
}

void TIniFile::EraseSection(const QString &section)
{
    // When no section of that name was there, removeSection returns false and the file is not
    // rewritten.
    changeLocked([&] { return doc_.removeSection(section); });
}

void TIniFile::DeleteKey(const QString &section, const QString &ident)
{
    changeLocked([&] { return doc_.removeKey(section, ident); });
}

void TIniFile::ReplaceSection(const QString &section, const QList<QPair<QString, QString>> &values)
{
    // All edits happen in memory and are saved once, so other processes see either the old section
    // or the complete new one. The section is removed and created again, which moves it to the end
    // of the file.
    changeLocked([&] {
        bool changed = doc_.removeSection(section);
        if (values.isEmpty()) {
            doc_.addSection(section);
            changed = true;
        }
        // set() must stand before "changed" in the condition: the other way round, the short
        // circuit would skip every pair after the first change. A name given twice ends up with
        // its last value.
        for (const auto &v : values)
            changed = doc_.set(section, v.first, v.second) || changed;
        return changed || !QFileInfo::exists(FileName());
    });
}

void TIniFile::UpdateFile()
{
    // Every write has reached the file already.
}
