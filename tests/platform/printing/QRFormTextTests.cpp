// Layouts read from component text: what a well-formed text builds, what is
// skipped, and how damaged or hostile texts are refused.

#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRFormText.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A report of a title, a detail and a group with its footer, written as the
// form text of a layout would be: properties the model does not keep
// (Size.Values, Functions) and event handlers among the ones it does.
const char *kInvoice = R"(object QuickRep1: TQuickRep
  Left = 0
  Top = 0
  Width = 794
  Height = 1123
  DataSet = frds
  Font.Charset = RUSSIAN_CHARSET
  Font.Color = clWindowText
  Font.Height = -13
  Font.Name = 'Arial'
  Font.Style = []
  Options = [FirstPageHeader]
  Page.Orientation = poLandscape
  Page.PaperSize = A5
  Page.TopMargin = 0.5
  Page.LeftMargin = 1.000000000000000000
  Page.Columns = 2
  PrinterSettings.OutputBin = Auto
  PrintIfEmpty = False
  ReportTitle = 'Счет'
  Units = Inches
  Zoom = 100
  BeforePrint = QuickRep1BeforePrint
  Functions.Strings = (
    'PAGENUMBER'
    'COLUMNNUMBER')
  Functions.DATA = (
    '0'
    '0')
  object TitleBand1: TQRBand
    Left = 38
    Top = 38
    Width = 718
    Height = 40
    Frame.DrawBottom = True
    Frame.Style = psDot
    Color = $00E0FFFF
    BandType = rbTitle
    BeforePrint = TitleBand1BeforePrint
    Size.Values = (
      105.833333333333300000
      1899.708333333333000000)
    object QRLabel1: TQRLabel
      Left = 10
      Top = 8
      Width = 200
      Height = 20
      Caption = #1057#1095#1077#1090' '#8470' '+
        '''A'''
      Font.Style = [fsBold, fsUnderline]
      Alignment = taCenter
      OnPrint = QRLabel1Print
    end
  end
  object DetailBand1: TQRBand
    Height = 20
    BandType = rbDetail
    object QRDBText1: TQRDBText
      Left = 10
      Width = 300
      Height = 18
      DataSet = frds
      DataField = 'NAME'
      Mask = '#,##0.00'
    end
    object QRShape1: TQRShape
      Left = 320
      Width = 2
      Height = 20
      Shape = qrsVertLine
      Pen.Width = 2
      Pen.Color = clRed
    end
    object QRMemo1: TQRMemo
      Left = 330
      Width = 100
      Height = 40
      Lines.Strings = (
        'первая'
        'вторая')
    end
  end
  object GroupHeader1: TQRGroup
    Height = 20
    Expression = 'NAME'
    FooterBand = GroupFooter1
  end
  object GroupFooter1: TQRBand
    Height = 24
    BandType = rbGroupFooter
    object QRExpr1: TQRExpr
      Left = 10
      Width = 100
      Height = 18
      Expression = 'COUNT'
      ResetAfterPrint = True
    end
  end
end
)";

// Looks up a component below the report by its object name, at whatever depth it sits. The result
// is null when the name is missing or belongs to an object of another type, so a call that
// dereferences it at once relies on the layout having been built.
template <typename T>
T *child(const TQuickRep *r, const char *name)
{
    return r->findChild<T *>(QString::fromLatin1(name));
}

