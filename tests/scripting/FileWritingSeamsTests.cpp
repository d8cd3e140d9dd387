// Every way the program writes a file someone named (a script, a setting, a
// dialog, the command line) keeps off another user's link: such a link at the
// name or on the way is refused with the link and its owner, and the file it
// points at keeps its bytes. The user's own link is followed (or, by the ways
// that make the file anew and rename it into place, replaced by the new file);
// a plain file is written.
#include "scripting/FastScriptUnit.h"
#include "ScriptRunResult.h"

#include "core/ZipKit.h"
#include "core/kwFiles.h"
#include "platform/inet/FileSink.h"
#include "platform/office/XlsxWriter.h"
#include "platform/os/IniFiles.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::test::TempDirTest;

// The user's own link is followed, or the name is made anew in its place.
enum class OwnLink { Followed, Replaced };

struct Seam
{
    const char *name;
    // Writes Path; empty when done, else the failure's text.
    std::function<QString(const QString &path)> write;
    OwnLink ownLink = OwnLink::Followed;
    // What a file there holds beforehand (it must be valid for the seam's format).
    QByteArray seed = "old\n";
    // Whether the failure's text carries the reason (FileCreate gives -1 alone).
    bool saysWhy = true;
};

class FileWritingSeamsTest : public TempDirTest
{
protected:
    void SetUp() override { InstallScriptHost(); }

    static QString lit(const QString &s)
    {
        QString q = s;
        q.replace(u'\'', QStringLiteral("''"));
        return u'\'' + q + u'\'';
    }
    // Runs the script; empty when its R is 'ok', else what it gave.
    static QString script(const QString &body)
    {
        TMyFastScript s;
        s.SyntaxType = QStringLiteral("PascalScript");
        const QString r = kw::test::runForR(s, QStringLiteral("var R: Variant; S: TFileStream; L: TStringList; H: Integer;\nbegin\n")
                                                   + body + QStringLiteral("\nend."));
        return r == QLatin1String("ok") ? QString() : r;
    }
    static QString caught(const std::function<void()> &f)
    {
        try {
            f();
            return QString();
        } catch (const kw::Exception &e) {
            return e.message();
        }
    }

    std::vector<Seam> seams()
    {
        const QByteArray emptyZip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
        return {
            {"a file written in place (tables, exports, scripts' streams)",
             [](const QString &p) {
                 TWriteFile f(p);
                 if (!f.open(QIODevice::WriteOnly) || f.write("new\n") != 4 || !f.flush())
                     return f.errorString().isEmpty() ? QStringLiteral("failed") : f.errorString();
                 return QString();
             }},
            {"a file appended to",
             [](const QString &p) {
                 TWriteFile f(p);
                 if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write("more\n") != 5 || !f.flush())
                     return f.errorString().isEmpty() ? QStringLiteral("failed") : f.errorString();
                 return QString();
             }},
            {"a file replaced whole (saved documents, settings, reports)",
             [](const QString &p) {
                 TSaveFile f(p);
                 if (!f.open(QIODevice::WriteOnly) || f.write("new\n") != 4 || !f.commit())
                     return f.errorString().isEmpty() ? QStringLiteral("failed") : f.errorString();
                 return QString();
             }},
            {"WriteFileWhole", [](const QString &p) { return caught([&] { WriteFileWhole(p, "new\n"); }); }},
            {"an INI file saved",
             [](const QString &p) {
                 return caught([&] {
                     TMemIniFile ini(p);
                     ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("new"));
                     ini.UpdateFile();
                 });
             }},
            {"a download's file",
             [](const QString &p) {
                 kw::inet::TFileSink sink(p);
                 if (!sink.openFor(false) || sink.write("new\n") != 4 || !sink.finish())
                     return sink.errorString();
                 return QString();
             }},
            {"an archive",
             [](const QString &p) {
                 return caught([&] {
                     TAbZipKit zip;
                     zip.OpenArchive(p);
                     zip.AddFromStream(QStringLiteral("a.txt"), "new\n");
                     zip.Save();
                 });
             },
             OwnLink::Replaced, emptyZip},
            {"an Excel book",
             [](const QString &p) {
                 return caught([&] {
                     kw::office::XlsxWriter book(p);
                     book.addSheet();
                     book.writeText(0, 0, u"new");
                     book.close();
                 });
             },
             OwnLink::Replaced},
            {"a script's StringToFile",
             [](const QString &p) { return script(QStringLiteral("StringToFile(%1, 'new'); R := 'ok';").arg(lit(p))); }},
            {"a script's TFileStream.Create(fmCreate)",
             [](const QString &p) {
                 return script(QStringLiteral("S := TFileStream.Create(%1, fmCreate); S.Free; R := 'ok';").arg(lit(p)));
             }},
            {"a script's TStringList.SaveToFile",
             [](const QString &p) {
                 return script(QStringLiteral("L := TStringList.Create; L.Add('new'); L.SaveToFile(%1); L.Free; "
                                              "R := 'ok';")
                                   .arg(lit(p)));
             }},
            {"a script's FileCreate",
             [](const QString &p) {
                 return script(QStringLiteral("H := FileCreate(%1); if H > 0 then begin FileWrite(H, 'new', 3); "
                                              "FileClose(H); R := 'ok'; end else R := IntToStr(H);")
                                   .arg(lit(p)));
             },
             OwnLink::Followed, "old\n", false},
        };
    }
};

