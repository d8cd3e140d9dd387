// Fuzzing target of one script dialect (KW_FUZZ_DIALECT): each input is a program text
// that is compiled and, when it compiles, run, on an engine with every system routine.
// A run stops after a number of statements; waits return at once; texts that name files
// are left out, so that no input reads or writes the machine's files. Built with the
// address and undefined-behaviour sanitizers, any fault ends the process with a report.
//
// Without libFuzzer the program replays files and folders named on its command line
// (in folders, the files ending with the suffix of the last --ext=<suffix>) and, with
// --generated, programs made here: deep nesting, long flat runs of operators, deep
// recursion (the suite runs this). With libFuzzer (scripts/fuzz-script) it explores.

#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/fsScript.h"
#ifndef KW_FUZZ_LIBFUZZER
#include "support/Watchdog.h"
#endif

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int StatementLimit = 20000;

const char *dialect() { return KW_FUZZ_DIALECT; }

// A unit that "uses"/"#include"/"import" can reach without touching the disk.
QString unitText(const QString &name)
{
    const QString d = QString::fromLatin1(dialect());
    if (name.compare(QLatin1String("fuzzunit"), Qt::CaseInsensitive) != 0)
        throw kw::Exception(QStringLiteral("Модуль ") + name + QStringLiteral(" не найден скриптом!"));
    if (d == QLatin1String("PascalScript"))
        return QStringLiteral("function Twice(x: Integer): Integer; begin Result := x * 2; end;\nbegin end.");
    if (d == QLatin1String("BasicScript"))
        return QStringLiteral("Function Twice(x)\n  Return x * 2\nEnd Function\n");
    if (d == QLatin1String("JScript"))
        return QStringLiteral("function Twice(x) { return x * 2; }");
    return QStringLiteral("int Twice(int x) { return x * 2; }\n{ }");
}

void runOne(const QString &text)
{
    // programs that name files could change the machine (SaveToFile, TFileStream...)
    if (text.contains(QLatin1String("file"), Qt::CaseInsensitive))
        return;
    TfsScript script;
    script.AddRTTI();
    script.SyntaxType = QLatin1String(dialect());
    script.OnMessage = [](const QString &) {};
    script.OnGetUnit = unitText;
    script.AddMethod(QStringLiteral("procedure Sleep(MilliSeconds: Cardinal)"),
                     TfsCallMethodNewEvent([](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                         return kw::Variant();
                     }));
    int statements = 0;
    script.OnRunLine = [&statements](TfsScript *s, const QString &, int, int) {
        if (++statements > StatementLimit)
            s->Terminate();
    };
    script.Lines = text.split(QLatin1Char('\n'));
    if (script.Compile()) {
        script.Execute();
        if (script.ErrorMsg.isEmpty() && script.HasFunction(QStringLiteral("Main")))
            script.CallFunction(QStringLiteral("Main"), kw::Variant());
    }
}

