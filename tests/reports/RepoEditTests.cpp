// Layout variants (".qrsa" files) written and applied, and a layout run as the
// report manager asks: print on the rig's queues, preview, convert.

#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwVariants.h"
#include "platform/os/IniFiles.h"
#include "platform/printing/FR3Report.h"
#include "platform/printing/QRComposite.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QRPreview.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/Dialogs.h"
#include "reports/PreviewUnit.h"
#include "reports/QRShapeAH.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoEditUnit.h"
#include "support/CupsServer.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <zlib.h>

namespace {

// A layout of every element kind and band, held by its window as the program's
// layouts are.
struct Layout
{
    // The window is passed as owner to every object built below, and the raw pointers in this
    // struct own nothing. They are valid as long as the Layout lives and must not be deleted by a
    // test.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TQuickRep *rep = nullptr;
    TRepoEdit *edit = nullptr;
    TQRBand *title = nullptr, *detail = nullptr, *footer = nullptr, *summary = nullptr;
    TQRGroup *group = nullptr;
    TQRLabel *label = nullptr;
    TQRDBText *field = nullptr;
    TQRMemo *memo = nullptr;
    TQRExpr *expr = nullptr;
    TQRSysData *sys = nullptr;
    TQRRichText *rich = nullptr;
    TQRImage *image = nullptr;
    TQRDBImage *dbImage = nullptr;
    TQRShape *shape = nullptr;
    TQRShapeAH *vline = nullptr;
    TREBarcode *barcode = nullptr;

    // reportName names the report component and so its section in the file, while variantReport,
    // when given, goes into the file name. Tests pass a unique variantReport so that their files
    // do not mix, yet the section stays [QRep].
    explicit Layout(const QString &reportName = QStringLiteral("QRep"), const QString &variantReport = QString())
    {
        // The window's title is what a run later uses as the report title and as the name of the
        // print job.
        window->setWindowTitle(QStringLiteral("Накладная"));
        QWidget *w = window.get();
        rep = new TQuickRep(w);
        rep->SetName(reportName);
        // The order of creation matters here. Sections are written in the container's order, and
        // the round trip test expects QRep, TitleBand1, QRGroup1 and DetailBand1 to come first.
        title = band(TQRBandType::rbTitle, QStringLiteral("TitleBand1"));
        group = new TQRGroup(w);
        group->SetName(QStringLiteral("QRGroup1"));
        group->SetParent(rep);
        group->Expression = QStringLiteral("NAME");
        detail = band(TQRBandType::rbDetail, QStringLiteral("DetailBand1"));
        footer = band(TQRBandType::rbGroupFooter, QStringLiteral("GroupFooter1"));
        summary = band(TQRBandType::rbSummary, QStringLiteral("SummaryBand1"));
        title->Font.Bold = true;
        label = element<TQRLabel>(title, QStringLiteral("QRLabel1"));
        label->Caption = QStringLiteral("Накладная №");
        label->Font.Bold = true;
        field = element<TQRDBText>(detail, QStringLiteral("QRDBText1"));
        field->DataField = QStringLiteral("NAME");
        memo = element<TQRMemo>(detail, QStringLiteral("QRMemo1"));
        expr = element<TQRExpr>(footer, QStringLiteral("QRExpr1"));
        expr->Expression = QStringLiteral("SUM(QTY)");
        sys = element<TQRSysData>(summary, QStringLiteral("QRSysData1"));
        rich = element<TQRRichText>(summary, QStringLiteral("QRRichText1"));
        image = element<TQRImage>(title, QStringLiteral("QRImage1"));
        dbImage = element<TQRDBImage>(detail, QStringLiteral("QRDBImage1"));
        shape = element<TQRShape>(title, QStringLiteral("QRShape1"));
        vline = element<TQRShapeAH>(detail, QStringLiteral("QRShapeAH1"));
        barcode = element<TREBarcode>(summary, QStringLiteral("REBarcode1"));
        // The editor is built after the report, so that Loaded() finds a report in the window to
        // bind to.
        edit = new TRepoEdit(w);
        edit->setObjectName(QStringLiteral("RepoEdit1"));
        edit->Loaded();
        edit->ReportName = variantReport.isEmpty() ? reportName : variantReport;
    }
    // Owner and parent differ: the window owns the band, while the report is the parent it is
    // placed on. The PARENT key in a file speaks of the second relation.
    TQRBand *band(TQRBandType type, const QString &name)
    {
        auto *b = new TQRBand(window.get());
        b->SetName(name);
        b->BandType = type;
        b->SetParent(rep);
        b->SetHeight(40);
        return b;
    }
    // All elements start with the same bounds, left 10, top 5, width 120 and height 17, so a test
    // can tell a restored position from a built one.
    template <typename T>
    T *element(TQRControl *parent, const QString &name)
    {
        auto *e = new T(window.get());
        e->SetName(name);
        e->SetParent(parent);
        e->SetBounds(10, 5, 120, 17);
        return e;
    }
    // Changes a user could make to every kind.
    void customise()
    {
        // The values here differ from those the constructor sets or the tests expect of a fresh
        // layout. A property left out of the saving or the restoring would otherwise go unnoticed.
        rep->SetZoom(125);
        rep->Page.SetTopMargin(12.5);
        rep->Page.Orientation = TQROrientation::poLandscape;
        rep->Page.Columns = 2;
        rep->Options.FirstPageHeader = false;
        rep->PrinterSettings.Duplex = true;
        // The line break is deliberate. An INI value must stay on one line, so this caption forces
        // the writer to encode the break and the reader to decode it.
        label->Caption = QStringLiteral("Счёт\r\nфактура");
        label->SetBounds(30, 7, 200, 21);
        label->Font.Name = QStringLiteral("Times New Roman");
        label->Font.Size = 14;
        label->Font.Italic = true;
        label->Frame.DrawBottom = true;
        label->Frame.Width = 2;
        field->Mask = QStringLiteral("#,##0.00");
        expr->ResetAfterPrint = true;
        sys->Data = TQRSysDataType::qrsPageNumber;
        sys->Text = QStringLiteral("Стр. ");
        rich->Alignment = TQRAlignment::taCenter;
        rich->Font.Underline = true;
        image->Center = true;
        // The paths lead nowhere on purpose. The path itself is what gets saved, and it has to
        // come back even when the file behind it cannot be opened.
        TRepoEdit::SetDopParam(image, QStringLiteral("PICTURE"), QStringLiteral("/nonexistent/logo.png"));
        TRepoEdit::SetDopParam(memo, QStringLiteral("LINES"), QStringLiteral("/nonexistent/memo.txt"));
        dbImage->DataField = QStringLiteral("PHOTO");
        shape->Shape = TQRShapeType::qrsRoundRect;
        // A fraction shows which decimal sign the file uses; 0.25 is expected there as 0,25.
        shape->RoundFactor = 0.25;
        shape->Pen.Width = 3;
        vline->Pen.Color = clRed;
        barcode->Value = QStringLiteral("EAN");
        barcode->SetNullsBefore(true);
        barcode->BarWidth = 1.5;
        summary->ForceNewPage = true;
        summary->Enabled = false;
        group->Expression = QStringLiteral("CLIENT");
        // An element that exists only in the variant. A fresh layout lacks it, so the restore has
        // to create it from its TYPE and PARENT keys.
        auto *added = new TQRLabel(window.get());
        added->SetName(QStringLiteral("New_TQRLabel1"));
        added->SetParent(detail);
        added->Caption = QStringLiteral("добавлено");
        auto *pending = new TQRLabel(window.get());
        pending->SetName(QStringLiteral("New_TQRLabel2"));  // never placed: not written
    }
};

QByteArray readFile(const QString &name)
{
    // A file that cannot be opened gives the same empty array as an empty file, so callers check
    // the size or the contents next.
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray inflate(const QByteArray &z)
{
    // The buffer holds 4 MB (1 << 22 bytes). Text that inflates to more makes uncompress fail, and
    // the function then returns an empty array, as it does for damaged data.
    QByteArray out(1 << 22, Qt::Uninitialized);
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(z.constData()),
                   uLong(z.size()))
        != Z_OK)
        return QByteArray();
    // On success zlib has replaced size with the real length, and the unused rest of the buffer is
    // cut off.
    out.truncate(qsizetype(size));
    return out;
}