bool isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(FileWritingSeamsTest, NoSeamWritesThroughAnotherUsersLink)
{
    const bool secondUser = ::geteuid() == 0;
    if (!secondUser)
        std::printf("[  SKIPPED ] links of another user: giving a link to another user needs root\n");
    ASSERT_TRUE(QDir().mkpath(tmp.file(QStringLiteral("pub"))));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.file(QStringLiteral("pub"))).constData(), 01777), 0);
    const auto link = [&](const QString &to, const QString &name, bool foreign) {
        const QString path = tmp.file(name);
        EXPECT_TRUE(QFile::link(to, path)) << path.toStdString();
        if (foreign)
            EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        return path;
    };
    int n = 0;
    for (const Seam &seam : seams()) {
        SCOPED_TRACE(seam.name);
        const QString k = QString::number(++n);
        const QString priv = QStringLiteral("private%1").arg(k);

        // A plain file is written.
        const QString plain = tmp.write(QStringLiteral("pub/plain%1").arg(k), seam.seed);
        EXPECT_EQ(seam.write(plain), QString());
        EXPECT_NE(tmp.read(QStringLiteral("pub/plain%1").arg(k)), seam.seed);

        // The user's own link.
        const QString mine = tmp.write(priv + QStringLiteral("/mine"), seam.seed);
        const QString own = link(mine, QStringLiteral("pub/own%1").arg(k), false);
        EXPECT_EQ(seam.write(own), QString());
        if (seam.ownLink == OwnLink::Followed) {
            EXPECT_TRUE(isLink(own));
            EXPECT_NE(tmp.read(priv + QStringLiteral("/mine")), seam.seed);
        } else {
            EXPECT_FALSE(isLink(own));
            EXPECT_EQ(tmp.read(priv + QStringLiteral("/mine")), seam.seed);
        }

        if (!secondUser)
            continue;
        // Another user's link at the name, and on the way.
        const QString victim = tmp.write(priv + QStringLiteral("/victim"), seam.seed);
        const QString theirs = link(victim, QStringLiteral("pub/theirs%1").arg(k), true);
        const QString theirDir = link(tmp.file(priv), QStringLiteral("pub/theirdir%1").arg(k), true);
        for (const auto &[path, linkName] : {std::pair{theirs, theirs}, std::pair{QString(theirDir + QStringLiteral("/victim")), theirDir}}) {
            SCOPED_TRACE(path.toStdString());
            const QString error = seam.write(path);
            EXPECT_FALSE(error.isEmpty());
            if (seam.saysWhy)
                EXPECT_TRUE(error.contains(QStringLiteral("символическая ссылка %1 принадлежит пользователю nobody")
                                               .arg(QDir::cleanPath(linkName))))
                    << error.toStdString();
            EXPECT_EQ(tmp.read(priv + QStringLiteral("/victim")), seam.seed);
            EXPECT_TRUE(isLink(linkName));
        }
        // Nothing was left beside the file the link points at.
        EXPECT_EQ(QDir(tmp.file(priv)).entryList(QDir::Files | QDir::Hidden).size(), 2)
            << QDir(tmp.file(priv)).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
    }
}


// Another user's own file and a FIFO left at the name in a folder everybody may
// write to (with the sticky bit or without) are written by no seam: the
// reason is said at once, his file keeps its bytes, his FIFO's reader gets
// nothing and nothing waits for one.
TEST_F(FileWritingSeamsTest, NoSeamWritesIntoAnotherUsersFileOrAFifo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    int n = 0;
    for (const int folderMode : {01777, 0777}) {
        const QString pubName = QStringLiteral("pub%1").arg(folderMode, 0, 8);
        ASSERT_TRUE(QDir().mkpath(tmp.file(pubName)));
        ASSERT_EQ(::chmod(QFile::encodeName(tmp.file(pubName)).constData(), mode_t(folderMode)), 0);
        for (const Seam &seam : seams()) {
            SCOPED_TRACE(std::string(seam.name) + " in " + pubName.toStdString());
            const QString k = QString::number(++n);
            // His own file, open to everybody.
            const QString theirs = tmp.write(pubName + QStringLiteral("/kw-o%1.o").arg(k), seam.seed);
            ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0666), 0);
            ASSERT_EQ(::lchown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
            QString error = seam.write(theirs);
            EXPECT_FALSE(error.isEmpty());
            if (seam.saysWhy)
                EXPECT_TRUE(error.contains(QStringLiteral("файл %1 принадлежит пользователю nobody").arg(theirs)))
                    << error.toStdString();
            EXPECT_EQ(tmp.read(pubName + QStringLiteral("/kw-o%1.o").arg(k)), seam.seed);
            struct stat st;
            ASSERT_EQ(::lstat(QFile::encodeName(theirs).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u);

            // His FIFO, with his reader waiting on it.
            const QString fifo = tmp.file(pubName + QStringLiteral("/kw-f%1.log").arg(k));
            ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(fifo).constData(), 0666), 0);
            ASSERT_EQ(::lchown(QFile::encodeName(fifo).constData(), 65534, 65534), 0);
            const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            error = seam.write(fifo);
            EXPECT_FALSE(error.isEmpty());
            if (seam.saysWhy)
                EXPECT_TRUE(error.contains(QStringLiteral("%1 не обычный файл, а именованный канал (FIFO)").arg(fifo)))
                    << error.toStdString();
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "his reader got the file's bytes";
            ::close(reader);
            ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            // Without a reader nothing waits either.
            EXPECT_FALSE(seam.write(fifo).isEmpty());
        }
    }
}

}  // namespace
