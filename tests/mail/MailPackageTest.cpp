// The exchange package: the header text, the archive as other ZIP tools see it, the
// mail form, hostile archives, entries, once-only values and the owner/answer links.
// Python's zipfile is the independent reader and writer of archives.

#include "PackageTestSupport.h"

#include "core/kwZIPUnit.h"
#include "mail/StreamMemIniFile.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "support/TestPaths.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <limits>

using namespace mailtest;
using kw::test::TempDirTest;

namespace {

QByteArray fixture(const QString &name)
{
    QFile f(kw::test::sourceDir() + QStringLiteral("/tests/mail/data/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

// The values whose header is the stored fixture "package-header.ini".
void fillKnown(TTolmarMailPackage &p)
{
    p.SetPackageType(QStringLiteral("wr"));
    p.SetCurrentDateTime(45234.5);
    p.SetLastDateTime(45200.25);
    p.SetRecipient(1002);
    p.SetCurrentSID(7310);
    p.SetLastSID(7000);
    p.SetPackageText(QStringLiteral("Прайс-лист\r\nот 05.11.2023\tитог"));
}

void addEntry(TTolmarMailPackage &p, const QString &name, const QByteArray &data)
{
    auto entry = std::make_unique<TZipStream>(name);
    entry->write(data);
    entry->seek(0);
    p.StreamList().push_back(std::move(entry));
}

QByteArray archiveOf(TTolmarMailPackage &p)
{
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    p.SavePackageToStream(&b);
    return b.data();
}

// An archive of named entries, written through the ZIP layer one entry at a time.
QByteArray zipOf(const QList<QPair<QString, QByteArray>> &entries)
{
    QBuffer zip;
    zip.open(QIODevice::ReadWrite);
    for (const auto &e : entries) {
        QBuffer src;
        src.setData(e.second);
        src.open(QIODevice::ReadOnly);
        ZipAddSS(&zip, &src, e.first);
    }
    return zip.data();
}

QList<QPair<QString, QByteArray>> entriesOf(const QByteArray &zip)
{
    QBuffer b;
    b.setData(zip);
    b.open(QIODevice::ReadOnly);
    TZipStreamList list;
    ZipExtractAllSL(&b, list);
    QList<QPair<QString, QByteArray>> out;
    for (const auto &s : list)
        out.append({s->FileName, s->data()});
    return out;
}

void loadBytes(TTolmarMailPackage &p, const QByteArray &zip)
{
    QBuffer b;
    b.setData(zip);
    b.open(QIODevice::ReadOnly);
    p.LoadFromStream(&b);
}

// A package read from an archive that holds only this header text.
std::unique_ptr<TTolmarMailPackage> withHeader(const QString &lines)
{
    auto p = std::make_unique<TTolmarMailPackage>();
    loadBytes(*p, zipOf({{QStringLiteral("INI.INI"), kw::toWin1251(lines)}}));
    return p;
}

template <class F>
QString errorOf(F &&f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QString();
}

QByteArray headerStreamBytes(const TTolmarMailPackage &p)
{
    return qobject_cast<QBuffer *>(p.ContentIni()->Stream())->data();
}

} // namespace

// --- Header ----------------------------------------------------------------

TEST_F(PackageDMTest, HeaderIsByteExactAndReadsBackTheSameValues)
{
    const QByteArray expected = fixture(QStringLiteral("package-header.ini"));
    TTolmarMailPackage p;
    fillKnown(p);
    EXPECT_EQ(p.Sender(), 1001);
    EXPECT_EQ(p.DatabaseVersion(), 3);
    p.WritePackageHeader();
    EXPECT_EQ(headerStreamBytes(p), expected);
    EXPECT_EQ(p.PackageText(), QStringLiteral("Прайс-лист  от 05.11.2023 итог"));

    const auto entries = entriesOf(archiveOf(p));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.back().first, QStringLiteral("INI.INI"));
    EXPECT_EQ(entries.back().second, expected);

    TTolmarMailPackage q;
    loadBytes(q, zipOf({{QStringLiteral("INI.INI"), expected}}));
    EXPECT_EQ(q.PackageType(), QStringLiteral("WR"));
    EXPECT_EQ(q.PackageProperties().CODE, QStringLiteral("WR"));
    EXPECT_DOUBLE_EQ(q.CurrentDateTime().value(), 45234.5);
    EXPECT_TRUE(q.CurrentDateTimeAssigned());
    EXPECT_DOUBLE_EQ(q.LastDateTime().value(), 45200.25);
    EXPECT_TRUE(q.LastDateTimeAssigned());
    EXPECT_EQ(q.SyncTimeType(), sttCustom);
    EXPECT_EQ(q.Recipient(), 1002);
    EXPECT_EQ(q.Sender(), 1001);
    EXPECT_EQ(q.CurrentSID(), 7310);
    EXPECT_FALSE(q.CurrentSIDAssigned());
    EXPECT_EQ(q.LastSID(), 7000);
    EXPECT_FALSE(q.LastSIDAssigned());
    EXPECT_EQ(q.DatabaseVersion(), 3);
    EXPECT_EQ(q.PackageText(), QStringLiteral("Прайс-лист  от 05.11.2023 итог"));
}

TEST(StreamMemIniFile, FloatRuleTurnsEveryNonDigitIntoTheDecimalSeparator)
{
    struct Case
    {
        const char *text;
        double expected;
    };
    const Case cases[] = {
        {"45234,5", 45234.5}, {"45234.5", 45234.5}, {"-1", 0.1},   {"1E5", 1.5},  {"45234", 45234},
        {",25", 0.25},        {"1,2,3", -7},        {"abc", -7},   {"", -7},      {"1e-5", -7},
    };
    for (const Case &c : cases) {
        TStreamMemIniFile ini;
        ini.WriteString(QStringLiteral("COMMON"), QStringLiteral("V"), QString::fromUtf8(c.text));
        EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("COMMON"), QStringLiteral("V"), -7), c.expected) << c.text;
    }
    TStreamMemIniFile ini;
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("COMMON"), QStringLiteral("Missing"), 3), 3);
    ini.WriteFloat(QStringLiteral("COMMON"), QStringLiteral("V"), 45234.123456789012);
    EXPECT_EQ(ini.ReadString(QStringLiteral("COMMON"), QStringLiteral("V"), QString()), QStringLiteral("45234,123456789"));
}