// The first line where two INI texts differ, for failure messages.
QString firstDifference(const QByteArray &a, const QByteArray &b)
{
    const QStringList la = kw::fromWin1251(a).split(QStringLiteral("\r\n"));
    const QStringList lb = kw::fromWin1251(b).split(QStringLiteral("\r\n"));
    QString section;
    // The loop runs to the end of the longer text. value() gives an empty string past the end of
    // the shorter one, so extra lines count as a difference unless they are empty.
    for (qsizetype i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const QString x = la.value(i), y = lb.value(i);
        // The heading is taken from the first text only, so the section named in the message is
        // the one where that text stands.
        if (x.startsWith(u'['))
            section = x;
        if (x != y)
            return section + QStringLiteral(" line %1: ").arg(i) + x + QStringLiteral(" / ") + y;
    }
    return QString();
}

// The keys of one section of an INI text, in file order.
QStringList sectionKeys(const QString &text, const QString &section)
{
    QStringList keys;
    bool in = false;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        // A heading must match exactly, letter case included. Any other heading ends the section,
        // so keys that follow it are left out.
        if (line.startsWith(u'[')) {
            in = line == u'[' + section + u']';
            continue;
        }
        // The key is the part before the first equals sign, so a value that contains one does no
        // harm.
        if (in && !line.isEmpty())
            keys << line.section(u'=', 0, 0);
    }
    return keys;
}

// Writes an INI text as Windows-1251, compressed by python's zlib, as another
// program would.
void pythonVariant(const QString &iniText, const QString &target)
{
    // The folder has to exist before python opens the target in it for writing.
    InitRepoEditFolders();
    // The text travels to python as UTF-8 in a temporary file named after the target, and the
    // script does the conversion to Windows-1251. A character outside that code page makes the
    // script fail, which the exit code shows.
    QFile src(QDir::temp().filePath(QFileInfo(target).fileName() + QStringLiteral(".ini")));
    ASSERT_TRUE(src.open(QIODevice::WriteOnly));
    src.write(iniText.toUtf8());
    src.close();
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys,zlib\n"
                            "t=open(sys.argv[1],encoding='utf-8').read().replace('\\n','\\r\\n')\n"
                            "open(sys.argv[2],'wb').write(zlib.compress(t.encode('cp1251')))\n"),
             src.fileName(), target});
    // A failed ASSERT leaves only this helper and not the test that called it. The test then goes
    // on without the file and fails at its own checks.
    ASSERT_TRUE(p.waitForFinished(60000));
    // The temporary text is removed before the exit code is checked, so it does not stay behind
    // when the script fails.
    src.remove();
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The same in this process, straight through zlib (quicker where the file's
// origin does not matter).
void zlibVariant(const QString &iniText, const QString &target)
{
    InitRepoEditFolders();
    QString text = iniText;
    text.replace(u'\n', QLatin1String("\r\n"));
    const QByteArray raw = kw::toWin1251(text);
    // compressBound gives the largest size the result can have, so compress cannot run out of
    // room. The real length comes back in size, and the array is cut to it before writing.
    QByteArray z(qsizetype(compressBound(uLong(raw.size()))), Qt::Uninitialized);
    uLongf size = uLongf(z.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(z.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
                       uLong(raw.size())),
              Z_OK);
    z.truncate(qsizetype(size));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(z);
}

// A small EMF picture: a black rectangle (10,10)-(90,40) on a 100 x 50 sheet.
QByteArray emfRectangle()
{
    QByteArray out;
    QDataStream d(&out, QIODevice::WriteOnly);
    // EMF stores its numbers low byte first, whereas QDataStream writes the high byte first unless
    // told otherwise.
    d.setByteOrder(QDataStream::LittleEndian);
    // A record is its type, its length in bytes and its body. The length counts the 8 bytes of
    // type and length too, so the rectangle with four numbers has 8 + 4 * 4 = 24.
    const auto record = [&](quint32 type, const QList<qint32> &body) {
        d << type << quint32(8 + 4 * body.size());
        for (qint32 v : body)
            d << v;
    };
    // The sum of the four records: header 88, brush 12, rectangle 24 and end 20, together 144
    // bytes. A record added below must be added here and to the record count in the header.
    const qint32 total = 88 + 12 + 24 + 20;
    // Header: bounds, frame (0.01 mm), " EMF", version, size, records, handles, description,
    // palette, device size in pixels and millimetres.
    d << quint32(1) << quint32(88) << qint32(0) << qint32(0) << qint32(99) << qint32(49) << qint32(0) << qint32(0)
      << qint32(2619) << qint32(1296) << quint32(0x464D4520) << quint32(0x10000) << quint32(total) << quint32(4)
      << quint16(1) << quint16(0) << quint32(0) << quint32(0) << quint32(0) << qint32(1024) << qint32(768)
      << qint32(320) << qint32(240);
    record(37, {qint32(0x80000004)});  // the black stock brush
    record(43, {10, 10, 90, 40});      // rectangle
    // The last number repeats the record's own length, 8 + 3 * 4 = 20, as the format demands of
    // its closing record.
    record(14, {0, 16, 20});           // end of file
    return out;
}

// Messages the boxes showed, each box answered.
struct MessageLog
{
    QStringList texts;
    MessageLog()
    {
        // Every modal box is accepted at once, for otherwise a test would hang waiting for a user.
        // Only message forms leave their text; other dialogs are closed without a trace. The
        // handler keeps a pointer to this object, so the destructor has to remove it.
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            if (auto *m = qobject_cast<TMessageForm *>(d))
                texts << m->Labmess->text();
            d->accept();
        });
    }
    ~MessageLog() { kw::widgets::clearModalAnswers(); }
};

// Takes the place of the preview window and keeps what a user would have seen. The fixture
// registers it, and the tests read its lists after a run.
class RecordingPreview : public TQRPreviewInterface
{
public:
    QWidget *Show(TQRPrinter *) override { return nullptr; }
    void ShowModal(TQRPrinter *printer) override
    {
        // The pages may still be in the making when the preview is asked for. Processing events
        // lets the work go on, and reading earlier could miss pages or texts.
        while (printer->Status() != TQRPrinterStatus::mpFinished)
            QCoreApplication::processEvents();
        QStringList texts;
        for (int i = 0; i < printer->PageCount(); ++i)
            texts << printer->PageTexts(i);
        // One entry is added for each preview, holding the texts of all its pages in order. The
        // pages list grows in step, so the same index in both lists means the same preview.
        shows << texts;
        pages << printer->PageCount();
    }
    QList<QStringList> shows;
    QList<int> pages;
};

// Puts the recording preview in place for each test and restores the global format settings
// afterwards, so tests may change the formats freely.
class RepoEditTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        kw::test::TempDirTest::SetUp();
        auto rec = std::make_unique<RecordingPreview>();
        // The plain pointer is taken before the object is handed over. The registry owns it from
        // the next line on, and the pointer serves the tests only until TearDown registers a null
        // preview.
        preview = rec.get();
        RegisterQRPreviewInterface(std::move(rec));
        // The format settings belong to the whole process. Without this copy, a date separator
        // changed in one test would carry over into later ones.
        savedFormats = kw::FormatSettings::global();
    }
    void TearDown() override
    {
        RegisterQRPreviewInterface(nullptr);
        kw::FormatSettings::setGlobal(savedFormats);
        kw::test::TempDirTest::TearDown();
    }
    // Joins the fixture's address in hexadecimal with a counter, so two calls in one test differ
    // as well. Report names made this way keep the variant files of different tests apart.
    QString unique(const QString &base) const
    {
        return base + QString::number(quintptr(this), 16) + QString::number(++counter);
    }
    RecordingPreview *preview = nullptr;
    kw::FormatSettings savedFormats;
    mutable int counter = 0;
};

