/*
 * Tests the INI wrapper TkwIniFile and the functions that turn an INI into a compressed stream or
 * a list of lines and back. Most wrapper cases run on an in-memory store that only counts saves,
 * while the concurrency case and some stream cases use real files in a temporary folder. Control
 * states are written, changed and read back, and compressed output is unpacked with zlib itself as
 * an independent check. DefaultIniFile is global, so the first test needs every earlier TkwIniFile
 * to be gone.
 */
#include "core/kwIniUnit.h"
#include "platform/os/OsError.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/CodePages.h"

#include "support/TempDir.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

// Its class name is test data: the states of its controls are expected in the section TFilterForm.
// Q_OBJECT gives the class a meta-object name of its own; without it className() would return
// QWidget. Being declared in a .cpp file, it needs the .moc include at the end.
class TFilterForm : public QWidget
{
    Q_OBJECT
};

// A combo box with a color property. The INI code cannot know this class, so only the property
// tells it apart from a plain QComboBox, whose index would be saved instead of the colour.
class ColorBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    using QComboBox::QComboBox;
    QColor color() const { return color_; }
    void setColor(const QColor &c) { color_ = c; }

private:
    QColor color_ = Qt::black;
};

namespace {

using kw::test::TempDirTest;

// An in-memory store that counts how often it is asked to save.
class SpyIni : public TMemIniFile
{
public:
    explicit SpyIni(int *saves) : saves_(saves) {}
    void UpdateFile() override { ++*saves_; }

private:
    // Not owned. The counter has to outlive the store, since a save can come as late as the
    // destruction of the TkwIniFile around it.
    int *saves_;
};

QByteArray inflateWithZlib(const QByteArray &z)
{
    // Room for 1048576 bytes; uncompress reports an error if the text is longer. size goes in as
    // this room and comes out as the real length, to which the array is then cut.
    QByteArray out(1 << 20, Qt::Uninitialized);
    uLongf size = uLongf(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                         reinterpret_cast<const Bytef *>(z.constData()), uLong(z.size())),
              Z_OK);
    out.truncate(qsizetype(size));
    return out;
}

TEST(KwIniFile, DefaultIniFileIsTheFirstInstanceOnly)
{
    ASSERT_EQ(DefaultIniFile, nullptr);
    int saves = 0;
    auto first = std::make_unique<TkwIniFile>(std::make_unique<SpyIni>(&saves));
    TkwIniFile second(std::make_unique<SpyIni>(&saves));
    EXPECT_EQ(DefaultIniFile, first.get());
    // second is still alive, but it does not take over: the pointer becomes null when the instance
    // it points to is destroyed.
    first.reset();
    EXPECT_EQ(DefaultIniFile, nullptr);
}

TEST(KwIniFile, ChangeCountAndUpdateFile)
{
    int saves = 0;
    {
        TkwIniFile ini(std::make_unique<SpyIni>(&saves));
        // With no change pending, UpdateFile does not reach the store.
        ini.UpdateFile();
        EXPECT_EQ(saves, 0);
        // These two writes are not counted as changes, unlike WriteString and WriteInteger below.
        ini.WriteDate("S", "d", TDateTime::encodeDate(2024, 3, 1));
        ini.WriteInt64("S", "big", 9000000000LL);
        EXPECT_EQ(ini.ChangeCount(), 0);
        ini.WriteString("S", "a", "1");
        ini.WriteInteger("S", "b", 2);  // typed writes go through WriteString
        EXPECT_EQ(ini.ChangeCount(), 2);
        // Two pending changes make one save, which sets the count back to 0. The call after it has
        // nothing to save.
        ini.UpdateFile();
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(ini.ChangeCount(), 0);
        ini.UpdateFile();
        EXPECT_EQ(saves, 1);
        // A deletion counts as a change too. It is the only one pending when the block ends and so
        // causes the second save.
        ini.DeleteKey("S", "a");
    }
    EXPECT_EQ(saves, 2);  // destruction saves what is pending
}