TEST(StreamMemIniFile, UpdateFileWritesAtTheStreamPositionAndAByteOrderMarkSelectsTheEncoding)
{
    QBuffer stream;
    stream.setData(QByteArray("\xEF\xBB\xBF[COMMON]\r\nName=\xD0\x98\xD0\xBC\xD1\x8F\r\n"));
    stream.open(QIODevice::ReadWrite);
    TStreamMemIniFile ini(&stream);
    EXPECT_FALSE(ini.OwnsStream());
    EXPECT_EQ(ini.ReadString(QStringLiteral("common"), QStringLiteral("NAME"), QString()), QStringLiteral("Имя"));

    stream.buffer().clear();
    stream.seek(0);
    stream.write("XYZ");
    ini.UpdateFile();
    EXPECT_EQ(stream.data(), QByteArray("XYZ[COMMON]\r\nName=\xC8\xEC\xFF\r\n\r\n"));
}

TEST_F(PackageDMTest, HeaderValuesFollowTheReadingRules)
{
    struct Case
    {
        const char *line;
        qint64 recipient;
        double current;
        double last;
    };
    const Case cases[] = {
        {"Recipient=-5", -5, 0, 0},
        {"Recipient=$10", 16, 0, 0},
        {"Recipient=0x1F", 31, 0, 0},
        {"Recipient=12abc", -1, 0, 0},  // no number: the header is bad
        {"CurrentTime=45234,5", 0, 45234.5, 0},
        {"CurrentTime=45234.5", 0, 45234.5, 0},
        {"LastTime=-1", 0, 0, 0.1},
        {"CurrentTime=4,5E+4", 0, 0, 0},
    };
    for (const Case &c : cases) {
        const auto p = withHeader(QStringLiteral("[COMMON]\r\nPacketType=XW\r\n") + QString::fromUtf8(c.line) + "\r\n");
        EXPECT_EQ(p->Recipient(), c.recipient) << c.line;
        EXPECT_DOUBLE_EQ(p->CurrentDateTime().value(), c.current) << c.line;
        EXPECT_EQ(p->CurrentDateTimeAssigned(), c.current != 0) << c.line;
        EXPECT_DOUBLE_EQ(p->LastDateTime().value(), c.last) << c.line;
        EXPECT_EQ(p->SyncTimeType(), c.last != 0 ? sttCustom : sttSended) << c.line;
    }
}