TEST(QRFormText, BuildsTheReportItsBandsAndElements)
{
    // The second argument does not open a file here: the text comes from memory and the name
    // serves to identify the layout in messages.
    TQRFormTextResult read = ReadQRFormText(kInvoice, QStringLiteral("TInvoiceForm.dfm"));
    TQuickRep *r = read.Report.get();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Name(), QStringLiteral("QuickRep1"));
    EXPECT_EQ(r->ReportTitle, QStringLiteral("Счет"));
    // In the text Units stands after the Page margins. The reader therefore can't convert a margin
    // when it meets it: 0.5 has to wait until the unit is known to be inches, then becomes 0.5 *
    // 25.4 = 12.7 mm.
    EXPECT_EQ(r->ReportUnits(), TQRUnit::Inches);
    // Margins are read in the report's units, wherever the units stand.
    EXPECT_DOUBLE_EQ(r->Page.TopMarginMM, 12.7);
    EXPECT_DOUBLE_EQ(r->Page.LeftMarginMM, 25.4);
    EXPECT_EQ(r->Page.Orientation, TQROrientation::poLandscape);
    EXPECT_EQ(r->Page.PaperSize, TQRPaperSize::A5);
    EXPECT_EQ(r->Page.Columns, 2);
    EXPECT_EQ(r->PrinterSettings.OutputBin, TQRBin::Auto);
    EXPECT_FALSE(r->PrintIfEmpty);
    EXPECT_TRUE(r->Options.FirstPageHeader);
    EXPECT_FALSE(r->Options.LastPageFooter);
    // The text gives the charset as the identifier RUSSIAN_CHARSET, and the model keeps its
    // number, 204.
    EXPECT_EQ(r->Font.Charset, 204);
    EXPECT_EQ(r->Font.Height(), -13);

    // Name and role go into one string per band, so a single comparison checks the order, the
    // names and the kinds. GroupHeader1 has no BandType in the text; its role 5 comes from its
    // class, TQRGroup.
    QStringList bands;
    for (TQRCustomBand *b : r->Bands())
        bands << b->Name() + QLatin1Char('/') + QString::number(int(b->Role()));
    EXPECT_EQ(bands, (QStringList{"TitleBand1/0", "DetailBand1/2", "GroupHeader1/5", "GroupFooter1/6"}));
    auto *title = child<TQRBand>(r, "TitleBand1");
    EXPECT_EQ(title->Height(), 40);
    EXPECT_TRUE(title->Frame.DrawBottom);
    EXPECT_EQ(title->Frame.Style, TQRPenStyle::psDot);
    // The dollar sign marks a hexadecimal number in the form text, so $00E0FFFF has to come out as
    // the same value as the C++ literal.
    EXPECT_EQ(title->Color, TColor(0x00E0FFFF));
    EXPECT_FALSE(title->BeforePrint);  // event handlers are never bound

    auto *label = child<TQRLabel>(r, "QRLabel1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Parent(), title);
    // The caption mixes character codes with quoted pieces: #1057#1095#1077#1090 gives the first
    // word, #8470 the number sign. The plus sign carries the value on to the next line, and inside
    // quotes a doubled quote stands for one, so '''A''' reads as 'A'.
    EXPECT_EQ(label->Caption, QStringLiteral("Счет № 'A'"));
    EXPECT_TRUE(label->Font.Bold);
    EXPECT_TRUE(label->Font.Underline);
    EXPECT_FALSE(label->Font.Italic);
    EXPECT_EQ(label->Alignment, TQRAlignment::taCenter);
    EXPECT_EQ(QRect(label->Left(), label->Top(), label->Width(), label->Height()), QRect(10, 8, 200, 20));
    EXPECT_FALSE(label->OnPrint);

    auto *text = child<TQRDBText>(r, "QRDBText1");
    EXPECT_EQ(text->DataField, QStringLiteral("NAME"));
    EXPECT_EQ(text->Mask, QStringLiteral("#,##0.00"));
    auto *shape = child<TQRShape>(r, "QRShape1");
    EXPECT_EQ(shape->Shape, TQRShapeType::qrsVertLine);
    EXPECT_EQ(shape->Pen.Width, 2);
    EXPECT_EQ(shape->Pen.Color, clRed);
    EXPECT_EQ(child<TQRMemo>(r, "QRMemo1")->Lines, (QStringList{"первая", "вторая"}));
    // The group names its footer band before that band appears in the text. Such a forward
    // reference must be settled once the whole text is read, without a call to
    // BindQRFormTextReferences.
    EXPECT_EQ(child<TQRGroup>(r, "GroupHeader1")->FooterBand, child<TQRCustomBand>(r, "GroupFooter1"));
    EXPECT_TRUE(child<TQRExpr>(r, "QRExpr1")->ResetAfterPrint);

    // "frds" is not in the text: the report and the data text wait for it.
    ASSERT_EQ(read.Unresolved.size(), 2);
    // Open references are listed in text order: the report's own DataSet first, then the one of
    // QRDBText1. The line in Where counts from the first line of kInvoice, so adding or removing a
    // line above that property changes the expected 62.
    EXPECT_EQ(read.Unresolved[0].Name, QStringLiteral("frds"));
    EXPECT_EQ(read.Unresolved[1].Where, QStringLiteral("QRDBText1.DataSet, строка 62"));
    // The component is owned by the report, which makes it findable there and deletes it with the
    // report. Its name differs from the text's frds in case, so the binding has to compare names
    // without regard to case.
    auto *frds = new TQRDataSetComponent(std::make_unique<TClientDataSet>(), r);
    frds->setObjectName(QStringLiteral("FRDS"));
    BindQRFormTextReferences(read);
    // The properties receive the data set held inside the component, not the component itself.
    // Binding also takes the settled entries off the list, which is checked last.
    EXPECT_EQ(r->DataSet, frds->DataSet());
    EXPECT_EQ(text->DataSet, frds->DataSet());
    EXPECT_TRUE(read.Unresolved.isEmpty());
}