TEST(KwIniFile, TypedReads)
{
    int saves = 0;
    TkwIniFile ini(std::make_unique<SpyIni>(&saves));
    struct BoolCase { const char *text; bool expected; };
    const BoolCase bools[] = {{"1", true}, {" нет ", false}, {"да", true}, {"2", true}, {"False", false},
                              {"", false}, {"null", false}, {"-", false}};
    for (const BoolCase &c : bools) {
        ini.WriteString("B", "v", QString::fromUtf8(c.text));
        // The default is the opposite of the expected value, so a text that merely fell back to it
        // would fail. Even an empty value is a stored false and not a missing key.
        EXPECT_EQ(ini.ReadBool("B", "v", !c.expected), c.expected) << c.text;
    }
    EXPECT_TRUE(ini.ReadBool("B", "missing", true));

    ini.WriteString("I", "bad", "12abc");
    ini.WriteString("I", "ok", " -9000000000 ");
    // The default is for missing keys only: "12abc" is present but is no number and gives 0,
    // neither 5 nor 12.
    EXPECT_EQ(ini.ReadInt64("I", "bad", 5), 0);
    EXPECT_EQ(ini.ReadInt64("I", "ok", 5), -9000000000LL);
    EXPECT_EQ(ini.ReadInt64("I", "missing", 5), 5);

    ini.WriteDate("D", "d", TDateTime::encodeDate(2024, 3, 1));
    // Dates are stored with the day first and two digits for day and month.
    EXPECT_EQ(ini.ReadString("D", "d", ""), "01/03/2024");
    ini.WriteString("D", "local", "5.4.2023");
    ini.WriteString("D", "short", "5/4/23");
    ini.WriteString("D", "bad", "не дата");
    EXPECT_EQ(ini.ReadDate("D", "d", 0).toQDate(), QDate(2024, 3, 1));
    EXPECT_EQ(ini.ReadDate("D", "local", 0).toQDate(), QDate(2023, 4, 5));  // the program's own form
    EXPECT_EQ(ini.ReadDate("D", "short", 0).toQDate(), QDate(2023, 4, 5));
    EXPECT_EQ(ini.ReadDate("D", "missing", 36526).value(), 36526);
    // Unlike an unreadable number, an unreadable date raises an error.
    EXPECT_THROW(ini.ReadDate("D", "bad", 0), kw::EConvertError);
}

TEST(KwIniFile, ReadSplitterBounds)
{
    int saves = 0;
    TkwIniFile ini(std::make_unique<SpyIni>(&saves));
    ini.WriteInteger("P", "big", 900);
    ini.WriteInteger("P", "small", 10);
    struct Case { const char *name; int def, min, max, expected; };
    // A min or max of 0 means no limit, and the result is at least 1: a missing key with default 0
    // gives 1. With limits, 900 is cut to the max of 600 and 10 is raised to the min of 50, while
    // 10 with a max of 10 stays.
    const Case cases[] = {
        {"missing", 0, 0, 0, 1}, {"big", 0, 0, 600, 600}, {"big", 0, 0, 0, 900},
        {"small", 0, 50, 0, 50}, {"small", 0, 0, 10, 10}, {"missing", 300, 100, 600, 300},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadSplitter("P", c.name, c.def, c.min, c.max), c.expected) << c.name << " " << c.max;
}