TEST_F(PackageDMTest, MissingOrUnreadableHeaderGivesTheDefaults)
{
    const QList<QList<QPair<QString, QByteArray>>> archives = {
        {{QStringLiteral("PREQ_ROWS.cds"), "<DATAPACKET/>"}},
        {{QStringLiteral("INI.INI"), QByteArray("\x00\x01\x02\xFF\xFE garbage", 14)}},
    };
    for (const auto &entries : archives) {
        TTolmarMailPackage p;
        loadBytes(p, zipOf(entries));
        EXPECT_EQ(p.PackageType(), QStringLiteral("U"));
        EXPECT_EQ(p.Recipient(), 0);
        EXPECT_EQ(p.Sender(), 0);
        EXPECT_EQ(p.CurrentSID(), 0);
        EXPECT_EQ(p.LastSID(), 0);
        EXPECT_EQ(p.DatabaseVersion(), 0);
        EXPECT_FALSE(p.CurrentDateTimeAssigned());
        EXPECT_TRUE(p.PackageText().isEmpty());
        EXPECT_EQ(p.StreamList().size(), entries.size());
    }
}

TEST_F(PackageDMTest, IdsAndChangeNumbersOutside32BitsRaiseTheRangeError)
{
    constexpr qint64 kMax = std::numeric_limits<qint32>::max();
    constexpr qint64 kMin = std::numeric_limits<qint32>::min();
    struct Case
    {
        const char *key;
        qint64 value;
        bool raises;
    };
    const Case cases[] = {
        {"Recipient", kMax + 1, true}, {"Recipient", kMin - 1, true}, {"Recipient", kMax, false},
        {"Recipient", kMin, false},    {"CurrentSID", kMax + 1, true}, {"LastSID", kMin - 1, true},
    };
    for (const Case &c : cases) {
        TTolmarMailPackage p;
        p.SetPackageType(QStringLiteral("WR"));
        const QString key = QString::fromLatin1(c.key);
        if (key == QLatin1String("Recipient"))
            p.SetRecipient(c.value);
        else if (key == QLatin1String("CurrentSID"))
            p.SetCurrentSID(c.value);
        else
            p.SetLastSID(c.value);
        if (!c.raises) {
            EXPECT_NO_THROW(p.WritePackageHeader()) << c.key;
            continue;
        }
        EXPECT_THROW(p.WritePackageHeader(), kw::ERangeError) << c.key << " " << c.value;
        // Nothing after the failing key was written.
        EXPECT_EQ(p.ContentIni()->ReadString(QStringLiteral("COMMON"), QStringLiteral("DBVersion"), QStringLiteral("-")),
                  QStringLiteral("-"));
    }

    // The sender is the own subscriber id.
    apptest::exec(*other, QStringLiteral("update db_vars set my_id = 2147483648"));
    TTolmarMailPackage big;
    EXPECT_EQ(big.Sender(), 2147483648LL);
    const QString error = errorOf([&] { big.WritePackageHeader(); });
    EXPECT_TRUE(error.contains(QStringLiteral("Sender"))) << error.toStdString();
}

// --- Archive ---------------------------------------------------------------

TEST_F(PackageDMTest, ArchiveIsTheSameAsWrittenEntryByEntryWithTheHeaderLast)
{
    TTolmarMailPackage p;
    fillKnown(p);
    addEntry(p, QStringLiteral("PREQ.cds"), "first table");
    addEntry(p, QStringLiteral("ini.ini"), "[COMMON]\r\nPacketType=OLD\r\n");
    addEntry(p, QStringLiteral("PREQ_ROWS.cds"), "second table");
    addEntry(p, QStringLiteral("preq.CDS"), "replaced");
    const QByteArray ours = archiveOf(p);

    const QByteArray header = fixture(QStringLiteral("package-header.ini"));
    const QByteArray reference = zipOf({{QStringLiteral("PREQ.cds"), "first table"},
                                        {QStringLiteral("PREQ_ROWS.cds"), "second table"},
                                        {QStringLiteral("preq.CDS"), "replaced"},
                                        {QStringLiteral("INI.INI"), header}});
    EXPECT_EQ(entriesOf(ours), entriesOf(reference));

    // Python's zipfile sees deflated entries, no folders and the header last.
    const QString file = tmp.write(QStringLiteral("ours.zip"), ours);
    const PythonRun py = python(QStringLiteral(R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([[i.filename, i.compress_type, i.is_dir(), z.read(i).hex()] for i in z.infolist()]))
)"),
                                {file});
    ASSERT_EQ(py.code, 0) << py.err.constData();
    const QJsonArray listed = QJsonDocument::fromJson(py.out).array();
    ASSERT_EQ(listed.size(), 3);
    QStringList names;
    for (const QJsonValue &v : listed) {
        names << v[0].toString();
        EXPECT_EQ(v[1].toInt(), 8) << v[0].toString().toStdString();
        EXPECT_FALSE(v[2].toBool());
    }
    EXPECT_EQ(names, QStringList({QStringLiteral("preq.CDS"), QStringLiteral("PREQ_ROWS.cds"), QStringLiteral("INI.INI")}));
    EXPECT_EQ(QByteArray::fromHex(listed[2][3].toString().toLatin1()), header);
}