// ---- the file ---------------------------------------------------------------------------------

TEST_F(RepoEditTest, EveryKindSavedAppliedToAFreshBuildAndSavedAgainIsByteExact)
{
    const QString name = unique(QStringLiteral("RoundTrip"));
    Layout a(QStringLiteral("QRep"), name);
    a.customise();
    a.edit->VariantName = QStringLiteral("Мой");
    a.edit->SaveReport();
    const QString file = a.edit->FileName();
    const QByteArray first = readFile(file);
    ASSERT_GT(first.size(), 2);
    // The bytes 78 9C open a zlib stream made with the default compression level. They show that
    // the file is a bare zlib stream without a header of its own before it.
    EXPECT_EQ(quint8(first[0]), 0x78);
    EXPECT_EQ(quint8(first[1]), 0x9C);

    // The second layout shares the report name and the variant with the first, so it resolves to
    // the same file. It was never customised, so each changed value checked below must have come
    // from that file.
    Layout b(QStringLiteral("QRep"), name);
    b.edit->VariantName = QStringLiteral("Мой");
    b.edit->RestoreReport();
    EXPECT_EQ(b.label->Caption, QStringLiteral("Счёт\r\nфактура"));
    EXPECT_EQ(b.label->Left(), 30);
    EXPECT_EQ(b.label->Width(), 200);
    EXPECT_EQ(b.label->Font.Name, QStringLiteral("Times New Roman"));
    EXPECT_EQ(b.label->Font.Size, 14);
    EXPECT_TRUE(b.label->Font.Italic);
    EXPECT_TRUE(b.label->Frame.DrawBottom);
    EXPECT_EQ(b.rep->ReportZoom(), 125);
    EXPECT_DOUBLE_EQ(b.rep->Page.TopMargin(), 12.5);
    EXPECT_EQ(b.rep->Page.Columns, 2);
    EXPECT_FALSE(b.rep->Options.FirstPageHeader);
    EXPECT_TRUE(b.rep->PrinterSettings.Duplex);
    EXPECT_EQ(b.field->Mask, QStringLiteral("#,##0.00"));
    EXPECT_EQ(b.sys->Data, TQRSysDataType::qrsPageNumber);
    EXPECT_DOUBLE_EQ(b.shape->RoundFactor, 0.25);
    EXPECT_EQ(b.vline->Pen.Color, clRed);
    EXPECT_TRUE(b.barcode->NullsBefore());
    EXPECT_FALSE(b.summary->Enabled);
    EXPECT_TRUE(b.summary->ForceNewPage);
    EXPECT_EQ(b.group->Expression, QStringLiteral("CLIENT"));
    // The parameter was set as PICTURE and is asked for as picture, so the lookup must not depend
    // on letter case.
    EXPECT_EQ(TRepoEdit::GetDopParam(b.image, QStringLiteral("picture")), QStringLiteral("/nonexistent/logo.png"));
    auto *added = b.window->findChild<TQRLabel *>(QStringLiteral("New_TQRLabel1"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Parent(), b.detail);
    EXPECT_EQ(added->Caption, QStringLiteral("добавлено"));

    // A new variant name makes the second save go to another file, and the first one stays as it
    // was for comparison.
    b.edit->VariantName = QStringLiteral("Копия");
    b.edit->SaveReport();
    const QByteArray second = readFile(b.edit->FileName());
    // The compressed bytes are compared, which covers the compression settings as well as the
    // text. Only when they differ does the message inflate both and name the first differing line.
    EXPECT_EQ(second, first) << firstDifference(inflate(first), inflate(second)).toStdString();

    // The text inside: Windows-1251 lines ending in CR LF, the sections in the
    // container's order, the label's keys in the writer's order.
    const QByteArray raw = inflate(first);
    ASSERT_FALSE(raw.isEmpty());
    // The file must not begin with a UTF-8 byte order mark, since a reader of Windows-1251 would
    // take it for text before the first heading.
    EXPECT_FALSE(raw.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(raw.contains(kw::toWin1251(u"CAPTION=Счёт<ENTERSEPARATOR>фактура\r\n")));
    // Equal counts mean that no line feed stands without a carriage return before it.
    EXPECT_EQ(raw.count("\r\n"), raw.count("\n"));
    const QString text = kw::fromWin1251(raw);
    EXPECT_TRUE(text.startsWith(QStringLiteral("[QRep]\r\nENABLED=1\r\nZOOM=125\r\n")));
    // The order and the spelling of the keys are both part of the format, mixed case included. A
    // new key in the writer changes this list and the bytes of every saved file.
    EXPECT_EQ(sectionKeys(text, QStringLiteral("QRLabel1")),
              QStringList({"TOP", "LEFT", "WIDTH", "HEIGHT", "ENABLED", "TYPE", "PARENT", "BRUSH.COLOR",
                           "BRUSH.STYLE", "Frame.Color", "Frame.DrawBottom", "Frame.DrawLeft", "Frame.DrawTop",
                           "Frame.DrawRight", "Frame.Width", "Frame.Style", "Color", "Alignment", "AutoSize",
                           "Stretch", "Font.Charset", "Font.Color", "Font.Height", "Font.Name", "Font.Pitch",
                           "Font.Size", "WordWrap", "Font.Style.IsBold", "Font.Style.IsItalic",
                           "Font.Style.IsUnderline", "Font.Style.IsStrikeOut", "Transparent", "CAPTION"}));
    EXPECT_TRUE(text.contains(QStringLiteral("[QRLabel1]\r\nTOP=7\r\n")));
    // Type and parent names are written in capitals while section headings keep their case, so a
    // reader has to match PARENT without regard to case.
    EXPECT_TRUE(text.contains(QStringLiteral("TYPE=TQRLABEL\r\nPARENT=TITLEBAND1\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("TYPE=TQRSHAPEAH\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("ROUNDFACTOR=0,25\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[New_TQRLabel1]\r\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("New_TQRLabel2")));
    // The editor sits in the same window as the elements but is no part of the layout, so it gets
    // no section.
    EXPECT_FALSE(text.contains(QStringLiteral("[RepoEdit1]")));
    QStringList sections;
    for (const QString &line : text.split(QStringLiteral("\r\n")))
        if (line.startsWith(u'['))
            sections << line;
    EXPECT_EQ(sections.mid(0, 4), QStringList({"[QRep]", "[TitleBand1]", "[QRGroup1]", "[DetailBand1]"}));
}

TEST_F(RepoEditTest, VariantFileNames)
{
    struct Case
    {
        QString variant, safe;
    } cases[] = {
        {QStringLiteral("Итог/мес: 2"), QStringLiteral("Итог_мес_ 2")},
        {QString(), QString()},
        {QStringLiteral("a~@#№;$%^&()-_+=,.`b"), QStringLiteral("a~@#№;$%^&()-_+=,.`b")},
        {QStringLiteral("x*y?z\"<>|\\'"), QStringLiteral("x_y_z______")},
        {QStringLiteral("Ωmega 12"), QStringLiteral("Ωmega 12")},
    };
    // Each character that is not allowed becomes one underscore and the length stays the same: the
    // six signs after the z give six underscores. An empty variant is valid and leads to
    // TFormInv[].qrsa.
    for (const Case &c : cases) {
        EXPECT_EQ(SafeVariantName(c.variant), c.safe) << c.variant.toStdString();
        EXPECT_EQ(QrsaFileName(QStringLiteral("TFormInv"), c.variant),
                  ReportVariantsFolder() + QStringLiteral("TFormInv[") + c.safe + QStringLiteral("].qrsa"));
    }
    // A file written by another system in other letters is found and rewritten in place.
    const QString name = unique(QStringLiteral("Case"));
    InitRepoEditFolders();
    const QString odd = ReportVariantsFolder() + name.toUpper() + QStringLiteral("[V].QRSA");
    // A file left by an earlier run would spoil the first check, which needs a folder without any
    // match.
    QFile(odd).remove();
    Layout l(QStringLiteral("QRep"), name);
    l.edit->VariantName = QStringLiteral("V");
    // With no file on disk the name is the one QrsaFileName builds. Once a file differing only in
    // letter case appears, the same call has to return that one, so the result depends on the
    // folder at the moment of the call.
    EXPECT_EQ(l.edit->FileName(), QrsaFileName(name, QStringLiteral("V")));
    {
        // The inner block closes the file before FileName and SaveReport deal with it. An empty
        // file is enough, as only its name matters here.
        QFile f(odd);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(l.edit->FileName(), odd);
    l.edit->SaveReport();
    // The save must go into the file found, for a second file beside it would leave two candidates
    // for one variant.
    EXPECT_FALSE(QFileInfo::exists(QrsaFileName(name, QStringLiteral("V"))));
    EXPECT_TRUE(l.edit->DeleteSavedReport(true));
    EXPECT_FALSE(QFileInfo::exists(odd));
    EXPECT_TRUE(l.edit->DeleteSavedReport(true)) << "no file: nothing to delete";
}

TEST_F(RepoEditTest, EncodingsReadAsWrittenAndBadValuesAsZeroOrTrue)
{
    // The writer uses a decimal comma, while the reader takes both the comma and the point and
    // ignores spaces around the number. Files made under other regional settings therefore read
    // alike.
    EXPECT_EQ(FloatToIniStr(0.25), QStringLiteral("0,25"));
    EXPECT_EQ(FloatToIniStr(10), QStringLiteral("10"));
    for (const char *t : {"0,25", "0.25", " 0.25 "})
        EXPECT_DOUBLE_EQ(IniStrToFloat(QString::fromLatin1(t)), 0.25) << t;
    EXPECT_EQ(IniStrToFloat(QStringLiteral("abc")), 0);
    EXPECT_EQ(IniStrToInt(QStringLiteral(" -12 ")), -12);
    EXPECT_EQ(IniStrToInt(QStringLiteral("x")), 0);
    // The false words are a closed list that includes the empty value, and whatever else stands
    // there counts as true. That is why "x" and "-1" are in the second loop.
    for (const char *f : {"0", "false", "F", ".f.", "", "  "})
        EXPECT_FALSE(IniStrToBool(QString::fromLatin1(f))) << f;
    for (const char *t : {"1", "yes", "x", "-1"})
        EXPECT_TRUE(IniStrToBool(QString::fromLatin1(t))) << t;
    // The marker is recognised in any letter case but written in capitals.
    EXPECT_EQ(DecodeLineBreaks(QStringLiteral("a<enterseparator>b<EnterSeparator>c")), QStringLiteral("a\r\nb\r\nc"));
    // A lone line feed and a CR LF pair both become one marker. Since decoding gives CR LF, a text
    // with bare line feeds comes back with its breaks changed.
    EXPECT_EQ(EncodeLineBreaks(QStringLiteral("a\r\nb\nc")), QStringLiteral("a<ENTERSEPARATOR>b<ENTERSEPARATOR>c"));
}

// A file another program wrote: sections found by their rules, keys applied one by one.
TEST_F(RepoEditTest, AFileFromAnotherProgramAppliesKeyByKey)
{
    const QString name = unique(QStringLiteral("Foreign"));
    InitRepoEditFolders();
    // The memo's text is in Windows-1251 here, while a later test gives a memo UTF-8. Together
    // they show that the reader tells the two apart.
    const QString memoFile = tmp.write(QStringLiteral("memo1251.txt"), kw::toWin1251(u"первая\r\nвторая\r\n"));
    QImage png(8, 6, QImage::Format_RGB32);
    png.fill(Qt::red);
    const QString pngFile = tmp.file(QStringLiteral("logo.png"));
    ASSERT_TRUE(png.save(pngFile));
    const QString badPicture = tmp.write(QStringLiteral("bad.png"), "not a picture");
    // The sections differ on purpose from what the program writes: another report name, a heading
    // in small letters, missing keys, bad values, unknown parents and a section for a component
    // that is not an element. The checks below take them up one by one.
    pythonVariant(QStringLiteral("[QuickRep1]\n"
                                 "ZOOM=100\n"
                                 "PAGE.TOPMARGIN=0.25\n"
                                 "PAGE.LEFTMARGIN=7,5\n"
                                 "UNITS=0\n"
                                 "TYPE=TQUICKREP\n"
                                 "\n"
                                 "[qrlabel1]\n"
                                 "TOP=x\n"
                                 "LEFT=44\n"
                                 "CAPTION=Итого<enterseparator>по накладной\n"
                                 "Font.Size=\n"
                                 "Font.Style.IsItalic=1\n"
                                 "NotFrontBack=2\n"
                                 "\n"
                                 "[TitleBand1]\n"
                                 "HEIGHT=60\n"
                                 "\n"
                                 "[GroupFooter1]\n"
                                 "BANDTYPE=4\n"
                                 "\n"
                                 "[QRShape1]\n"
                                 "ROUNDFACTOR=0,25\n"
                                 "\n"
                                 "[QRMemo1]\n"
                                 "LINES=%1\n"
                                 "\n"
                                 "[QRImage1]\n"
                                 "PICTURE=%2\n"
                                 "\n"
                                 "[QRImage2]\n"
                                 "TYPE=TQRIMAGE\n"
                                 "PARENT=TITLEBAND1\n"
                                 "PICTURE=%3\n"
                                 "\n"
                                 "[New_TQRLabel3]\n"
                                 "TYPE=TQRLABEL\n"
                                 "PARENT=DETAILBAND1\n"
                                 "CAPTION=новый\n"
                                 "LEFT=15\n"
                                 "\n"
                                 "[New_TQRLabel4]\n"
                                 "TYPE=TQRLABEL\n"
                                 "PARENT=NOSUCHBAND\n"
                                 "\n"
                                 "[New_TQRBand9]\n"
                                 "TYPE=TQRBAND\n"
                                 "BANDTYPE=3\n"
                                 "\n"
                                 "[Table1]\n"
                                 "TOP=99\n"
                                 "TYPE=TQRLABEL\n"
                                 "PARENT=DETAILBAND1\n")
                      .arg(memoFile, pngFile, badPicture),
                  QrsaFileName(name, QStringLiteral("чужой")));
    Layout l(QStringLiteral("QRep"), name);
    auto *table = new QObject(l.window.get());  // a non-visual component, as a data set
    table->setObjectName(QStringLiteral("Table1"));
    // The top is moved away from zero first. Otherwise the zero that comes from "TOP=x" could not
    // be told from a key that was skipped.
    l.label->SetTop(9);
    // Counted after the layout is built and before the restore, so the check at the end sees only
    // the labels the file created.
    const int labelsBefore = int(l.window->findChildren<TQRLabel *>().size());
    l.edit->VariantName = QStringLiteral("чужой");
    MessageLog log;
    l.edit->RestoreReport();
    // None of the oddities in this file may raise a box, not even the broken picture.
    EXPECT_TRUE(log.texts.isEmpty()) << log.texts.join('|').toStdString();

    // "QuickRep1" applies to the report named QRep; "0.25" and "7,5" both read.
    EXPECT_DOUBLE_EQ(l.rep->Page.TopMargin(), 0.25);
    EXPECT_DOUBLE_EQ(l.rep->Page.LeftMargin(), 7.5);
    // No FIRSTPAGEHEADER: the option is cleared.
    EXPECT_FALSE(l.rep->Options.FirstPageHeader);
    // The file has no key for this option either, so it is cleared in the same way.
    EXPECT_FALSE(l.rep->Options.LastPageFooter);
    EXPECT_EQ(l.label->Top(), 0) << "a TOP that is no number places the element at the top";
    EXPECT_EQ(l.label->Left(), 44);
    EXPECT_EQ(l.label->Caption, QStringLiteral("Итого\r\nпо накладной"));
    EXPECT_EQ(l.label->Font.Size, 10) << "an empty value changes nothing";
    EXPECT_TRUE(l.label->Font.Bold) << "a label without IsBold keeps its boldness";
    EXPECT_TRUE(l.label->Font.Italic);
    EXPECT_EQ(l.title->Controls().first(), l.label) << "NotFrontBack 2 sends it to the back";
    EXPECT_FALSE(l.title->Font.Bold) << "a band without IsBold loses it";
    EXPECT_EQ(l.title->Height(), 60);
    // BANDTYPE holds the number of the band type: 4 turns the group footer into a summary, and the
    // 3 given for New_TQRBand9 makes a page footer. Reordering the enumeration would change the
    // meaning of stored files.
    EXPECT_EQ(l.footer->BandType, TQRBandType::rbSummary);
    EXPECT_DOUBLE_EQ(l.shape->RoundFactor, 0.25);
    EXPECT_EQ(l.memo->Lines, QStringList({"первая", "вторая"}));
    EXPECT_EQ(l.image->Picture().size(), QSize(8, 6));
    auto *image2 = l.window->findChild<TQRImage *>(QStringLiteral("QRImage2"));
    ASSERT_NE(image2, nullptr) << "a missing element with TYPE and PARENT is created";
    EXPECT_TRUE(image2->Picture().isNull()) << "a picture that cannot be read is ignored";
    auto *added = l.window->findChild<TQRLabel *>(QStringLiteral("New_TQRLabel3"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Parent(), l.detail);
    EXPECT_EQ(added->Caption, QStringLiteral("новый"));
    EXPECT_EQ(added->Left(), 15);
    // The section names a parent that does not exist, so there is nowhere to place the label and
    // it must not be created at all.
    EXPECT_EQ(l.window->findChild<QObject *>(QStringLiteral("New_TQRLabel4")), nullptr);
    auto *newBand = l.window->findChild<TQRBand *>(QStringLiteral("New_TQRBand9"));
    ASSERT_NE(newBand, nullptr);
    // The section has a type but no parent, and a band can do without one, because it is then
    // placed on the report itself.
    EXPECT_EQ(newBand->Parent(), l.rep);
    EXPECT_EQ(newBand->BandType, TQRBandType::rbPageFooter);
    // New_TQRLabel3 is the one label added. Table1 also carries TYPE and PARENT, but an object of
    // that name is already in the window.
    EXPECT_EQ(int(l.window->findChildren<TQRLabel *>().size()), labelsBefore + 1)
        << "the data set's section created nothing";
}

TEST_F(RepoEditTest, PicturesOfTheUsualFormatsAreDrawnAndWmfIsNot)
{
    const QString name = unique(QStringLiteral("Pictures"));
    QImage source(20, 10, QImage::Format_RGB32);
    source.fill(Qt::black);
    struct Case
    {
        QString file;
        QSize size;  // empty: not drawn
    } cases[] = {
        {QStringLiteral("p.bmp"), QSize(20, 10)},
        {QStringLiteral("p.jpg"), QSize(20, 10)},
        {QStringLiteral("p.png"), QSize(20, 10)},
        {QStringLiteral("p.ico"), QSize(20, 10)},
        {QStringLiteral("p.emf"), QSize(99, 49)},
        {QStringLiteral("p.wmf"), QSize()},
    };
    for (const Case &c : cases) {
        const QString file = tmp.file(c.file);
        // Qt writes the common formats itself, while the two metafiles are put together from
        // bytes. The size expected of the EMF, 99 by 49, follows from the bounds in its header.
        if (c.file.endsWith(QLatin1String(".emf")))
            tmp.write(c.file, emfRectangle());
        else if (c.file.endsWith(QLatin1String(".wmf")))
            tmp.write(c.file, QByteArray::fromHex("d7cdc69a00000000000064003200a0050000000000") + QByteArray(64, '\0'));
        else
            ASSERT_TRUE(source.save(file)) << c.file.toStdString();
        // Each format gets a variant of its own, named after the picture, and a new layout, so no
        // picture is left over from the case before.
        zlibVariant(QStringLiteral("[QRImage1]\nPICTURE=%1\n").arg(file), QrsaFileName(name, c.file));
        Layout l(QStringLiteral("QRep"), name);
        l.edit->VariantName = c.file;
        l.edit->RestoreReport();
        const QImage picture = l.image->Picture();
        // An empty picture has the size (0, 0), whereas a default QSize is (-1, -1). The condition
        // maps the first to the second so that the table can use QSize() for "not drawn".
        EXPECT_EQ(picture.isNull() ? QSize() : picture.size(), c.size) << c.file.toStdString();
        if (c.file.endsWith(QLatin1String(".emf")) && !picture.isNull()) {
            // The point lies in the middle of the rectangle from (10,10) to (90,40). The limit of
            // 60 leaves room for smoothing where an exact zero would not.
            EXPECT_LT(qGray(picture.pixel(50, 25)), 60) << "inside the rectangle";
            // The sheet outside the drawing has to stay transparent, so that a picture does not
            // cover what lies under it on the page.
            EXPECT_EQ(qAlpha(picture.pixel(3, 3)), 0) << "outside it";
        }
    }
}

TEST_F(RepoEditTest, PageMeasuresKeepTheirPlaceWhateverTheUnitsOfTheBuild)
{
    const QString name = unique(QStringLiteral("Units"));
    Layout a(QStringLiteral("QRep"), name);
    // The units are set before the margin, so the 1 on the next line means one inch.
    a.rep->SetUnits(TQRUnit::Inches);
    a.rep->Page.SetTopMargin(1);
    a.edit->VariantName = QStringLiteral("дюймы");
    a.edit->SaveReport();
    Layout b(QStringLiteral("QRep"), name);
    // The test has a point only if the second layout starts with other units than the file was
    // written in.
    ASSERT_EQ(b.rep->ReportUnits(), TQRUnit::MM);
    b.edit->VariantName = QStringLiteral("дюймы");
    b.edit->RestoreReport();
    EXPECT_EQ(b.rep->ReportUnits(), TQRUnit::Inches);
    // One inch is 25.4 mm. Had the stored 1 been taken in the units of the build, the margin would
    // be 1 mm here.
    EXPECT_NEAR(b.rep->Page.TopMarginMM, 25.4, 1e-9);
}

TEST_F(RepoEditTest, GroupFooterFollowsTheBandType)
{
    const QString name = unique(QStringLiteral("Footer"));
    Layout a(QStringLiteral("QRep"), name);
    // Without a given band the function finds the group's footer among the report's bands by
    // itself.
    LinkGroupFooter(a.rep, nullptr, nullptr);
    EXPECT_EQ(a.group->FooterBand, a.footer);
    // The type is changed before saving, so the file turns the footer band into a summary in
    // whichever layout it is applied to.
    a.footer->BandType = TQRBandType::rbSummary;
    a.edit->VariantName = QStringLiteral("v");
    a.edit->SaveReport();

    Layout b(QStringLiteral("QRep"), name);
    LinkGroupFooter(b.rep, nullptr, nullptr);
    // The link must exist before the restore, or the null checked afterwards would prove nothing.
    ASSERT_EQ(b.group->FooterBand, b.footer);
    b.edit->VariantName = QStringLiteral("v");
    b.edit->RestoreReport();
    EXPECT_EQ(b.group->FooterBand, nullptr) << "the band that lost the footer type is unlinked";
    b.summary->BandType = TQRBandType::rbGroupFooter;
    // Naming the band links that one, which became a group footer on the line above.
    LinkGroupFooter(b.rep, nullptr, b.summary);
    EXPECT_EQ(b.group->FooterBand, b.summary);
}

TEST_F(RepoEditTest, BadFilesAndMissingFiles)
{
    const QString name = unique(QStringLiteral("Bad"));
    Layout l(QStringLiteral("QRep"), name);
    l.label->Caption = QStringLiteral("как построен");
    l.edit->VariantName = QStringLiteral("нет такого");
    // A variant without a file is no error: nothing is thrown and the layout stays as it was
    // built.
    l.edit->RestoreReport();
    EXPECT_EQ(l.label->Caption, QStringLiteral("как построен"));

    InitRepoEditFolders();
    const QString plain = QrsaFileName(name, QStringLiteral("plain"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text is a valid INI but is not compressed. It must be refused and not read as it is,
        // although its one section would fit this layout.
        f.write("[QRLabel1]\r\nCAPTION=plain\r\n");
    }
    l.edit->VariantName = QStringLiteral("plain");
    try {
        l.edit->RestoreReport();
        ADD_FAILURE() << "a plain INI was applied";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Файл варианта поврежден или слишком велик: ") + plain);
    }
    // The refusal comes before any key is applied, so a bad file cannot leave a layout half
    // changed.
    EXPECT_EQ(l.label->Caption, QStringLiteral("как построен"));

    // A small file that inflates beyond 64 MB is refused before it fills the memory.
    const QString bomb = QrsaFileName(name, QStringLiteral("bomb"));
    {
        // 65 << 20 is 65 MB of spaces, just above the limit of 64 MB. Equal bytes compress so well
        // that the file on disk stays small.
        const QByteArray raw = QByteArray("[QRLabel1]\r\nCAPTION=x\r\n") + QByteArray(65 << 20, ' ');
        QByteArray z(qsizetype(compressBound(uLong(raw.size()))), Qt::Uninitialized);
        uLongf size = uLongf(z.size());
        ASSERT_EQ(compress(reinterpret_cast<Bytef *>(z.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
                           uLong(raw.size())),
                  Z_OK);
        QFile f(bomb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(z.constData(), qint64(size));
    }
    // This makes sure that the file itself is under 1 MB, so the refusal below can only come from
    // the inflated size.
    ASSERT_LT(QFileInfo(bomb).size(), 1 << 20);
    l.edit->VariantName = QStringLiteral("bomb");
    EXPECT_THROW(l.edit->RestoreReport(), kw::Exception);
    EXPECT_EQ(l.label->Caption, QStringLiteral("как построен"));
}

TEST_F(RepoEditTest, AnUnreadableLinesFileIsReportedAndTheRestoreGoesOn)
{
    const QString name = unique(QStringLiteral("Lines"));
    // The RTF breaks off inside its font table with both groups still open, so the file can be
    // found and read but not understood.
    const QString rtf = tmp.write(QStringLiteral("damaged.rtf"), "{\\rtf1\\ansi {\\fonttbl");
    const QString utf8 = tmp.write(QStringLiteral("utf8.txt"), QStringLiteral("строка один\nстрока два").toUtf8());
    zlibVariant(QStringLiteral("[QRRichText1]\nLINES=%1\n\n[QRMemo1]\nLINES=%2\n\n[QRLabel1]\nCAPTION=дальше\n")
                      .arg(rtf, utf8),
                  QrsaFileName(name, QStringLiteral("v")));
    Layout l(QStringLiteral("QRep"), name);
    l.edit->VariantName = QStringLiteral("v");
    MessageLog log;
    l.edit->RestoreReport();
    // Exactly one box appears, the one for the RTF. The memo's UTF-8 file loads without a message.
    ASSERT_EQ(log.texts.size(), 1);
    EXPECT_TRUE(log.texts[0].startsWith(QStringLiteral("Не могу открыть файл\nСообщение"))) << log.texts[0].toStdString();
    // The path stays with the element even though its file could not be loaded.
    EXPECT_EQ(TRepoEdit::GetDopParam(l.rich, QStringLiteral("LINES")), rtf);
    EXPECT_EQ(l.memo->Lines, QStringList({"строка один", "строка два"}));
    // The label's section stands after the failing one in the file, so its new caption shows that
    // the restore did not stop there.
    EXPECT_EQ(l.label->Caption, QStringLiteral("дальше"));
}

TEST_F(RepoEditTest, ADisabledEditorWritesOnlyEnabledAndAppliesNothing)
{
    const QString name = unique(QStringLiteral("Off"));
    Layout a(QStringLiteral("QRep"), name);
    a.customise();
    a.edit->VariantName = QStringLiteral("full");
    a.edit->SaveReport();

    Layout b(QStringLiteral("QRep"), name);
    b.edit->Enabled = false;
    b.edit->VariantName = QStringLiteral("full");
    b.edit->RestoreReport();
    // The caption and the zoom are still those of a fresh build, although the file holds other
    // values for both.
    EXPECT_EQ(b.label->Caption, QStringLiteral("Накладная №"));
    EXPECT_EQ(b.rep->ReportZoom(), 100);
    b.edit->VariantName = QStringLiteral("off");
    b.edit->SaveReport();
    // This is the whole file: one section, one key and the blank line that ends a section. The
    // elements of the layout leave no trace in it.
    EXPECT_EQ(kw::fromWin1251(inflate(readFile(b.edit->FileName()))), QStringLiteral("[QRep]\r\nENABLED=0\r\n\r\n"));
}

TEST_F(RepoEditTest, VariantsLiveInTheSharedFolderWhenOneIsSet)
{
    const QString name = unique(QStringLiteral("Shared"));
    EXPECT_EQ(ReportVariantsFolder(), SettingsFolder() + QStringLiteral("RepoEdit/"));
    // The folder belongs to the application's settings and not to this layout, so the change
    // reaches everything that asks for the variants folder until it is undone.
    AppIniFile()->SetSharedDir(tmp.file(QStringLiteral("shared/")));
    TFDBIniFile(nullptr).CheckSharedDirs();
    // The destructor puts the setting back even when an ASSERT leaves the test early. Otherwise
    // later tests would look for variants in a temporary directory of this one.
    struct Restore
    {
        ~Restore()
        {
            AppIniFile()->SetSharedDir(QString());
            TFDBIniFile(nullptr).CheckSharedDirs();
        }
    } restore;
    Layout l(QStringLiteral("QRep"), name);
    l.edit->VariantName = QStringLiteral("общий");
    l.edit->SaveReport();
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("shared/RepoEdit/")) + name + QStringLiteral("[общий].qrsa")));
    EXPECT_EQ(l.edit->FileName(), ReportVariantsFolder() + name + QStringLiteral("[общий].qrsa"));
}

// ---- binding ----------------------------------------------------------------------------------------

TEST_F(RepoEditTest, BindingToAReportAWindowOrNeither)
{
    Layout l;
    EXPECT_EQ(l.edit->ThReport(), l.rep);
    EXPECT_EQ(l.edit->ThForm(), l.window.get());
    EXPECT_EQ(l.edit->MainWin(), l.window.get());
    // Once the editor is bound, the window holds a scroll area, which the Layout struct itself
    // does not create.
    EXPECT_NE(l.window->findChild<QScrollArea *>(), nullptr);

    // The second way of binding: the editor's owner is a report that has no window. The editor
    // then supplies a form named after the report, while MainWin is the report itself.
    auto report = std::make_unique<TQuickRep>();
    report->SetName(QStringLiteral("Alone"));
    auto *band = report->CreateBand(TQRBandType::rbDetail);
    auto *onReport = new TRepoEdit(report.get());
    onReport->Loaded();
    EXPECT_EQ(onReport->ThReport(), report.get());
    ASSERT_NE(onReport->ThForm(), nullptr);
    EXPECT_EQ(onReport->ThForm()->objectName(), QStringLiteral("OpenWithRepoEdit_Alone"));
    EXPECT_EQ(onReport->MainWin(), report.get());
    // The list holds the band alone. The editor has the same owner but does not count as a
    // component of the layout.
    EXPECT_EQ(onReport->layoutComponents(), QList<TQRControl *>({band}));
    onReport->ThForm()->show();
    onReport->IsEditing = true;
    // The flag is set by hand to stand for a running edit, and closing the form has to end it.
    onReport->ThForm()->close();
    EXPECT_FALSE(onReport->IsEditing);

    MessageLog log;
    QObject stray;
    // The owner is neither a window nor a report. The editor shows a message instead of throwing,
    // and its report stays null, which callers have to expect.
    auto *lost = new TRepoEdit(&stray);
    lost->Loaded();
    EXPECT_EQ(log.texts, QStringList({"Данный компонент может лежать или на форме, или на отчете!"}));
    EXPECT_EQ(lost->ThReport(), nullptr);
}

// ---- running a layout ------------------------------------------------------------------------------

TEST_F(RepoEditTest, VariablesAreDefinedByTheirKind)
{
    kw::FormatSettings fs = kw::FormatSettings::global();
    // The separator is fixed so that the expected dates do not depend on the machine's locale.
    // TearDown puts the old settings back.
    fs.dateSeparator = u'.';
    kw::FormatSettings::setGlobal(fs);
    Layout l;
    // These objects live on the stack and the editor gets only their addresses, so they must
    // outlive the call of CheckData.
    TVarListObject date(kw::Variant(TDateTime::encodeDate(2023, 12, 31)));
    TVarListObject name(kw::Variant(QStringLiteral("O'Brien")));
    TVarListObject quoted(kw::Variant(QStringLiteral("'как есть'")));
    TVarListObject number(kw::Variant(7));
    TVarListObject price(kw::Variant(1234.5));
    TVarListObject flag(kw::Variant(true));
    // The fraction of a date value is the time of day, so 0.75 is 18:00. The value 0.5 on the next
    // line has no day part and is expected as a time alone, 12:00:00.
    TVarListObject moment(kw::Variant(TDateTime(double(TDateTime::encodeDate(2023, 12, 31)) + 0.75)));
    TVarListObject time(kw::Variant(TDateTime(0.5)));
    TVarListObject null(kw::Variant::null());
    // The two lists go together by index, and a null object means that the text after the equals
    // sign is the value. An entry added to one list needs its partner at the same place in the
    // other.
    l.edit->VarList = {"Дата=", "Клиент=", "Готово=", "Итог=12,5", "Кол=", "Пусто", "=без имени",
                       "Цена= ", "Флаг= ", "Момент= ", "Время= ", "Ничего= "};
    l.edit->VarObjects = {&date, &name, &quoted, nullptr, &number, nullptr, nullptr, &price, &flag, &moment, &time, &null};
    bool loaded = false;
    // The handler does more than set the flag: without one the variables are not defined at all,
    // as the last part of this test shows.
    l.edit->OnNeedData = [&](TRepoEdit *) { loaded = true; };
    l.edit->CheckData();
    EXPECT_TRUE(loaded);
    TQREvEnvironment *env = QRReportEnvironment(l.rep);
    // Values are kept as expression text. Strings and dates get quotes, with an inner apostrophe
    // doubled, so O'Brien becomes 'O''Brien'. A string that already has its quotes is left alone,
    // and numbers and flags stay bare.
    struct Case
    {
        const char *name;
        const char *expression;
    } cases[] = {{"Дата", "'31.12.2023'"}, {"Клиент", "'O''Brien'"}, {"Готово", "'как есть'"},
                 {"Итог", "12,5"},         {"Кол", "7"},             {"Пусто", ""},
                 {"Цена", "1234.5"},       {"Флаг", "TRUE"},         {"Момент", "'31.12.2023 18:00:00'"},
                 {"Время", "'12:00:00'"},  {"Ничего", "''"}};
    for (const Case &c : cases)
        EXPECT_EQ(env->Variable(QString::fromUtf8(c.name)), QString::fromUtf8(c.expression)) << c.name;
    // Twelve entries give eleven variables, because the entry without a name before its equals
    // sign is skipped.
    EXPECT_EQ(env->VariableNames().size(), 11);
    // Numbers and flags stay values of their kind in the layout's expressions.
    EXPECT_EQ(TQREvaluator::Evaluate(QStringLiteral("Цена * 2"), env).Text(), QStringLiteral("2469"));
    EXPECT_EQ(TQREvaluator::Evaluate(QStringLiteral("IF(Флаг, 'да', 'нет')"), env).Text(), QStringLiteral("да"));

    // Without a data handler nothing is defined.
    Layout quiet;
    quiet.edit->VarList = {"A=1"};
    quiet.edit->CheckData();
    EXPECT_FALSE(QRReportEnvironment(quiet.rep)->HasVariable(QStringLiteral("A")));
}

TEST_F(RepoEditTest, ThreeCopiesOnOneSheetMakeOneFlow)
{
    Layout l;
    // Action 2 is the preview. Elsewhere in these tests 1 prints, 3 edits and 10 converts, and the
    // call returns the number it was given.
    l.edit->RepoButton = 2;
    // This text stands in the place of a variant name and means the layout as built, so no file is
    // looked for.
    l.edit->CurrVariant = QStringLiteral("- Вариант по умолчанию -");
    l.edit->CurrCount = 3;
    l.edit->CurrInOnePaper = 1;
    // Several copies on one sheet need a single column. The second half of the test shows what
    // happens with two.
    l.rep->Page.Columns = 1;
    MessageLog log;
    EXPECT_EQ(l.edit->DoReportWTDialog(false), 2);
    EXPECT_TRUE(log.texts.isEmpty());
    ASSERT_EQ(preview->shows.size(), 1);
    // The three copies follow each other on one page, so the caption is counted three times while
    // the page count stays at one.
    EXPECT_EQ(preview->pages[0], 1);
    EXPECT_EQ(preview->shows[0].count(QStringLiteral("Накладная №")), 3);
    ASSERT_NE(l.edit->Composite(), nullptr);
    EXPECT_TRUE(l.edit->Composite()->OneSheet);
    EXPECT_EQ(l.edit->Composite()->Reports.size(), 3);

    // Two columns: a warning, then one column.
    Layout two;
    two.rep->Page.Columns = 2;
    two.edit->RepoButton = 2;
    two.edit->CurrCount = 2;
    two.edit->CurrInOnePaper = 1;
    two.edit->DoReportWTDialog(false);
    // The warning is also the only message so far, which shows that the run with one column gave
    // none.
    EXPECT_EQ(log.texts, QStringList({"К сожалению, невозможно указать несколько отчетов\nНа странице, если число колонок <>1. :("}));
    // The column count is changed in the report itself, not just for this run, and the preview
    // follows without another question.
    EXPECT_EQ(two.rep->Page.Columns, 1);
    EXPECT_EQ(preview->shows.size(), 2);
    EXPECT_EQ(preview->shows[1].count(QStringLiteral("Накладная №")), 2);
}

TEST_F(RepoEditTest, PassesDataErrorsAndTheAfterReportRun)
{
    Layout l;
    int data = 0, after = 0, passes = 0;
    // The handler fails on every call. It counts first, so the number of attempts is known even
    // though none of them succeeds.
    l.edit->OnNeedData = [&](TRepoEdit *) {
        ++data;
        throw kw::Exception(QStringLiteral("нет связи"));
    };
    l.edit->AfterReport = [&](TRepoEdit *) { ++after; };
    l.edit->RepoButton = 2;
    // Without a pass handler each pass is a full run of its own: two passes load the data twice,
    // preview twice and call the work after the report twice.
    l.edit->RepetitionCount = 2;
    MessageLog log;
    l.edit->DoReportWTDialog(false);
    EXPECT_EQ(data, 2);
    EXPECT_EQ(after, 2);
    EXPECT_EQ(preview->shows.size(), 2) << "a data error still prints";
    EXPECT_EQ(log.texts, QStringList({"Ошибка: нет связи", "Ошибка: нет связи"}));

    // With a pass handler: data once, the handler each pass, the after-report run once.
    data = after = 0;
    log.texts.clear();
    // Repetition has to hold the new pass number before the handler is called, since a handler may
    // read it from the editor.
    l.edit->OnNewRepetition = [&](TRepoEdit *e, int pass) {
        ++passes;
        EXPECT_EQ(e->Repetition, pass);
    };
    l.edit->RepetitionCount = 3;
    l.edit->DoReportWTDialog(false);
    // The data handler still throws here, yet all three passes run, so one failed load does not
    // cancel the repetitions.
    EXPECT_EQ(data, 1);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(after, 1);

    // An action outside the four does nothing; the edit action loads the data,
    // edits until the window closes and then runs the work after the report.
    const int shows = int(preview->shows.size());
    // The number 7 comes back unchanged, and the preview count compared at the end confirms that
    // nothing was shown.
    l.edit->RepoButton = 7;
    EXPECT_EQ(l.edit->DoReportWTDialog(false), 7);
    l.edit->RepoButton = 3;
    l.edit->OnNewRepetition = nullptr;
    log.texts.clear();
    data = after = 0;
    bool editing = false;
    QTimer poll;
    // The edit action does not return until the window is closed, so the test cannot act after the
    // call. The timer fires inside that wait and plays the user.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Ticks that come before editing has begun are passed over, because closing the window too
        // early would not end an edit.
        if (!l.edit->IsEditing)
            return;
        // The timer is stopped before the window is closed, so the checks and the closing happen
        // only once.
        poll.stop();
        editing = true;
        // The order is checked from inside the edit: the data are loaded by now, and the work
        // after the report has not yet run.
        EXPECT_EQ(data, 1);
        EXPECT_EQ(after, 0);
        l.window->close();
    });
    poll.start();
    EXPECT_EQ(l.edit->DoReportWTDialog(false), 3);
    EXPECT_TRUE(editing);
    EXPECT_FALSE(l.edit->IsEditing);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(preview->shows.size(), shows);
    EXPECT_EQ(log.texts, QStringList({"Ошибка: нет связи"}));
}

TEST_F(RepoEditTest, PreviewStyleIsReadAndWrittenBack)
{
    struct Case
    {
        const char *stored;
        int before, after;
        // The stored value decides as follows: -1 keeps the current style, 0 gives 0, 5 is taken
        // as 1, and a missing key gives 0. The resulting style is then written back in place of
        // the old value, so -1 does not survive a run.
        const char *written;
    } cases[] = {{"-1", 1, 1, "1"}, {"-1", 0, 0, "0"}, {"0", 1, 0, "0"}, {"5", 0, 1, "1"}, {nullptr, 1, 0, "0"}};
    Layout l;
    for (const Case &c : cases) {
        ForceSettingsFolder();
        // The file left by the case before must go, above all for the last case, which needs the
        // key to be absent.
        QFile::remove(QrIniFileName());
        if (c.stored) {
            TMemIniFile ini(QrIniFileName());
            ini.WriteString(QStringLiteral("Preview"), QStringLiteral("PreviewStyle"), QString::fromLatin1(c.stored));
            // TMemIniFile keeps its changes in memory, so without this call the run would not find
            // the value on disk.
            ini.UpdateFile();
        }
        PreviewWindowStyle = c.before;
        // Action 0 shows nothing, as the check after the loop confirms, yet the style is still
        // read and stored.
        l.edit->RepoButton = 0;
        l.edit->DoReportWTDialog(false);
        EXPECT_EQ(PreviewWindowStyle, c.after) << (c.stored ? c.stored : "absent");
        TMemIniFile back(QrIniFileName());
        EXPECT_EQ(back.ReadString(QStringLiteral("Preview"), QStringLiteral("PreviewStyle"), QString()),
                  QString::fromLatin1(c.written));
    }
    // The style is a global variable and is set back for the tests that follow.
    PreviewWindowStyle = 0;
    EXPECT_TRUE(preview->shows.isEmpty());
}

TEST_F(RepoEditTest, AVariantPrintsOnTheRigAndAnUnlistedPrinterIsTheDefault)
{
    kw::test::CupsServer cups;
    ASSERT_TRUE(cups.start()) << cups.errorString().toStdString();
    ASSERT_TRUE(cups.addQueue(QStringLiteral("Склад")));
    ASSERT_TRUE(cups.addQueue(QStringLiteral("office")));
    // The default queue differs from the one the variant asks for, so the two jobs show which rule
    // chose their printer.
    ASSERT_TRUE(cups.setDefault(QStringLiteral("office")));
    const QString name = unique(QStringLiteral("Print"));
    // A file without FIRSTPAGEHEADER would clear that option, so the key is given along with the
    // one change this test looks for.
    zlibVariant(QStringLiteral("[QRep]\nFIRSTPAGEHEADER=1\n\n[QRLabel1]\nCAPTION=Вариант склада\n"),
                  QrsaFileName(name, QStringLiteral("склад")));

    Layout l(QStringLiteral("QRep"), name);
    int afterPrint = 0;
    l.edit->AfterPrint = [&](TRepoEdit *) { ++afterPrint; };
    l.edit->RepoButton = 1;
    l.edit->CurrVariant = QStringLiteral("склад");
    l.edit->CurrPrinterName = QStringLiteral("Склад");
    // Two copies are expected as one job with a copy count of 2, not as two jobs.
    l.edit->CurrCount = 2;
    l.edit->DoReportWTDialog(false);
    // Jobs reach the print server on their own time, so the test waits for each before going on.
    // This also fixes the order of the list checked below.
    ASSERT_TRUE(cups.waitForJobs(1));
    EXPECT_EQ(l.label->Caption, QStringLiteral("Вариант склада"));
    EXPECT_EQ(l.rep->ReportTitle, QStringLiteral("Накладная"));

    Layout gone(QStringLiteral("QRep"), name);
    gone.edit->RepoButton = 1;
    // No queue of this name exists on the server. The job must go to the default queue instead of
    // failing.
    gone.edit->CurrPrinterName = QStringLiteral("Снятый принтер");
    gone.edit->CurrCount = 1;
    gone.edit->DoReportWTDialog(false);
    ASSERT_TRUE(cups.waitForJobs(2));
    const QList<kw::test::CupsServer::Job> jobs = cups.jobs();
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(jobs[0].printer, QStringLiteral("Склад"));
    EXPECT_EQ(jobs[0].copies, 2);
    EXPECT_EQ(jobs[0].title, QStringLiteral("Накладная"));
    EXPECT_EQ(jobs[1].printer, QStringLiteral("office"));
    // The handler is set on the first layout only and runs once for its job, however many copies
    // were asked for.
    EXPECT_EQ(afterPrint, 1);
}

TEST_F(RepoEditTest, ConversionWritesADocumentTheDesignerReaderPrints)
{
    const QString name = unique(QStringLiteral("Convert"));
    zlibVariant(QStringLiteral("[QRLabel1]\nCAPTION=Из варианта\n"), QrsaFileName(name, QStringLiteral("v")));
    Layout l(QStringLiteral("QRep"), name);
    l.edit->RepoButton = 10;
    l.edit->CurrVariant = QStringLiteral("v");
    // The target is given directly in ConvertToName, and the message at the end of the conversion
    // repeats it.
    l.edit->ConvertToName = tmp.file(QStringLiteral("out.FR3"));
    MessageLog log;
    EXPECT_EQ(l.edit->DoReportWTDialog(false), 10);
    ASSERT_FALSE(log.texts.isEmpty());
    EXPECT_TRUE(log.texts[0].startsWith(QStringLiteral("Конвертировано в файл: ") + l.edit->ConvertToName));
    // The file is read by the report reader and laid out again, so the test depends on what the
    // document prints and not on how it is written.
    TFR3Report fr;
    fr.LoadFromFile(l.edit->ConvertToName);
    fr.Prepare();
    QStringList texts;
    for (int i = 0; i < fr.Report()->QRPrinter()->PageCount(); ++i)
        texts << fr.Report()->QRPrinter()->PageTexts(i);
    // The text comes from the variant and not from the built layout, so the variant was applied
    // before the conversion.
    EXPECT_TRUE(texts.contains(QStringLiteral("Из варианта"))) << texts.join('|').toStdString();
    EXPECT_TRUE(preview->shows.isEmpty());
}

}  // namespace