void init()
{
    static const bool done = [] {
        kw::script::registerExtraDialects();
        fsGlobalUnit();
        return true;
    }();
    (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init();
    try {
        runOne(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const kw::Exception &) {
        // a host-level refusal (CallFunction of a missing routine...) is an answer, not a fault
    }
    return 0;
}

#ifndef KW_FUZZ_LIBFUZZER

namespace {

// Deep and long programs of the dialect: each must end in an error or run.
QStringList generated()
{
    const QString d = QString::fromLatin1(dialect());
    const bool pascal = d == QLatin1String("PascalScript"), basic = d == QLatin1String("BasicScript");
    const int n = 100000;
    QStringList ors, plus, ands;
    for (int i = 0; i < n; ++i) {
        ors << QStringLiteral("(x = %1)").arg(i);
        plus << QStringLiteral("x");
        ands << QStringLiteral("(x <> %1)").arg(i);
    }
    const QString orOp = pascal ? QStringLiteral(" or ") : basic ? QStringLiteral(" Or ") : QStringLiteral(" || ");
    const QString andOp = pascal ? QStringLiteral(" and ") : basic ? QStringLiteral(" And ") : QStringLiteral(" && ");
    QString orChain = ors.join(orOp), andChain = ands.join(andOp);
    if (!pascal && !basic) {
        orChain.replace(QLatin1String(" = "), QLatin1String(" == "));
        andChain.replace(QLatin1String(" <> "), QLatin1String(" != "));
    }
    const QString sum = plus.join(QLatin1String(" + "));
    const QString parens = QString(n, QLatin1Char('(')) + QStringLiteral("x") + QString(n, QLatin1Char(')'));
    const QString calls = QStringLiteral("F(").repeated(n) + QStringLiteral("x") + QString(n, QLatin1Char(')'));
    QString nestedRuns = QStringLiteral("x");
    for (int level = 0; level < 60; ++level)
        nestedRuns = QStringLiteral("(") + QStringLiteral("x + ").repeated(40) + nestedRuns + QStringLiteral(" - x)");
    QStringList out;
    for (const QString &e : {orChain, andChain, sum, parens, calls, nestedRuns}) {
        if (pascal)
            out << QStringLiteral("function F(v: Variant): Variant; begin Result := v; end;\n"
                                  "var x, r: Variant; begin x := 5; r := ") + e + QStringLiteral("; ShowMessage(r); end.");
        else if (basic)
            out << QStringLiteral("Function F(v)\n  Return v\nEnd Function\nDim x, r\nx = 5\nr = ") + e
                       + QStringLiteral("\nShowMessage(r)\n");
        else if (d == QLatin1String("JScript"))
            out << QStringLiteral("function F(v) { return v; }\nvar x = 5, r = ") + e + QStringLiteral(";\nShowMessage(r);");
        else
            out << QStringLiteral("variant F(variant v) { return v; }\nvariant x = 5, r;\n{ r = ") + e
                       + QStringLiteral("; ShowMessage(r); }");
    }
    // statements nested too deep, and recursion without end
    if (pascal) {
        out << QStringLiteral("begin ").repeated(n) << QStringLiteral("if True then ").repeated(n) + QStringLiteral("x := 1;")
            << QStringLiteral("procedure P; begin P; end; begin P; end.");
    } else if (basic) {
        out << QStringLiteral("If True Then\n").repeated(n)
            << QStringLiteral("Sub P()\n  P\nEnd Sub\nP\n");
    } else {
        out << QStringLiteral("{ ").repeated(n) << QStringLiteral("if (1) ").repeated(n) + QStringLiteral(";");
        out << (d == QLatin1String("JScript") ? QStringLiteral("function P() { P(); }\nP();")
                                              : QStringLiteral("void P() { P(); }\n{ P(); }"));
    }
    return out;
}

void runText(const QByteArray &bytes)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

} // namespace

int main(int argc, char **argv)
{
    // In the suite: an input that hangs is named, with where it stands, at the limit.
    kw::test::watchdog::start("the replay's start, before its first input");
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        args << (arg.startsWith(QLatin1String("--")) ? arg : QFileInfo(arg).absoluteFilePath());
    }
    // inputs run in a folder of their own
    QTemporaryDir work;
    if (!work.isValid() || chdir(work.path().toLocal8Bit().constData()) != 0) {
        std::fprintf(stderr, "no working folder\n");
        return 2;
    }
    int count = 0;
    QString suffix;
    for (const QString &arg : args) {
        if (arg.startsWith(QLatin1String("--ext="))) {
            suffix = arg.mid(6);
            continue;
        }
        if (arg == QLatin1String("--generated")) {
            int number = 0;
            for (const QString &text : generated()) {
                kw::test::watchdog::begin(QStringLiteral("generated input %1").arg(++number).toUtf8().constData(), false);
                runText(text.toUtf8());
                ++count;
            }
            continue;
        }
        QStringList files;
        if (QFileInfo(arg).isDir()) {
            QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString f = it.next();
                if (f.endsWith(suffix, Qt::CaseInsensitive))
                    files << f;
            }
            files.sort();
        } else {
            files << arg;
        }
        for (const QString &f : files) {
            QFile file(f);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(f));
                return 2;
            }
            kw::test::watchdog::begin(QStringLiteral("input %1").arg(f).toUtf8().constData(), false);
            runText(file.readAll());
            ++count;
        }
    }
    std::printf("%d inputs ran\n", count);
    return count > 0 ? 0 : 2;
}

#endif