TEST_F(PackageDMTest, ArchiveWrittenByPythonLoadsWhateverTheEntryOrder)
{
    TClientDataSet rows;
    rows.FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
    rows.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    rows.CreateDataSet();
    rows.Append();
    rows.FieldByName(QStringLiteral("ID")).setAsLargeInt(7);
    rows.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Аспирин"));
    rows.Post();
    const QString packet = tmp.file(QStringLiteral("rows.cds"));
    rows.SaveToFile(packet);

    const QString file = tmp.file(QStringLiteral("python.zip"));
    const PythonRun py = python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('INI.INI', '[COMMON]\r\nPacketType=rw\r\nSender=1002\r\nRecipient=1001\r\nCurrentSID=0x20\r\n'.encode('cp1251'))
    z.write(sys.argv[2], 'PREQ_ROWS.cds')
    z.writestr('SCRIPT.sql', 'select 1 from rdb$database;')
)"),
                                {file, packet});
    ASSERT_EQ(py.code, 0) << py.err.constData();

    TTolmarMailPackage p;
    p.LoadFromFile(file);
    EXPECT_EQ(p.PackageType(), QStringLiteral("RW"));
    EXPECT_EQ(p.Sender(), 1002);
    EXPECT_EQ(p.CurrentSID(), 32);
    TZipStream *table = p.FindTable(QStringLiteral("preq_rows"));
    ASSERT_NE(table, nullptr);
    TClientDataSet back;
    back.LoadFromStream(*table);
    ASSERT_EQ(back.RecordCount(), 1);
    EXPECT_EQ(back.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Аспирин"));
    EXPECT_NE(p.FindTable(QStringLiteral("script.SQL")), nullptr);
}

