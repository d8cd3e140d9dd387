// Hostile and broken script texts: the engine reports an error or runs, never crashes
// or hangs. Deep nesting, huge literals, self-including files and a corpus of mutated
// programs (made from the case programs with a fixed seed).

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "platform/script/fsScript.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

// Readable QString values in failure messages.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.left(200).toStdString() << '"'; }

namespace {

// A false compiled means error is the compiler's message; a true one means error, if not empty,
// came from the run.
struct Outcome
{
    bool compiled = false;
    QString error;
};

// Compiles and runs a text; a run stops after a number of statements.
Outcome runGuarded(const QString &text, const QStringList &includePath = {})
{
    // A fresh engine for each text keeps the declarations and errors of one program out of the
    // next.
    TfsScript s;
    s.IncludePath = includePath;
    // An empty handler swallows what the script shows, so it does not reach the program-wide
    // message hook.
    s.OnMessage = [](const QString &) {};
    int lines = 0;
    // The count passes the limit at the 20001st statement. A mutated loop such as while True would
    // otherwise go on for ever and hang the test.
    s.OnRunLine = [&lines](TfsScript *e, const QString &, int, int) {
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

TEST(ScriptHostileInput, DeepNestingIsRefused)
{
    struct Case
    {
        QString text;
        const char *message;
    };
    // Deep enough that a parser recursing once per level without a limit would run out of native
    // stack.
    const int depth = 100000;
    // Many of these texts break off while still open: the first is 100000 times begin with no end.
    // The limit has to be met on the way down, because a parser that got to the end of the text
    // would report something else.
    const Case cases[] = {
        {QStringLiteral("begin ").repeated(depth), "Nesting too deep"},
        {QStringLiteral("var x: Integer; begin x := ") + QString(depth, QLatin1Char('(')) + QStringLiteral("1"),
         "Nesting too deep"},
        {QStringLiteral("begin if True then ").repeated(1) + QStringLiteral("if True then ").repeated(depth), "Nesting too deep"},
        {QStringLiteral("var x: Integer; begin x := ") + QStringLiteral("-").repeated(depth) + QStringLiteral("1; end."),
         "Nesting too deep"},
        {QStringLiteral("var x: Variant; begin x := ") + QString(depth, QLatin1Char('[')), "Nesting too deep"},
        {QStringLiteral("var x: TObject; begin ShowMessage(x") + QStringLiteral(".b").repeated(depth) + QStringLiteral("); end."),
         "Nesting too deep"},
        {QStringLiteral("procedure P; ").repeated(1) + QStringLiteral("procedure Q; ").repeated(depth), "Nesting too deep"},
        {QStringLiteral("type T = ") + QStringLiteral("array of ").repeated(depth) + QStringLiteral("Integer;"),
         "Nesting too deep"},
    };
    for (const Case &c : cases) {
        // The texts run to over a million characters, so the trace shows the first 40.
        SCOPED_TRACE(c.text.left(40).toStdString());
        const Outcome o = runGuarded(c.text);
        EXPECT_FALSE(o.compiled);
        EXPECT_EQ(o.error, QString::fromLatin1(c.message));
    }
}

TEST(ScriptHostileInput, HugeAndBrokenLiteralsAreReported)
{
    struct Case
    {
        QString text;
        const char *message;
    };
    // The messages come from different stages. The same huge number is refused by its type when
    // assigned to an Integer directly, but through a Variant it fails when the value is converted.
    // Empty text and a lone 'end.' count as programs that do nothing, while 'end' without the dot
    // is a syntax error.
    const Case cases[] = {
        {QStringLiteral("begin ShowMessage('") + QString(17 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("'); end."),
         "String literal too long"},
        {QStringLiteral("begin ShowMessage('never closed); end."), "Unterminated string"},
        {QStringLiteral("begin { never closed end."), "Unterminated comment"},
        {QStringLiteral("begin (* never closed end."), "Unterminated comment"},
        {QStringLiteral("begin ShowMessage(#99999999); end."), "Invalid character code"},
        {QStringLiteral("var x: Integer; begin x := 99999999999999999999999999; end."),
         "Incompatible types: 'Integer' and 'Extended'"},
        {QStringLiteral("var x: Integer; v: Variant; begin v := 99999999999999999999999999; x := v; end."),
         "Не могу преобразовать вариант типа (Double) в тип (Int64)"},
        {QStringLiteral("begin ShowMessage(\x01); end."), "Illegal character '\x01'"},
        {QStringLiteral("var a: array[0..2000000000] of Integer; begin end."), "Invalid array bounds"},
        {QStringLiteral("var s: string; begin s := StringOfChar('x', 2000000000); end."), "Слишком длинная строка"},
        {QStringLiteral("var v: Variant; begin v := VarArrayCreate([0, 100000, 0, 100000], varVariant); end."),
         "Слишком большой массив"},
        {QStringLiteral("{$ENDIF} begin end."), "Misplaced $ENDIF"},
        {QString(), ""},
        {QStringLiteral("end."), ""},
        {QStringLiteral("end"), "Syntax error: unexpected 'end'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(60).toStdString());
        const Outcome o = runGuarded(c.text);
        EXPECT_EQ(o.error, QString::fromUtf8(c.message));
    }
}

TEST(ScriptHostileInput, SelfIncludingFilesStop)
{
    kw::test::TempDir tmp;
    QFile f(tmp.file("self.inc"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{$I self.inc}\n");
    f.close();
    QFile u(tmp.file("loop.pas"));
    ASSERT_TRUE(u.open(QIODevice::WriteOnly));
    u.write("uses 'loop.pas';\nprocedure InLoop; begin end;\n");
    u.close();
    // Each pass through self.inc opens it again one level deeper, until the engine's nesting limit
    // ends it. The include path lets the bare file name be found.
    Outcome o = runGuarded(QStringLiteral("{$I self.inc}\nbegin end."), {tmp.path()});
    EXPECT_EQ(o.error, QStringLiteral("Too many nested include files"));
    // A unit that uses itself is no error: the repeated name must not load it without end, and
    // InLoop can still be called from the program.
    o = runGuarded(QStringLiteral("uses 'loop.pas';\nbegin InLoop; end."), {tmp.path()});
    EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
}

TEST(ScriptHostileInput, MutatedProgramsNeverCrash)
{
    const QString dir = kw::test::sourceDir() + QStringLiteral("/tests/platform/script/cases");
    QStringList corpus;
    // Sorting by name fixes the order of the corpus; in another order the same seed would pick and
    // mutate different programs.
    for (const QString &name : QDir(dir).entryList({QStringLiteral("*.pas")}, QDir::Files, QDir::Name)) {
        QFile f(dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            corpus << QString::fromUtf8(f.readAll());
    }
    ASSERT_FALSE(corpus.isEmpty());
    static const char *const pieces[] = {"begin", "end", ";", "(", ")", "[", "]", ":=", "'", "{", "}", "(*", "*)",
                                         "if", "then", "else", "while", "do", "for", "to", "try", "except",
                                         "finally", "raise", ".", ",", "99999999", "-", "nil", "var", "case", "of",
                                         "with", "function", "procedure", "#", "$", "@", "^", "..", "{$I x}",
                                         "{$IFDEF A}", "{$ELSE}", "Exit", "Break", "repeat", "until", "0"};
    QRandomGenerator rng(20261213);
    int compiled = 0, ran = 0;
    for (int round = 0; round < 2000; ++round) {
        QString text = corpus[int(rng.bounded(quint32(corpus.size())))];
        if (round % 2) {
            // changes that keep the syntax: other numbers and operators, so the mutated
            // program runs and meets run-time errors instead of compile errors
            static const char swaps[] = "0123456789+-*<>";
            for (int e = 0; e < 3; ++e) {
                for (int tries = 0; tries < 50; ++tries) {
                    const qsizetype at = qsizetype(rng.bounded(quint32(text.size())));
                    // toLatin1 gives 0 for a character outside Latin-1, such as a Cyrillic letter,
                    // and strchr finds that 0 at the end of swaps. The test for codes below 128
                    // rejects such a match.
                    if (strchr(swaps, text[at].toLatin1()) && text[at].unicode() < 128) {
                        const bool digit = text[at].isDigit();
                        // Indexes 0 to 9 of swaps are digits and 10 to 14 operators, so a digit
                        // stays a digit and an operator an operator: 10 + 4 gives '>'. The draw
                        // may return the character that was there.
                        text[at] = QLatin1Char(digit ? swaps[rng.bounded(10u)] : swaps[10 + rng.bounded(5u)]);
                        break;
                    }
                }
            }
        }
        const int edits = round % 2 ? 0 : 1 + int(rng.bounded(4u));
        // Removals can empty the text, and then there is no position left to draw.
        for (int e = 0; e < edits && !text.isEmpty(); ++e) {
            const qsizetype at = qsizetype(rng.bounded(quint32(text.size())));
            const qsizetype len = qsizetype(rng.bounded(8u));
            // The length, 0 to 7, may reach past the end; QString then stops at the end. An
            // inserted piece is set apart by spaces, while a replacement has none and may fuse
            // with its neighbours: 'end' put before 'x' gives 'endx'.
            switch (rng.bounded(3u)) {
            case 0: text.remove(at, len); break;
            case 1: text.insert(at, QLatin1Char(' ') + QString::fromLatin1(pieces[rng.bounded(quint32(std::size(pieces)))]) + QLatin1Char(' ')); break;
            default: text.replace(at, len, QString::fromLatin1(pieces[rng.bounded(quint32(std::size(pieces)))])); break;
            }
        }
        const Outcome o = runGuarded(text);
        compiled += o.compiled ? 1 : 0;
        ran += o.compiled && o.error.isEmpty() ? 1 : 0;
        if (!o.compiled) {
            EXPECT_FALSE(o.error.isEmpty()) << text.toStdString();
        }
    }
    // the corpus must exercise both the parser's error paths and the interpreter
    EXPECT_GT(compiled, 0);
    EXPECT_LT(compiled, 2000);
    RecordProperty("compiled", compiled);
    RecordProperty("ran_clean", ran);
}

} // namespace
