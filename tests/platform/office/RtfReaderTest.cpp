// Rich text read into text documents: formats, code pages, skipped parts, bounds.

#include "platform/office/RtfReader.h"
#include "platform/rtl/Exception.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

using kw::office::RtfReader;

namespace {

// Reads RTF given as bytes into a QTextDocument and checks what arrives there. Simple cases
// compare only the plain text; the format cases flatten the document into runs, each carrying its
// character format and its paragraph's alignment, and look a run up by a piece of its text. The
// last test feeds damaged input and expects an exception that names the reason and the position,
// with the document's earlier content kept.
struct TextRun
{
    QString text;
    QTextCharFormat format;
    Qt::Alignment alignment;
};

// The runs of text with their formats, in document order.
QList<TextRun> runs(const QTextDocument &doc)
{
    QList<TextRun> out;
    // Alignment belongs to the paragraph, so each of its fragments gets a copy. A paragraph
    // without text has no fragments and adds no run.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            out.append({it.fragment().text(), it.fragment().charFormat(), b.blockFormat().alignment()});
    return out;
}

// The side a paragraph keeps to (left and right regardless of the writing direction).
constexpr Qt::Alignment kSide = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify;

// Returns the first run that contains the text, or null. The pointer leads into the list passed
// in, so that list has to outlive it, and the searched words must not occur in an earlier run.
const TextRun *runWith(const QList<TextRun> &all, const QString &text)
{
    for (const TextRun &r : all)
        if (r.text.contains(text))
            return &r;
    return nullptr;
}

QString read(const QByteArray &rtf)
{
    QTextDocument doc;
    RtfReader::read(rtf, doc);
    return doc.toPlainText();
}

TEST(RtfReader, TextsAndCharacters)
{
    const struct
    {
        const char *rtf;
        const char *text;  // UTF-8
    } cases[] = {
        // 8-bit characters in the document's code page, Windows-1251 when it names none.
        {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", "Привет"},
        {R"({\rtf1\ansi \'e0\'e1\'e2})", "абв"},
        {R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80})", "café €"},
        // Unicode characters and their fallbacks, the count of fallbacks set by \uc.
        {R"({\rtf1 \u1072?\u1073?})", "аб"},
        {R"({\rtf1 \uc2\u1072\'3f\'3fz \uc0\u1073 x})", "аz бx"},
        {R"({\rtf1 \u-4064?})", "\uF020"},
        // Paragraphs, lines, tabs and escaped characters.
        {R"({\rtf1 one\par two\line three\tab four \{x\} \\})", "one\ntwo\nthree\tfour {x} \\"},
        // Parts that are not shown: pictures, objects, field instructions, "\*" groups.
        {R"({\rtf1 a{\pict\wmetafile8 0102{\b x}}b{\*\unknown zz}c{\object{\*\objdata 00}}d})", "abcd"},
        {R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}})", "link"},
        {R"({\rtf1 {\pict\bin4 }}}}}x})", "x"},
        {R"({\rtf1{\fonttbl{\f0\fcharset204 Arial;}}{\colortbl;\red255\green0\blue0;}{\stylesheet{\s0 Normal;}}{\info{\title T}}Body})",
         "Body"},
    };
    // The file's source text is UTF-8, so the expected text is decoded from it; the RTF itself is
    // passed on as bytes and printed when a case fails.
    for (const auto &c : cases)
        EXPECT_EQ(read(c.rtf), QString::fromUtf8(c.text)) << c.rtf;
}

TEST(RtfReader, FormatsFontsColoursAndAlignment)
{
    QTextDocument doc;
    // Font sizes are in half points, so \fs32 is 16 points. The colour table starts with an empty
    // entry, number 0, which makes \cf1 red and \highlight2 blue. The last paragraph has no \pard,
    // so it starts with the right alignment of the one before and \qj must override it.
    RtfReader::read(R"({\rtf1\ansi\ansicpg1251\deff0
{\fonttbl{\f0\fswiss\fcharset204 Arial;}{\f1\froman\fcharset204 Times New Roman;}}
{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}
\pard\qc{\b\fs32 \'c7\'e0\'e3\'ee\'eb\'ee\'e2\'ee\'ea}\par
\pard\ql plain {\i italic} {\ul under\ulnone  no} {\strike gone} {\f1 times} {\cf1 red} {\highlight2 marked}\par
\pard\qr right\par
\qj justified}
)",
                    doc);
    const QList<TextRun> all = runs(doc);
    const TextRun *title = runWith(all, QStringLiteral("Заголовок"));
    // Stops the test before a null pointer is used.
    ASSERT_TRUE(title);
    EXPECT_EQ(title->format.fontWeight(), QFont::Bold);
    EXPECT_EQ(title->format.fontPointSize(), 16.0);
    EXPECT_EQ(title->alignment & kSide, Qt::AlignHCenter);
    const struct
    {
        const char *text;
        std::function<bool(const QTextCharFormat &)> check;
    } checks[] = {
        {"plain", [](const QTextCharFormat &f) { return f.fontWeight() != QFont::Bold && !f.fontItalic(); }},
        {"italic", [](const QTextCharFormat &f) { return f.fontItalic(); }},
        {"under", [](const QTextCharFormat &f) { return f.fontUnderline(); }},
        {"no", [](const QTextCharFormat &f) { return !f.fontUnderline(); }},
        {"gone", [](const QTextCharFormat &f) { return f.fontStrikeOut(); }},
        {"times", [](const QTextCharFormat &f) { return f.fontFamilies().toStringList() == QStringList{"Times New Roman"}; }},
        {"red", [](const QTextCharFormat &f) { return f.foreground().color() == QColor(255, 0, 0); }},
        {"marked", [](const QTextCharFormat &f) { return f.background().color() == QColor(0, 0, 255); }},
    };
    for (const auto &c : checks) {
        const TextRun *r = runWith(all, QString::fromLatin1(c.text));
        ASSERT_TRUE(r) << c.text;
        EXPECT_TRUE(c.check(r->format)) << c.text;
    }
    // Only the four side flags are compared, because the alignment may hold other flags such as
    // the absolute one.
    EXPECT_EQ(runWith(all, QStringLiteral("plain"))->alignment & kSide, Qt::AlignLeft);
    EXPECT_EQ(runWith(all, QStringLiteral("right"))->alignment & kSide, Qt::AlignRight);
    EXPECT_EQ(runWith(all, QStringLiteral("justified"))->alignment & kSide, Qt::AlignJustify);
}