TEST_F(PackageDMTest, HostileArchivesAreRefusedAndLeaveThePackageEmpty)
{
    const TArchiveLimits saved = ArchiveLimits();
    ArchiveLimits().MaxUnpackedMemory = 64LL * 1024 * 1024;
    struct Case
    {
        const char *kind;
        const char *error;
    };
    const Case cases[] = {
        {"dotdot", "недопустимое имя файла"},
        {"absolute", "недопустимое имя файла"},
        {"symlink", "символической ссылкой"},
        {"bomb", "превышают допустимый объём"},
    };
    for (const Case &c : cases) {
        const QString file = tmp.file(QString::fromLatin1(c.kind) + QStringLiteral(".zip"));
        const PythonRun py = python(QStringLiteral(R"(
import sys, zipfile
kind = sys.argv[2]
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('INI.INI', b'[COMMON]\r\nPacketType=WR\r\n')
    if kind == 'dotdot':
        z.writestr('../a', b'x')
    elif kind == 'absolute':
        z.writestr(zipfile.ZipInfo('/tmp/a.cds'), b'x')
    elif kind == 'symlink':
        info = zipfile.ZipInfo('link.cds')
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, '/etc/passwd')
    else:
        zero = bytes(1 << 20)
        with z.open('BIG.cds', 'w') as f:
            for _ in range(1024):
                f.write(zero)
)"),
                                    {file, QString::fromLatin1(c.kind)});
        ASSERT_EQ(py.code, 0) << py.err.constData();

        TTolmarMailPackage p;
        loadBytes(p, zipOf({{QStringLiteral("OLD.cds"), "kept before"}, {QStringLiteral("INI.INI"), "[COMMON]\r\n"}}));
        ASSERT_EQ(p.StreamList().size(), 2u);
        const QString error = errorOf([&] { p.LoadFromFile(file); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << c.kind << ": " << error.toStdString();
        EXPECT_TRUE(p.StreamList().empty()) << c.kind;
        EXPECT_EQ(p.FindTable(QStringLiteral("OLD")), nullptr);
        // The header object no longer refers to a dropped entry.
        EXPECT_NO_THROW(p.WritePackageHeader());
    }
    ArchiveLimits() = saved;
}

TEST_F(PackageDMTest, StreamErrorsUseTheirOwnTexts)
{
    TTolmarMailPackage p;
    EXPECT_EQ(errorOf([&] { p.LoadFromStream(nullptr); }), QStringLiteral("Поток для загрузки письма не иницилизирован!"));

    QBuffer notZip;
    notZip.setData("[COMMON]\r\nPacketType=WR\r\n");
    notZip.open(QIODevice::ReadOnly);
    EXPECT_THROW(p.LoadFromStream(&notZip), EArchiveError);

    QBuffer used;
    used.open(QIODevice::ReadWrite);
    used.write("x");
    EXPECT_EQ(errorOf([&] { p.SavePackageToStream(&used); }), QStringLiteral("поток должен иметь нулевую длину!"));
    EXPECT_EQ(used.data(), QByteArray("x"));
}

TEST_F(PackageDMTest, FileIsWrittenWholeIntoANewFolderAndReadBack)
{
    TTolmarMailPackage p;
    fillKnown(p);
    addEntry(p, QStringLiteral("MessageBody"), QByteArray(200000, 'a'));
    const QString file = tmp.file(QStringLiteral("out/sub/package.zip"));
    tmp.write(QStringLiteral("out/sub/package.zip"), "an older file that is not an archive");
    p.SavePackageToFile(file);

    const PythonRun py = python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(' '.join(i.filename for i in z.infolist()))
)"),
                                {file});
    ASSERT_EQ(py.code, 0) << py.err.constData();
    EXPECT_EQ(py.out.trimmed(), QByteArray("MessageBody INI.INI"));

    TTolmarMailPackage q;
    q.LoadFromFile(file);
    EXPECT_EQ(q.PackageType(), QStringLiteral("WR"));
    ASSERT_NE(q.FindTable(QStringLiteral("messagebody")), nullptr);
    EXPECT_EQ(q.FindTable(QStringLiteral("messagebody"))->data(), QByteArray(200000, 'a'));
    EXPECT_EQ(q.Size(), 200000 + fixture(QStringLiteral("package-header.ini")).size());
}

// --- Mail messages -----------------------------------------------------------

TEST_F(PackageDMTest, HeaderOnlyPackageTravelsAsTheBodyAndReadsBack)
{
    TTolmarMailPackage p;
    p.SetPackageType(QStringLiteral("WRA"));
    p.SetRecipient(1002);
    p.SetCurrentSID(7310);
    p.SetPackageText(QStringLiteral("Подтверждение"));
    TTolmarMessage m;
    m.From = {TkwMailAddress{QStringLiteral("Склад"), QStringLiteral("whs@pharmopt.example"), {}, {}}};
    m.Recipients = {TkwMailAddress{QString(), QStringLiteral("apteka1@zdorovie.example"), {}, {}}};
    p.SavePackageToMessage(m);
    EXPECT_EQ(m.MessageType, QStringLiteral("WRA"));
    EXPECT_EQ(m.AttachmentCount(), 0);
    ASSERT_FALSE(m.Body.isEmpty());
    EXPECT_EQ(m.Body.first(), QStringLiteral("[COMMON]"));

    TTolmarMessage received;
    received.LoadFromBytes(m.SaveToBytes());
    TTolmarMailPackage q;
    q.LoadFromMessage(received);
    EXPECT_EQ(q.MessageType, QStringLiteral("WRA"));
    EXPECT_EQ(q.MessageFromAddress, QStringLiteral("whs@pharmopt.example"));
    EXPECT_EQ(q.PackageType(), QStringLiteral("WRA"));
    EXPECT_EQ(q.Recipient(), 1002);
    EXPECT_EQ(q.Sender(), 1001);
    EXPECT_EQ(q.CurrentSID(), 7310);
    EXPECT_EQ(q.PackageText(), QStringLiteral("Подтверждение"));
    ASSERT_EQ(q.StreamList().size(), 1u);
    EXPECT_EQ(q.StreamList().front()->FileName, QStringLiteral("INI.INI"));
    EXPECT_TRUE(q.IsEmpty());
}

