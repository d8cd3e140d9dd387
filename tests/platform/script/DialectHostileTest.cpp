// Mutated programs of the C++Script, JScript and BasicScript cases (fixed seed): every
// text either fails to compile with a message or runs (stopped after a number of
// statements); none crashes or hangs.

#include "support/TestPaths.h"
#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/fsScript.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Feeds damaged copies of the dialect case programs to the engine, one test per row of the dialect
// table. Each test loads all programs of its folder, then repeatedly picks one, alters it and
// hands it to runGuarded, which compiles it and runs it under a statement limit. Even rounds cut
// and insert pieces of syntax, odd rounds only exchange digits and operators. All choices come
// from one generator per test, so the sequence repeats as long as the programs and the tables stay
// the same.
struct Mutations
{
    const char *dir;
    const char *ext;
    const char *syntax;
    std::vector<const char *> pieces;
};

// Rows are addressed by index from the suite at the end. Changing the number of pieces in a row
// also changes which mutations the fixed seed yields for it.
const Mutations kDialects[] = {
    {"cpp", "cpp", "C++Script",
     {"{", "}", ";", "(", ")", "[", "]", "=", "\"", "'", "/*", "*/", "//", "if", "else", "while", "do", "for",
      "switch", "case", "default:", "break", "continue", "return", "try", "catch", "finally", "throw", "new",
      "delete", "int", "string", "void", "?", ":", "++", "--", "+=", "&&", "||", "!", "#include", "0", "99999999"}},
    {"js", "js", "JScript",
     {"{", "}", ";", "(", ")", "[", "]", "=", "\"", "'", "/*", "*/", "\n", "if", "else", "while", "do", "for",
      "switch", "case", "default:", "break", "continue", "return", "try", "catch", "finally", "throw", "new",
      "var", "function", "const", "?", ":", "++", "--", "===", "&&", "||", "!", "import", "0", "99999999"}},
    {"basic", "vb", "BasicScript",
     {"\n", ":", "(", ")", "[", "]", "=", "\"", "'", "_", "If", "Then", "Else", "ElseIf", "End If", "For", "To",
      "Step", "Next", "Do", "Loop", "While", "Wend", "Until", "Select Case", "Case", "End Select", "Try", "Catch",
      "Finally", "End Try", "Sub", "End Sub", "Function", "End Function", "Return", "Exit For", "Dim", "As", "New",
      "&", "Mod", "\\", "Nothing", "0", "99999999"}},
};

struct Outcome
{
    bool compiled = false;
    // Taken from the compile or from the run, whichever came last; empty after a run without
    // errors.
    QString error;
};

Outcome runGuarded(const char *syntax, const QString &text, const QString &unitsDir)
{
    TfsScript s;
    s.AddRTTI();
    s.SyntaxType = QLatin1String(syntax);
    s.IncludePath << unitsDir;
    s.OnMessage = [](const QString &) {};
    int lines = 0;
    s.OnRunLine = [&lines](TfsScript *e, const QString &, int, int) {
        // A mutation can easily turn a loop into an endless one, for example by changing its step
        // or condition. After 20000 reported lines the script is told to stop, so the round ends.
        if (++lines > 20000)
            e->Terminate();
    };
    s.Lines = text.split(QLatin1Char('\n'));
    Outcome o;
    o.compiled = s.Compile();
    if (o.compiled)
        s.Execute();
    o.error = s.ErrorMsg;
    return o;
}

class DialectMutations : public ::testing::TestWithParam<int>
{
};

TEST_P(DialectMutations, NeverCrash)
{
    kw::script::registerExtraDialects();
    const Mutations &m = kDialects[GetParam()];
    const QString dir = kw::test::sourceDir() + QStringLiteral("/tests/platform/script/dialects/") + QLatin1String(m.dir);
    QStringList corpus;
    for (const QString &name :
         QDir(dir).entryList({QStringLiteral("*.") + QLatin1String(m.ext)}, QDir::Files, QDir::Name)) {
        QFile f(dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            corpus << QString::fromUtf8(f.readAll());
    }
    // The random pick below needs at least one program, and an empty folder would otherwise test
    // nothing.
    ASSERT_FALSE(corpus.isEmpty());
    // The index is added so that each dialect gets a sequence of its own.
    QRandomGenerator rng(20261213u + quint32(GetParam()));
    int compiled = 0;
    const int rounds = 600;
    for (int round = 0; round < rounds; ++round) {
        QString text = corpus[int(rng.bounded(quint32(corpus.size())))];
        if (round % 2) {
            // numbers and operators swapped: the program still compiles and meets run-time errors
            static const char swaps[] = "0123456789+-*<>";
            for (int e = 0; e < 3; ++e)
                for (int tries = 0; tries < 50; ++tries) {
                    const qsizetype at = qsizetype(rng.bounded(quint32(text.size())));
                    // toLatin1 gives 0 for a character outside Latin-1, and strchr finds 0 at the
                    // end of the string. Without the range check, Cyrillic letters would pass for
                    // operators.
                    if (text[at].unicode() < 128 && strchr(swaps, text[at].toLatin1())) {
                        const bool digit = text[at].isDigit();
                        // Indexes 0 to 9 are digits and 10 to 14 the operators, so a digit is
                        // replaced by a digit and an operator by an operator: a draw of 2 turns
                        // "<" into "*".
                        text[at] = QLatin1Char(digit ? swaps[rng.bounded(10u)] : swaps[10 + rng.bounded(5u)]);
                        break;
                    }
                }
        } else {
            const int edits = 1 + int(rng.bounded(4u));
            // A removal may leave nothing, and then there is no position left to draw.
            for (int e = 0; e < edits && !text.isEmpty(); ++e) {
                const qsizetype at = qsizetype(rng.bounded(quint32(text.size())));
                // From 0 to 7 characters; a length that runs past the end is cut off by remove and
                // replace.
                const qsizetype len = qsizetype(rng.bounded(8u));
                const QString piece = QString::fromLatin1(m.pieces[rng.bounded(quint32(m.pieces.size()))]);
                switch (rng.bounded(3u)) {
                case 0: text.remove(at, len); break;
                // The spaces keep the piece a token of its own, while the replacement below may
                // fuse it with its neighbours.
                case 1: text.insert(at, QLatin1Char(' ') + piece + QLatin1Char(' ')); break;
                default: text.replace(at, len, piece); break;
                }
            }
        }
        const Outcome o = runGuarded(m.syntax, text, dir + QStringLiteral("/units"));
        compiled += o.compiled ? 1 : 0;
        // Only a refused text must carry a message. A run may end normally, by an error or by the
        // limit.
        if (!o.compiled) {
            EXPECT_FALSE(o.error.isEmpty()) << text.toStdString();
        }
    }
    // both the parser's error paths and the interpreter were exercised
    EXPECT_GT(compiled, 0);
    EXPECT_LT(compiled, rounds);
}

// The values are indexes into kDialects, so a new row needs its index added here.
INSTANTIATE_TEST_SUITE_P(Dialects, DialectMutations, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(kDialects[i.param].dir); });

} // namespace
