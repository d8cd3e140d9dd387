// The command line as named parameters.
#include "app/AppParamStrUnit.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// One command line, a name looked up in it, and what Find() and Values() must give. A missing name
// and a switch without a value both read as empty; only found tells them apart.
struct Case
{
    const char *name;
    QStringList args;
    const char *param;
    bool found;
    const char *value;
};

}  // namespace

TEST(AppParamStr, ArgumentFormsAndAliases)
{
    // The name=value form upper-cases the value, while a value in the next argument keeps its
    // case. The alias U works only in the separated form: "-U user1" sets USER, but "-U=user1" is
    // stored under U as USER1. A name waits for its value until one comes or another switch
    // starts: an empty argument leaves it waiting, and a second value is dropped. A slash does not
    // always start a switch: after a waiting name "/auto" is one, yet "/data/Base.fdb" is the
    // value of -db.
    const Case cases[] = {
        {"name=value upper-cased", {"-USER=user1"}, "USER", true, "USER1"},
        {"separated keeps case", {"-user", "user1"}, "USER", true, "user1"},
        {"alias U separated", {"-U", "user1"}, "USER", true, "user1"},
        {"alias U not in = form", {"-U=user1"}, "U", true, "USER1"},
        {"alias U= sets no USER", {"-U=user1"}, "USER", false, ""},
        {"alias USERNAME", {"/username", "Ivan"}, "USER", true, "Ivan"},
        {"alias P", {"-P", "Secret"}, "PASSWORD", true, "Secret"},
        {"alias PASS", {"-pass", "Secret"}, "PASSWORD", true, "Secret"},
        {"password in = form upper-cased", {"-password=Secret"}, "PASSWORD", true, "SECRET"},
        {"alias DB", {"-db", "/data/Base.fdb"}, "DATABASE", true, "/data/Base.fdb"},
        {"double quotes removed", {"-server", "\"my host\""}, "SERVER", true, "my host"},
        {"single quotes removed", {"-port", "'3050'"}, "PORT", true, "3050"},
        {"empty quotes remove the line", {"-port", "''"}, "PORT", false, ""},
        {"empty argument keeps the name pending", {"-port", "", "3051"}, "PORT", true, "3051"},
        {"switch without value exists and reads empty", {"-AUTO"}, "AUTO", true, ""},
        {"slash switch", {"/auto"}, "AUTO", true, ""},
        {"value without a switch ignored", {"stray", "-x=1"}, "STRAY", false, ""},
        {"lone dash skipped", {"-", "value"}, "", false, ""},
        {"second value without switch ignored", {"-user", "a", "b"}, "USER", true, "a"},
        {"slash switch after a pending name", {"-user", "/auto"}, "AUTO", true, ""},
        {"names compared without case", {"-Server=h"}, "server", true, "H"},
    };
    for (const Case &c : cases) {
        TAppParamStr p(c.args);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.Find(QString::fromUtf8(c.param)), c.found);
        EXPECT_EQ(p.Values(QString::fromUtf8(c.param)), QString::fromUtf8(c.value));
    }
}

TEST(AppParamStr, SwitchesAndProperties)
{
    TAppParamStr p({"-EXIT", "-nosystray", "-u", "admin", "-p", "Pw", "-db", "base.fdb", "-server", "host", "-port",
                    "3050", "-clientlib", "lib.so", "-nosave"});
    EXPECT_TRUE(p.HasExit());
    // No -terminate is given here: -EXIT alone makes Terminate() true. The reverse does not hold,
    // as the object t below shows.
    EXPECT_TRUE(p.Terminate());
    EXPECT_FALSE(p.Auto());
    EXPECT_TRUE(p.NoSysTray());
    EXPECT_TRUE(p.NoSave());
    EXPECT_EQ(p.UserName(), "admin");
    EXPECT_EQ(p.Password(), "Pw");
    EXPECT_EQ(p.Database(), "base.fdb");
    EXPECT_EQ(p.Server(), "host");
    EXPECT_EQ(p.Port(), "3050");
    EXPECT_EQ(p.ClientLib(), "lib.so");
    // The closing slash lets a file name be appended directly.
    EXPECT_TRUE(p.AppPath().endsWith('/'));

    TAppParamStr t({"-terminate"});
    EXPECT_TRUE(t.Terminate());
    EXPECT_FALSE(t.HasExit());
    // An explicitly empty list stays empty; the test program's own arguments are not used in its
    // place.
    TAppParamStr none(QStringList{});
    EXPECT_FALSE(none.Terminate());
    EXPECT_EQ(none.Count(), 0);
}