TEST_F(PackageDMTest, PackageWithEntriesTravelsAsTheSingleAttachment)
{
    for (const bool zipExtension : {false, true}) {
        TTolmarMailPackage p;
        p.SetPackageType(QStringLiteral("WR"));
        addEntry(p, QStringLiteral("MessageBody"), kw::toWin1251(QStringLiteral("Скидки недели")));
        TTolmarMessage m;
        m.From = {TkwMailAddress{QString(), QStringLiteral("whs@pharmopt.example"), {}, {}}};
        p.SavePackageToMessage(m, zipExtension);
        ASSERT_EQ(m.AttachmentCount(), 1);
        EXPECT_EQ(m.MessageParts[m.AttachmentIndex(0)].FileName,
                  zipExtension ? QStringLiteral("packagedata.zip") : QStringLiteral("packagedata"));

        TTolmarMessage received;
        received.LoadFromBytes(m.SaveToBytes());
        TTolmarMailPackage q;
        q.LoadFromMessage(received);
        ASSERT_NE(q.FindTable(QStringLiteral("MessageBody")), nullptr);
        EXPECT_EQ(q.FindTable(QStringLiteral("MessageBody"))->data(), kw::toWin1251(QStringLiteral("Скидки недели")));
        EXPECT_EQ(q.StreamList().back()->FileName, QStringLiteral("INI.INI"));
        EXPECT_FALSE(q.IsEmpty());
    }
}

TEST_F(PackageDMTest, MessagesThatHoldNoPackageOrAnotherTypeFail)
{
    const QByteArray archive = [] {
        TTolmarMailPackage p;
        p.SetPackageType(QStringLiteral("WR"));
        addEntry(p, QStringLiteral("PREQ.cds"), "rows");
        return archiveOf(p);
    }();
    const auto attachment = [&archive] { return kw::inet::TMimePart::Attachment(QStringLiteral("packagedata"), archive); };
    struct Case
    {
        const char *what;
        TTolmarMessage message;
        QString error;
    };
    std::vector<Case> cases;
    {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("WRA");
        m.Body = QStringList{QStringLiteral("[COMMON] "), QStringLiteral("PacketType=WRA")};
        cases.push_back({"body not starting with the exact line", m, QStringLiteral("В данном письме не обнаружено вложений (1)!")});
    }
    {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("WR");
        m.MessageParts = {attachment(), attachment()};
        cases.push_back({"two attachments", m, QStringLiteral("В данном письме несколько вложений. Предполагалось одно.(1)!")});
    }
    {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("WRA");
        m.MessageParts = {attachment()};
        cases.push_back({"attachment of another type", m, QStringLiteral("Тип пакета не совпадает с типом письма!")});
    }
    {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("WR");
        m.Body = QStringList{QStringLiteral("[COMMON]"), QStringLiteral("PacketType=WRA"), QString()};
        cases.push_back({"body of another type", m, QStringLiteral("Тип пакета не совпадает с типом письма!")});
    }
    for (const Case &c : cases) {
        TTolmarMessage received;
        received.LoadFromBytes(TTolmarMessage(c.message).SaveToBytes());
        TTolmarMailPackage p;
        EXPECT_EQ(errorOf([&] { p.LoadFromMessage(received); }), c.error) << c.what;
    }
}

// --- Entries and values ------------------------------------------------------