TEST(QRFormText, ReadsWindows1251AndRegisteredComponents)
{
    // A component class registered by the program is made on the report and
    // told when the layout is complete.
    static QStringList seen;
    seen.clear();
    RegisterFormTextClass(QStringLiteral("TProbeComponent"),
                          {[](QObject *Owner) -> QObject * { return new QObject(Owner); },
                           [](QObject *o, const QString &p, const TFormTextValue &v) {
                               // Property names reach the handler in lower case, although the text
                               // says Tag. Returning false means the property isn't taken; Active
                               // and SQL.Strings go that way and the reading still succeeds.
                               if (p != u"tag")
                                   return false;
                               // The two numbers are the accepted range, so 7 passes. The object
                               // already has its name at this point, otherwise the entry would not
                               // begin with Probe1.
                               seen << o->objectName() + QLatin1Char('=') + QString::number(FormTextInteger(v, 0, 9));
                               return true;
                           },
                           [](QObject *o) { seen << QStringLiteral("loaded ") + o->objectName(); }});
    // The Cyrillic caption in this encoding is not valid UTF-8, so the reader has to recognise the
    // code page from the bytes; nothing in the call tells it.
    const QByteArray text = kw::toWin1251(QStringLiteral(R"(object R: TQuickRep
  object Probe1: TProbeComponent
    Tag = 7
    Active = True
    SQL.Strings = ('delete from goods')
  end
  object B: TQRBand
    object L: TQRLabel
      Caption = 'Накладная'
    end
  end
end)"));
    TQRFormTextResult read = ReadQRFormText(text, QStringLiteral("t.dfm"));
    EXPECT_EQ(child<TQRLabel>(read.Report.get(), "L")->Caption, QStringLiteral("Накладная"));
    // The comparison fixes the order too: the property is set first, and the completion handler
    // runs once after it.
    EXPECT_EQ(seen, (QStringList{"Probe1=7", "loaded Probe1"}));
}

TEST(QRFormText, DamagedOrHostileTextsAreRefusedWithTheLine)
{
    // Just the maker is given; the property and completion handlers stay empty. Registration has
    // to come before the cases, or the text with TPlainComponent would be refused for an unknown
    // class instead of for its place on a band.
    RegisterFormTextClass(QStringLiteral("TPlainComponent"), {[](QObject *o) { return new QObject(o); }, {}, {}});
    const QString deep = [] {
        QString s = QStringLiteral("object R: TQuickRep\n");
        for (int i = 0; i < kQRFormTextMaxDepth + 1; ++i)
            s += QStringLiteral("object B%1: TQRBand\n").arg(i);
        // One end more than there are bands, because the report itself needs closing too.
        for (int i = 0; i < kQRFormTextMaxDepth + 2; ++i)
            s += QStringLiteral("end\n");
        return s;
    }();
    // The brackets balance, so nothing but the nesting of values can be the reason for refusal.
    // Their limit is separate from that of nested components and has its own message.
    const QString deepList = QStringLiteral("object R: TQuickRep\n X = ") + QString(100, u'(') + QString(100, u')') +
                             QStringLiteral("\nend");
    const struct
    {
        QString text;
        // A part of the message, with the line counted from 1. Some choices of text: 55296 is
        // 0xD800, a surrogate and no character by itself; twenty nines exceed 64 bits; 0A1 has
        // half a byte left over; b collides with B because names ignore case; an unclosed
        // component is reported at the line where it opens.
        QString said;
    } cases[] = {
        {QString(), "строка 1: файл пуст"},
        {QStringLiteral("object F: TForm\nend"), "строка 1: шаблон должен начинаться с отчета TQuickRep, а не с TForm"},
        {QStringLiteral("object R: TQuickRep\n object S: TShellRunner\n end\nend"),
         "строка 2: класс TShellRunner компонента S не поддерживается"},
        {QStringLiteral("object R: TQuickRep\n object L: TQRLabel\n end\nend"),
         "строка 2: элемент L (TQRLabel) должен лежать на полосе, а не на отчете"},
        {QStringLiteral("object R: TQuickRep\n object B: TQRBand\n  object C: TQRBand\n  end\n end\nend"),
         "строка 3: компонент C (TQRBand) не может лежать на полосе B"},
        {QStringLiteral("object R: TQuickRep\n object B: TQRBand\n  object L: TQRLabel\n   object M: TQRLabel\n   end\n  "
                        "end\n end\nend"),
         "строка 4: на элементе L не может лежать компонент M"},
        {QStringLiteral("object R: TQuickRep\n object B: TQRBand\n  object P: TPlainComponent\n  end\n end\nend"),
         "строка 3: компонент P (TPlainComponent) может лежать только на отчете"},
        {QStringLiteral("object R: TQuickRep\n object B: TQRBand\n end\n object b: TQRBand\n end\nend"),
         "строка 4: имя b уже занято другим компонентом"},
        {QStringLiteral("object R: TQuickRep\n object R2: TQuickRep\n end\nend"), "строка 2: отчет R2 вложен в другой компонент"},
        {QStringLiteral("object R: TQuickRep\n object B: TQRBand\n  Height = 'высокая'\n end\nend"),
         "строка 3: B.Height: ожидается целое число, а не текст"},
        {QStringLiteral("object R: TQuickRep\n object B: TQRBand\n  Height = 10000000\n end\nend"),
         "строка 3: B.Height: значение 10000000 вне пределов от 0 до 100000"},
        {QStringLiteral("object R: TQuickRep\n object B: TQRBand\n  BandType = rbFooter\n end\nend"),
         "строка 3: B.BandType: неизвестное значение rbFooter"},
        {QStringLiteral("object R: TQuickRep\n Font.Style = [fsBold, fsShadow]\nend"),
         "строка 2: R.Font.Style: неизвестное значение fsShadow"},
        {QStringLiteral("object R: TQuickRep\n PrintIfEmpty = 1\nend"), "строка 2: R.PrintIfEmpty: ожидается True или False"},
        {QStringLiteral("object R: TQuickRep\n Font.Color = clSunset\nend"), "строка 2: R.Font.Color: неизвестный цвет clSunset"},
        {QStringLiteral("object R: TQuickRep\n ReportTitle = 'без конца\nend"),
         "строка 2: текст не закрыт кавычкой в конце строки"},
        {QStringLiteral("object R: TQuickRep\n ReportTitle = #55296\nend"), "строка 2: неверный код знака #55296"},
        {QStringLiteral("object R: TQuickRep\n Zoom = 99999999999999999999\nend"),
         "строка 2: число 99999999999999999999 вне допустимых пределов"},
        {QStringLiteral("object R: TQuickRep\n object B: TQRBand\n Height = 1\n"), "строка 2: компонент B не закрыт словом end"},
        {QStringLiteral("object R: TQuickRep\nend\nobject S: TQuickRep\nend"), "строка 3: после последнего end стоит лишний текст"},
        {QStringLiteral("object R: TQuickRep\n Data = {0A1}\nend"), "строка 2: в двоичных данных нечетное число цифр"},
        {QStringLiteral("object R: TQuickRep\n Data = {0G}\nend"), "строка 2: в двоичных данных недопустимый знак G"},
        {QStringLiteral("object R: TQuickRep\n Height ; 1\nend"), "строка 2: недопустимый знак ;"},
        {QStringLiteral("object R: TQuickRep\n object G: TQRGroup\n  FooterBand = R\n end\nend"),
         "строка 3: G.FooterBand, строка 3: компонент R не подходит для этого свойства"},
        {deep, QStringLiteral("строка %1: компоненты вложены глубже 16 уровней").arg(kQRFormTextMaxDepth + 1)},
        {deepList, "строка 2: значения вложены глубже 16 уровней"},
    };
    for (const auto &c : cases) {
        try {
            TQRFormTextResult r = ReadQRFormText(c.text.toUtf8(), QStringLiteral("T.dfm"));
            // A text that was wrongly accepted is reported without leaving the loop, so one run
            // shows the result of the remaining cases too.
            ADD_FAILURE() << "read: " << c.text.toStdString();
        } catch (const kw::Exception &e) {
            // The prefix with the file name is checked apart from the reason, as it is the same
            // for all the cases.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Шаблон макета T.dfm не прочитан: ")))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.said)) << e.message().toStdString();
        }
    }
}

TEST(QRFormText, FilesOverTheCapOrBinaryAreRefused)
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.dfm"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text is a correct report except for its size: the filler alone reaches the limit,
        // and the words around it take the file over. Without the size check it could be read.
        f.write("object R: TQuickRep\n ReportTitle = '");
        f.write(QByteArray(kQRFormTextMaxBytes, 'x'));
        f.write("'\nend\n");
    }
    const QString binary = dir.filePath(QStringLiteral("bin.dfm"));
    {
        QFile f(binary);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is passed because the data ends in a zero byte that a plain string
        // constructor would drop: 4 signature bytes, 1 length byte, 9 letters and the zero make
        // 15.
        f.write(QByteArray("TPF0\x09TQuickRep\0", 15));
    }
    // This path is never created, so opening it has to fail.
    const QString missing = dir.filePath(QStringLiteral("none.dfm"));
    const QString nul = dir.filePath(QStringLiteral("nul.dfm"));
    {
        QFile f(nul);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A zero byte sits between the first line and end. With the length of 24 given, the array
        // keeps it and what follows; without it the array would stop after the first line.
        f.write(QByteArray("object R: TQuickRep\n\0end", 24));
    }
    // Naming std::pair in each entry turns the literals into plain pointers, so the four entries
    // share one type and can form one list. For the missing file just the common opening of the
    // message is expected.
    for (const auto &[file, said] : {std::pair{big, "файл больше 8 МБ"},
                                     std::pair{binary, "сохранен в двоичном виде: сохраните его как текст"},
                                     std::pair{nul, "не прочитан: это не текст"},
                                     std::pair{missing, "не прочитан: "}}) {
        try {
            ReadQRFormTextFile(file);
            ADD_FAILURE() << file.toStdString();
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(said))) << e.message().toStdString();
        }
    }
}

TEST(QRFormText, AReferenceThatStaysOpenIsNamed)
{
    // Reading succeeds even though nothing called Table1 exists. The caller may still add it
    // before binding, so the name becomes an error in BindQRFormTextReferences and not here.
    TQRFormTextResult read = ReadQRFormText("object R: TQuickRep\n DataSet = Table1\nend", QStringLiteral("T.dfm"));
    try {
        BindQRFormTextReferences(read);
        ADD_FAILURE();
    } catch (const kw::Exception &e) {
        // The whole message is compared: the file name must survive from the reading to the later
        // binding, along with the property, its line and the name that was sought.
        EXPECT_EQ(e.message(), QStringLiteral("Шаблон макета T.dfm не прочитан: R.DataSet, строка 2: нет компонента Table1"));
    }
}

}  // namespace