TEST(AppParamStr, ScriptsRunInCommandLineOrder)
{
    // Names of files that are not found come back as typed (Values() keeps the upper-cased form).
    TAppParamStr p({"-SCRIPT2=b.pas", "-SCRIPTLOG=x.log", "-SCRIPT1=a.pas", "-script", "c.pas", "-SCRIPTX=no.pas"});
    // The index counts the script parameters by position, whatever their numbers: -SCRIPT2 comes
    // first and has index 0. -SCRIPTLOG and -SCRIPTX are not counted, so index 3 is past the end
    // and gives an empty name.
    EXPECT_EQ(p.MainScript(0), "b.pas");
    EXPECT_EQ(p.MainScript(1), "a.pas");
    EXPECT_EQ(p.MainScript(2), "c.pas");
    EXPECT_EQ(p.MainScript(3), "");
    EXPECT_EQ(p.MainScriptLog(), "x.log");
    // Here the number in the switch decides, not the position: 1 finds a.pas although it was given
    // second. The plain -script answers to 0, and so does an explicit -SCRIPT0 below.
    EXPECT_EQ(p.MainScriptByNUMBER(1), "a.pas");
    EXPECT_EQ(p.MainScriptByNUMBER(2), "b.pas");
    EXPECT_EQ(p.MainScriptByNUMBER(0), "c.pas");
    EXPECT_EQ(p.MainScriptByNUMBER(7), "");

    TAppParamStr zero({"-SCRIPT0=z.pas"});
    EXPECT_EQ(zero.MainScriptByNUMBER(0), "z.pas");
}