TEST_F(PackageDMTest, TablesAreFoundByNameWithOrWithoutTheExtension)
{
    TClientDataSet rows;
    rows.FieldDefs.Add(QStringLiteral("ID"), ftInteger, 0);
    rows.CreateDataSet();
    rows.Append();
    rows.FieldByName(QStringLiteral("ID")).setAsInteger(5);
    rows.Post();

    TTolmarMailPackage p;
    p.ReadCDS(&rows, QStringLiteral("PREQ_ROWS"));
    p.ReadCDS(&rows, QStringLiteral("CDS_Errors"));
    p.ReadCDS(&rows, QStringLiteral("table.v2"));
    addEntry(p, QStringLiteral("script.SQL"), "update x;");
    QStringList names;
    for (const auto &e : p.StreamList())
        names << e->FileName;
    EXPECT_EQ(names, QStringList({QStringLiteral("PREQ_ROWS.cds"), QStringLiteral("CDS_Errors.cds"),
                                  QStringLiteral("table.v2"), QStringLiteral("script.SQL")}));
    EXPECT_NE(dynamic_cast<TTableZipStream *>(p.StreamList().front().get()), nullptr);

    struct Case
    {
        const char *query;
        int index;  // -1: none
    };
    const Case cases[] = {{"preq_rows", 0}, {"PREQ_ROWS.CDS", 0}, {"cds_errors", 1}, {"SCRIPT.sql", 3},
                          {"script", -1},   {"table", -1},       {"", -1},           {"PREQ", -1}};
    for (const Case &c : cases) {
        TZipStream *found = p.FindTable(QString::fromUtf8(c.query));
        EXPECT_EQ(found, c.index < 0 ? nullptr : p.StreamList()[size_t(c.index)].get()) << c.query;
    }

    TClientDataSet back;
    back.LoadFromStream(*p.FindTable(QStringLiteral("preq_rows")));
    ASSERT_EQ(back.RecordCount(), 1);
    EXPECT_EQ(back.FieldByName(QStringLiteral("ID")).AsInteger(), 5);
}

TEST_F(PackageDMTest, IsEmptyDependsOnTheGeneralTypeAndTheExactHeaderName)
{
    struct Case
    {
        const char *type;
        QStringList entries;
        bool empty;
    };
    const Case cases[] = {
        {"WR", {}, true},
        {"WR", {QStringLiteral("INI.INI")}, true},
        {"WR", {QStringLiteral("ini.ini")}, false},
        {"WR", {QStringLiteral("INI.INI"), QStringLiteral("PREQ.cds")}, false},
        {"U", {}, false},
        {"ZZ", {}, true},
    };
    for (const Case &c : cases) {
        TTolmarMailPackage p;
        p.SetPackageType(QString::fromLatin1(c.type));
        for (const QString &name : c.entries)
            addEntry(p, name, "x");
        EXPECT_EQ(p.IsEmpty(), c.empty) << c.type << " " << c.entries.join(',').toStdString();
    }
    TTolmarMailPackage wr;
    wr.SetPackageType(QStringLiteral("WR"));
    EXPECT_EQ(wr.GeneralType(), QStringLiteral("D"));
    wr.SetPackageType(QStringLiteral("ZZ"));
    EXPECT_TRUE(wr.GeneralType().isEmpty());
}

TEST(MailPackage, OnceOnlyValuesAndTheSyncTimeTypeReset)
{
    TTolmarMailPackage p;
    EXPECT_EQ(p.SyncTimeType(), sttSended);
    EXPECT_EQ(p.DatabaseVersion(), -1);  // no database
    p.SetCurrentSID(10);
    EXPECT_TRUE(p.CurrentSIDAssigned());
    EXPECT_EQ(errorOf([&] { p.SetCurrentSID(11); }),
              QStringLiteral("Для данного пакета свойство Current_SID уже установлено!\r\n"
                             "Данное свойство можно устанавливать только один раз!"));
    EXPECT_EQ(p.CurrentSID(), 10);
    p.SetCurrentDateTime(45000);
    EXPECT_EQ(errorOf([&] { p.SetCurrentDateTime(45001); }),
              QStringLiteral("Для данного пакета свойство Current_Time уже установлено!\r\n"
                             "Данное свойство можно устанавливать только один раз!"));

    // LastSID alone switches to a custom start; going back keeps it while no time was set.
    TTolmarMailPackage q;
    q.SetLastSID(500);
    EXPECT_EQ(q.SyncTimeType(), sttCustom);
    q.SetSyncTimeType(sttSended);
    EXPECT_EQ(q.LastSID(), 500);
    EXPECT_TRUE(q.LastSIDAssigned());

    // With a LastDateTime both are cleared.
    q.SetLastDateTime(45100);
    EXPECT_EQ(q.SyncTimeType(), sttCustom);
    q.SetSyncTimeType(sttConfirmed);
    EXPECT_EQ(q.SyncTimeType(), sttConfirmed);
    EXPECT_EQ(q.LastSID(), 0);
    EXPECT_DOUBLE_EQ(q.LastDateTime().value(), 0);
    EXPECT_FALSE(q.LastSIDAssigned());
    EXPECT_FALSE(q.LastDateTimeAssigned());
}