TEST(RtfReader, ALetterSavedByAWordProcessor)
{
    // The sample is found from the source folder, so the test does not depend on the folder it is
    // started in.
    QFile f(kw::test::sourceDir() + QStringLiteral("/tests/platform/office/data/letter.rtf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray rtf = f.readAll();
    ASSERT_TRUE(RtfReader::looksLikeRtf(rtf));
    QTextDocument doc;
    RtfReader::read(rtf, doc);
    // Paragraphs are joined by line feeds, so the one at the end stands for an empty last
    // paragraph.
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Уведомление\nУважаемые партнёры! Цена на Аспирин снижена.\nОтдел продаж\n"));
    const QList<TextRun> all = runs(doc);
    ASSERT_TRUE(runWith(all, QStringLiteral("Уведомление")));
    EXPECT_EQ(runWith(all, QStringLiteral("Уведомление"))->format.fontWeight(), QFont::Bold);
    EXPECT_EQ(runWith(all, QStringLiteral("Уведомление"))->alignment & kSide, Qt::AlignHCenter);
    EXPECT_EQ(runWith(all, QStringLiteral("Аспирин"))->format.foreground().color(), QColor(255, 0, 0));
    EXPECT_TRUE(runWith(all, QStringLiteral("Отдел"))->format.fontItalic());
    EXPECT_EQ(runWith(all, QStringLiteral("Отдел"))->alignment & kSide, Qt::AlignRight);
}

TEST(RtfReader, DamagedAndHostileFilesRaiseWithThePlace)
{
    // The reasons are fragments to be found in the message. Two kinds of unclosed input report one
    // open group: in the first the outer group is never closed, in the second the only closing
    // brace belongs to the inner one. The picture claims 999999 bytes with hardly any left, and
    // 10000 nested groups go beyond the allowed depth.
    const struct
    {
        QByteArray rtf;
        const char *reason;
    } cases[] = {
        {"plain text", "нет заголовка {\\rtf (позиция 0)"},
        {"{\\rtf1 abc", "не закрыто групп: 1"},
        {"{\\rtf1 {\\b x}", "не закрыто групп: 1"},
        {"{\\rtf1 x\\'4", "обрыв в \\'hh"},
        {"{\\rtf1 x\\'zz}", "неверный код символа"},
        {"{\\rtf1 {\\pict\\bin999999 ab}}", "двоичные данные за концом файла"},
        {"{\\rtf1 " + QByteArray(10000, '{') + "x" + QByteArray(10000, '}') + "}", "вложенность групп больше"},
    };
    for (const auto &c : cases) {
        QTextDocument doc;
        // Gives the document something to lose, so that a reader which clears or fills it before
        // the input has proved good is noticed.
        doc.setPlainText(QStringLiteral("before"));
        try {
            RtfReader::read(c.rtf, doc);
            // Reached only when the damaged input was accepted. Just the start is printed, since
            // one case is over 20000 bytes long.
            ADD_FAILURE() << "no error: " << c.rtf.left(40).toStdString();
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Не удалось прочитать RTF: "))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.reason))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("(позиция "))) << e.message().toStdString();
        }
        // The document keeps what it held.
        EXPECT_EQ(doc.toPlainText(), QStringLiteral("before"));
    }
    kw::office::RtfReadLimits small;
    // The text below is well formed and 18 bytes long, so only the limit of 10 can make it fail.
    small.maxBytes = 10;
    QTextDocument doc;
    EXPECT_THROW(RtfReader::read("{\\rtf1 0123456789}", doc, small), kw::Exception);
}

}  // namespace