TEST(AppParamStr, UpperCasedFileNamesAreFoundOnDisk)
{
    kw::test::TempDir dir;
    QDir().mkpath(dir.file("Scripts"));
    QFile f(dir.file("Scripts/Start.pas"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Only the part under the temporary folder is changed here, but the = form upper-cases the
    // whole value. The lookup must therefore match every folder of the path without case and
    // return the names as they are on the disk.
    const QString upper = dir.path() + "/SCRIPTS/START.PAS";
    TAppParamStr p({"-script=" + upper});
    EXPECT_EQ(p.MainScript(0), dir.file("Scripts/Start.pas"));
    // A file that does not exist keeps the name as given.
    TAppParamStr missing({"-script=" + dir.path() + "/NONE.PAS"});
    EXPECT_EQ(missing.MainScript(0), dir.path() + "/NONE.PAS");
    TAppParamStr missingLower({"-SCRIPT=" + dir.path() + "/none.pas?X=1"});
    EXPECT_EQ(missingLower.MainScript(0), dir.path() + "/none.pas?X=1");
    // Values() gives the stored upper-cased form even where MainScript() gives the name as typed.
    EXPECT_EQ(missingLower.Values("SCRIPT"), (dir.path() + "/none.pas?X=1").toUpper());
    TAppParamStr missingLog({"-scriptlog=" + dir.path() + "/Run.log"});
    EXPECT_EQ(missingLog.MainScriptLog(), dir.path() + "/Run.log");
    // Parameters after "?" are split off before the lookup and kept after the found name.
    TAppParamStr withParams({"-script=" + upper + "?X=1&Mode=2"});
    // For a file that is found, the parameters come from the upper-cased value: Mode=2 turns into
    // MODE=2. The separated form at the end of this test keeps "?x=1" as typed.
    EXPECT_EQ(withParams.MainScript(0), dir.file("Scripts/Start.pas") + "?X=1&MODE=2");
    TAppParamStr numbered({"-SCRIPT1=" + upper + "?Total(1,2)"});
    EXPECT_EQ(numbered.MainScriptByNUMBER(1), dir.file("Scripts/Start.pas") + "?TOTAL(1,2)");
    TAppParamStr separated({"-script", dir.path() + "/scripts/start.PAS?x=1"});
    EXPECT_EQ(separated.MainScript(0), dir.file("Scripts/Start.pas") + "?x=1");
}

TEST(AppParamStr, PasswordsAreBlankedInTheListing)
{
    // Covers a password in both forms. The second is stored upper-cased, which is why the listing
    // is searched for OTHER and not for Other.
    TAppParamStr p({"-user", "ivan", "-p", "Secret", "-pass=Other", "-auto"});
    const QString all = p.GetAllParams();
    EXPECT_FALSE(all.contains("Secret"));
    EXPECT_FALSE(all.contains("OTHER"));
    EXPECT_TRUE(all.contains("USER=ivan"));
    // The name stays in the listing with nothing after the equals sign; only the value is left
    // out.
    EXPECT_TRUE(all.contains("PASSWORD=\n"));
    // Blanking affects the listing alone, and the stored password can still be read.
    EXPECT_EQ(p.Password(), "Secret");
}

TEST(AppParamStr, SleepWaitsTheGivenSeconds)
{
    struct SleepCase
    {
        QStringList args;
        qint64 waited;
    } cases[] = {{{"-SLEEP=3"}, 3000}, {{"-SLEEP=x"}, -1}, {{"-sleep", "2"}, 2000}, {{}, -1}};
    for (const SleepCase &c : cases) {
        // -1 stays when the sleep function is not called at all, which is expected without the
        // parameter and for a value that is no number. "3" has to arrive as 3000, in milliseconds.
        qint64 waited = -1;
        // The replacement only notes the time, so the test does not wait. It is static and refers
        // to a local variable, so an empty function is set after the loop.
        TAppParamStr::SetSleepFunction([&waited](qint64 ms) { waited = ms; });
        TAppParamStr(c.args).CheckSleepParam();
        EXPECT_EQ(waited, c.waited) << c.args.join(' ').toStdString();
    }
    TAppParamStr::SetSleepFunction({});
}

TEST(AppParamStr, ScriptFace)
{
    TAppParamStr p({"-user", "ivan", "-terminate", "-SCRIPT=a.pas"});
    // Scripts reach the methods by name in any case: "username", "FIND" and "count" all work.
    EXPECT_EQ(TCallMethodAppParamStr::CallMethod(&p, "username", {}).toString(), "ivan");
    EXPECT_EQ(TCallMethodAppParamStr::CallMethod(&p, "Terminate", {}).toBool(), true);
    EXPECT_EQ(TCallMethodAppParamStr::CallMethod(&p, "MainScript", {}).toString(), "a.pas");
    EXPECT_EQ(TCallMethodAppParamStr::CallMethod(&p, "FIND", {"user"}).toBool(), true);
    // A switch and its separate value make one entry, so the four arguments count as USER,
    // TERMINATE and SCRIPT.
    EXPECT_EQ(TCallMethodAppParamStr::CallMethod(&p, "count", {}).toInt(), 3);
    // An unknown name gives an invalid QVariant instead of an exception.
    EXPECT_FALSE(TCallMethodAppParamStr::CallMethod(&p, "nosuch", {}).isValid());
    EXPECT_TRUE(TCallMethodAppParamStr::CallFunction("ParamCount", {}).isValid());
}