namespace {

// Counts destructions, so that ownership can be watched.
class CountedPackage : public TTolmarMailPackage
{
public:
    explicit CountedPackage(int &freed, TTolmarMailPackage *owner = nullptr)
        : TTolmarMailPackage(owner), m_freed(freed)
    {
    }
    ~CountedPackage() override { ++m_freed; }

private:
    int &m_freed;
};

} // namespace

TEST(MailPackage, AnswerBelongsToItsOwnerAndLeavesItWhenFreed)
{
    int freed = 0;
    {
        TTolmarMailPackage owner;
        auto *answer = new CountedPackage(freed, &owner);
        EXPECT_EQ(owner.AnswerPackage(), answer);
        EXPECT_EQ(answer->OwnerPackage(), &owner);

        // Freeing the answer detaches it.
        delete answer;
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(owner.AnswerPackage(), nullptr);

        // A new answer frees the previous one; assigning the same one again does not.
        auto *first = new CountedPackage(freed, &owner);
        auto *second = new CountedPackage(freed);
        owner.SetAnswerPackage(first);
        EXPECT_EQ(freed, 1);
        owner.SetAnswerPackage(second);
        EXPECT_EQ(freed, 2);
        EXPECT_EQ(second->OwnerPackage(), &owner);

        // Taken over by another package, it is released by the first owner.
        TTolmarMailPackage other;
        other.SetAnswerPackage(second);
        EXPECT_EQ(owner.AnswerPackage(), nullptr);
        EXPECT_EQ(second->OwnerPackage(), &other);
    }
    // The owners free their answers.
    EXPECT_EQ(freed, 3);

    // Chains free from the top.
    freed = 0;
    auto *top = new CountedPackage(freed);
    auto *middle = new CountedPackage(freed, top);
    new CountedPackage(freed, middle);
    delete top;
    EXPECT_EQ(freed, 3);
}

TEST_F(PackageDMTest, AdvertCarriesItsRecipientGroupAfterTheText)
{
    TTolmarAdMailPackage ad;
    EXPECT_EQ(ad.PackageType(), QStringLiteral("A"));
    EXPECT_EQ(ad.Recipient(), 0);
    EXPECT_EQ(ad.MessageRecipient(), amrNone);
    ad.SetMessageRecipient(amrRetail);
    ad.SetPackageText(QStringLiteral("Акция"));
    addEntry(ad, QStringLiteral("MessageBody"), kw::toWin1251(QStringLiteral("Скидки")));
    const QByteArray archive = archiveOf(ad);

    const auto entries = entriesOf(archive);
    ASSERT_EQ(entries.size(), 2);
    const QString header = kw::fromWin1251(entries.back().second);
    EXPECT_TRUE(header.endsWith(QStringLiteral("PackageTxt=Акция\r\nAd=2\r\n\r\n"))) << header.toStdString();
    EXPECT_EQ(header.count(QStringLiteral("[COMMON]")), 1);

    TTolmarAdMailPackage back;
    loadBytes(back, archive);
    EXPECT_EQ(back.MessageRecipient(), amrRetail);
    EXPECT_EQ(back.PackageText(), QStringLiteral("Акция"));

    const auto odd = std::make_unique<TTolmarAdMailPackage>();
    loadBytes(*odd, zipOf({{QStringLiteral("INI.INI"), "[COMMON]\r\nPacketType=A\r\nAd=77\r\n"}}));
    EXPECT_EQ(odd->MessageRecipient(), amrNone);
}

TEST(MailPackageStats, TablesAreAddedOnceAndFoundWithoutRegardToCase)
{
    TPackageStats stats;
    stats.AddTable(QStringLiteral("PREQ_ROWS"));
    stats.AddTable(QStringLiteral("preq_rows"));
    stats.AddTable(QString());
    stats.AddTable(QStringLiteral("PRICE"));
    ASSERT_EQ(stats.Tables.size(), 2u);
    TPackageTable *t = stats.GetTableByName(QStringLiteral("Preq_Rows"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->CDSCount, 0);
    t->SetStartIsBad(4);
    EXPECT_EQ(t->IsBad, 4);
    EXPECT_EQ(stats.GetTableByName(QStringLiteral("NONE")), nullptr);
}