TEST(KwIniFile, ControlStateSavedPerFormClassAndName)
{
    int saves = 0;
    TkwIniFile ini(std::make_unique<SpyIni>(&saves));
    TFilterForm form;
    auto *check = new QCheckBox(&form);
    check->setObjectName("CheckAll");
    auto *date = new QDateEdit(&form);
    date->setObjectName("DateFrom");
    auto *combo = new QComboBox(&form);
    combo->setObjectName("Kind");
    combo->addItems({"a", "b", "c"});
    auto *group = new QGroupBox(&form);
    group->setObjectName("Mode");
    auto *layout = new QVBoxLayout(group);
    // A group box is saved as the index of its checked button, counted from 0, so radios[1] is
    // stored as "1".
    QRadioButton *radios[3];
    for (auto *&r : radios)
        layout->addWidget(r = new QRadioButton(group));
    auto *color = new ColorBox(&form);
    color->setObjectName("Fill");
    auto *edit = new QLineEdit(&form);
    edit->setObjectName("Name");
    auto *number = new QDoubleSpinBox(&form);
    number->setObjectName("Amount");
    number->setRange(0, 1e6);

    check->setChecked(true);
    date->setDate(QDate(2023, 4, 13));
    combo->setCurrentIndex(2);
    radios[1]->setChecked(true);
    color->setColor(QColor(0x11, 0x22, 0x33));
    edit->setText("Склад №1");
    number->setValue(12.5);
    ini.Writecomponents({check, date, combo, group, color, edit, number});

    EXPECT_EQ(ini.ReadString("TFilterForm", "CheckAll", ""), "1");
    EXPECT_EQ(ini.ReadString("TFilterForm", "DateFrom", ""), "13/04/2023");
    EXPECT_EQ(ini.ReadString("TFilterForm", "Kind", ""), "2");
    EXPECT_EQ(ini.ReadString("TFilterForm", "Mode", ""), "1");
    // Red is in the lowest byte of the stored number: red 0x11, green 0x22 and blue 0x33 make
    // 0x332211.
    EXPECT_EQ(ini.ReadString("TFilterForm", "Fill", ""), QString::number(0x332211));
    EXPECT_EQ(ini.ReadString("TFilterForm", "Name", ""), "Склад №1");

    // Each control is moved away from its saved state, so a read that did nothing would be
    // noticed.
    check->setChecked(false);
    date->setDate(QDate(2000, 1, 1));
    combo->setCurrentIndex(0);
    radios[2]->setChecked(true);
    color->setColor(Qt::white);
    edit->clear();
    number->setValue(0);
    ini.ReadComponents({check, date, combo, group, color, edit, number});
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(date->date(), QDate(2023, 4, 13));
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_TRUE(radios[1]->isChecked());
    EXPECT_EQ(color->color(), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(edit->text(), "Склад №1");
    EXPECT_DOUBLE_EQ(number->value(), 12.5);

    // Defaults: the current state (null) or the given value.
    auto *fresh = new QLineEdit(&form);
    fresh->setObjectName("Fresh");
    fresh->setText("current");
    ini.ReadComponent(fresh);
    EXPECT_EQ(fresh->text(), "current");
    // The read before left no value in the store, otherwise "current" would come back here instead
    // of the given default.
    ini.ReadComponent(fresh, kw::Variant(QStringLiteral("given")));
    EXPECT_EQ(fresh->text(), "given");
    auto *flag = new QCheckBox(&form);
    flag->setObjectName("Flag");
    ini.ReadComponent(flag, kw::Variant(true));
    EXPECT_TRUE(flag->isChecked());
    // An explicit null acts like no default at all: the box keeps the state it has.
    ini.ReadComponent(flag, kw::Variant::null());
    EXPECT_TRUE(flag->isChecked());
    auto *count = new QComboBox(&form);
    count->setObjectName("Count");
    count->addItems({"0", "1", "2"});
    // For a combo box the default is an index, not a text.
    ini.ReadComponent(count, kw::Variant(2));
    EXPECT_EQ(count->currentIndex(), 2);

    QCheckBox alone;
    alone.setObjectName("Alone");
    alone.setChecked(true);
    // A control without a form has no class name to use as a section and goes to
    // common_components.
    ini.WriteComponent(&alone);
    EXPECT_EQ(ini.ReadString("common_components", "Alone", ""), "1");
}

TEST(KwIniFile, ControlErrors)
{
    int saves = 0;
    TkwIniFile ini(std::make_unique<SpyIni>(&saves));
    struct Case { std::function<void()> call; QString message; };
    QLabel label;
    const Case cases[] = {
        {[&] { ini.WriteComponent(nullptr); }, "Не указан компонент Comp в функции TkwIniFile.WriteComponent"},
        {[&] { ini.ReadComponent(nullptr); }, "Не указан компонент Comp в функции TkwIniFile.ReadComponent"},
        {[&] { ini.WriteComponent(&label); }, "Данный тип компонента (QLabel) не описан в функции TkwIniFile.WriteComponent"},
        {[&] { ini.ReadComponent(&label); }, "Данный тип компонента (QLabel) не описан в функции TkwIniFile.ReadComponent"},
    };
    for (const Case &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const kw::EOsError &e) {
            // The message names the method and the class of the control, so it is compared in
            // full.
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(KwIniFile, ConcurrentWritersAreSerialised)
{
    kw::test::TempDir dir;
    TkwIniFile ini(dir.file("c.ini"));
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it. ini is shared by reference,
    // which holds because all threads are joined before it goes out of scope.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&ini, t] {
            for (int i = 0; i < 25; ++i)
                ini.WriteInteger(QString("T%1").arg(t), QString("k%1").arg(i), i);
        });
    for (auto &th : threads)
        th.join();
    // 4 threads * 25 writes = 100. Unguarded increments could get lost and leave a smaller count.
    EXPECT_EQ(ini.ChangeCount(), 100);
    // ini is still alive and UpdateFile was not called, so the written keys have to be in the file
    // without it.
    TIniFile check(dir.file("c.ini"));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(check.ReadSection(QString("T%1").arg(t)).size(), 25);
}

class IniStreamTest : public TempDirTest
{
};

TEST_F(IniStreamTest, CompressedIniInflatesWithZlibToTheExactText)
{
    TMemIniFile mem;
    mem.WriteString("Отчёт", "Заголовок", "Прайс-лист");
    mem.WriteString("Отчёт", "Ширина", "120");
    mem.WriteString("Page", "Size", "A4");
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    SaveIniToStream(&mem, &stream, zcDefault);
    // The stream is back at its start, so it can be handed straight to LoadIniFromStream below.
    EXPECT_EQ(stream.pos(), 0);
    // The packed text is in Windows-1251 with CRLF line ends, and an empty line follows each
    // section, the last one too.
    EXPECT_EQ(inflateWithZlib(stream.data()),
              kw::toWin1251(u"[Отчёт]\r\nЗаголовок=Прайс-лист\r\nШирина=120\r\n\r\n[Page]\r\nSize=A4\r\n\r\n"));

    // Into a file-backed INI, whose old content is replaced.
    TkwIniFile target(tmp.file("layout.ini"));
    target.WriteString("Old", "x", "1");
    LoadIniFromStream(&stream, &target);
    EXPECT_EQ(target.ReadSections(), (QStringList{"Отчёт", "Page"}));
    // Names are found whatever their case, Cyrillic ones included.
    EXPECT_EQ(target.ReadString("отчёт", "заголовок", ""), "Прайс-лист");
    QStringList lines;
    IniToStrings(&target, lines);
    // The lines leave out the empty ones that the saved text has after each section.
    EXPECT_EQ(lines, (QStringList{"[Отчёт]", "Заголовок=Прайс-лист", "Ширина=120", "[Page]", "Size=A4"}));
}

TEST_F(IniStreamTest, EmptyIniAndLevels)
{
    TMemIniFile empty;
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    SaveIniToStream(&empty, &stream);
    // An empty INI still gives a complete zlib stream, only with no content.
    EXPECT_TRUE(inflateWithZlib(stream.data()).isEmpty());
    TMemIniFile back;
    back.WriteString("x", "y", "z");
    LoadIniFromStream(&stream, &back);
    // Loading it is not a no-op: the section that was there is removed.
    EXPECT_TRUE(back.ReadSections().isEmpty());

    const QString text = QString("строка ").repeated(500);
    for (TZCompressionLevel level : {zcNone, zcFastest, zcDefault, zcMax}) {
        QBuffer z;
        z.open(QIODevice::ReadWrite);
        z.write("keep");  // output is written from its current position
        StringToCompressedStream(text, &z, level);
        EXPECT_TRUE(z.data().startsWith("keep"));
        QString round;
        // Skips the 4 bytes of "keep"; the zlib data begins right after them.
        QByteArray zbytes = z.data().mid(4);
        QBuffer zb(&zbytes);
        zb.open(QIODevice::ReadOnly);
        ZLibDecompressToString(&zb, round);
        EXPECT_EQ(round, text) << int(level);
    }
}

TEST_F(IniStreamTest, CorruptStreamsRaise)
{
    // A stream without a single byte is an error too, unlike the packed empty INI above.
    for (QByteArray bad : {QByteArray("not zlib"), QByteArray()}) {
        QBuffer in(&bad);
        in.open(QIODevice::ReadOnly);
        QString out;
        EXPECT_THROW(ZLibDecompressToString(&in, out), kw::EOsError);
    }
    // A truncated stream.
    QBuffer z;
    z.open(QIODevice::ReadWrite);
    StringToCompressedStream(QString("abc").repeated(1000), &z);
    // The first half still begins like a proper zlib stream, so the error has to come from the
    // missing end.
    QByteArray cut = z.data().left(z.data().size() / 2);
    QBuffer in(&cut);
    in.open(QIODevice::ReadOnly);
    QString out;
    EXPECT_THROW(ZLibDecompressToString(&in, out), kw::EOsError);
}

TEST_F(IniStreamTest, StringsToIniRules)
{
    TkwIniFile ini(tmp.file("s.ini"));
    // "lost=1" stands before the first section and is dropped. Spaces around section names, keys
    // and values are cut off, and only the first equals sign divides a line, so x gets "1=2".
    StringsToIni(&ini, {"lost=1", "[ A ]", " k = v ", ";c", "", "[B]", "x=1=2"});
    EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "B"}));
    EXPECT_EQ(ini.ReadString("A", "k", ""), "v");
    EXPECT_EQ(ini.ReadString("B", "x", ""), "1=2");
    EXPECT_FALSE(ini.ValueExists("A", "lost"));
}

}  // namespace

#include "IniUnitTests.moc"
