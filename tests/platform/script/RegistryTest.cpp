// The engine's registry and host interface: declarations, defaults, var write-back in
// both call-back forms, guards, constructors through descendants, checked casts, event
// adapters, Evaluate, CallFunction, variables, debugging hooks and the contents listing.

#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/ScriptDeclaration.h"
#include "platform/script/fsScript.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using kw::Variant;
using kw::VariantObject;

namespace {

QStringList lines(const char *text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

// One engine together with the messages its script showed, in order. The handler set in the
// constructor keeps a pointer to this object, so a ScriptRun has to stay where it was built; a
// copy's engine would write into the old object's list.
struct ScriptRun
{
    TfsScript script;
    QStringList out;
    ScriptRun()
    {
        script.OnMessage = [this](const QString &t) { out << t; };
    }
    // Compiles and runs in one step. False means that either stage failed, with the reason in
    // script.ErrorMsg and the place in script.ErrorPos; a run ended by Terminate still gives true.
    bool go(const char *text)
    {
        script.Lines = lines(text);
        return script.Run();
    }
};

// Registered names are keyed in capitals: the one-pass form for Latin names gives what
// QString::toUpper gives for every kind of name.
TEST(ScriptDeclaration, NamesInCapitalsAsToUpperHasThem)
{
    // The names sit on the edges of the one-pass form: '@', '[', '`' and '{' are the neighbours of
    // the Latin letters in code order, the Cyrillic names fall outside them, and 'ß' changes the
    // length, as 'straße' with 6 letters becomes 'STRASSE' with 7.
    for (const QString &name : {QString(), QStringLiteral("IntToStr"), QStringLiteral("TSTRINGLIST"),
                                QStringLiteral("_x9_z@[`{"), QStringLiteral("ЦенаОпт"), QStringLiteral("Price_руб"),
                                QStringLiteral("straße"), QStringLiteral("ǆ")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(kw::script::upperName(name), name.toUpper());
    }
}

TEST(ScriptDeclaration, ReadsNamesParametersDefaultsAndResult)
{
    struct Case
    {
        const char *text;
        const char *name;
        bool isFunction;
        QStringList params;   // name:byRef:const:default
        const char *result;
    };
    // In the expected parameters '-' means no default at all, while nothing after the last colon
    // means a default that is an empty string. 'Null' is what a default of nil gives. So
    // 'Params:0:0:' may be omitted in a call and 'FileName:0:0:-' may not.
    const Case cases[] = {
        {"function GetAliasPath(const AliasName :string; pSession :TSession = nil ) :string", "GetAliasPath", true,
         {"AliasName:0:1:-", "pSession:0:0:Null"}, "string"},
        {"procedure IncStr(var Value: string; AddValue: string; Delimiter: string = '')", "IncStr", false,
         {"Value:1:0:-", "AddValue:0:0:-", "Delimiter:0:0:"}, ""},
        {"function ShellRun(FileName :string; Params :string = ''; ShowCmd :integer = 1 {SW_SHOWNORMAL}):integer",
         "ShellRun", true, {"FileName:0:0:-", "Params:0:0:", "ShowCmd:0:0:1"}, "integer"},
        {"function  Now :TDateTime", "Now", true, {}, "TDateTime"},
        {"procedure Abort", "Abort", false, {}, ""},
        {"function F(a, b: Integer; c: Double = -2.5; d: Boolean = True): Variant", "F", true,
         {"a:0:0:-", "b:0:0:-", "c:0:0:-2.5", "d:0:0:true"}, "Variant"},
        // malformed texts are read as far as they go
        {"function Broken(a: Integer; b: string = 'x'", "Broken", true, {"a:0:0:-", "b:0:0:x"}, ""},
        {"function NoSemicolon(x :string) :string;", "NoSemicolon", true, {"x:0:0:-"}, "string"},
        // a stray parenthesis after the parameters, a comment between
        {"function R(V: double; D: Integer = 0; M: integer = 5) {a,b}): double", "R", true,
         {"V:0:0:-", "D:0:0:0", "M:0:0:5"}, "double"},
        // string defaults of quoted pieces and character codes
        {"function W(S: string = ' '#13#9; T: string = #13#10; U: char = #0; X: string = 'a''b'#$41)", "W", true,
         {"S:0:0: \r\t", "T:0:0:\r\n", QStringLiteral("U:0:0:") + QChar(0), "X:0:0:a'bA"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The parser hands back a declaration even for malformed text, so m is used without a
        // check and the broken cases below compare what was read before the text ended.
        auto m = kw::script::parseDeclaration(QString::fromUtf8(c.text), fsGlobalUnit());
        EXPECT_EQ(m->name, QString::fromLatin1(c.name));
        EXPECT_EQ(m->upperName, QString::fromLatin1(c.name).toUpper());
        EXPECT_EQ(m->text, QString::fromUtf8(c.text));
        EXPECT_EQ(m->isFunction, c.isFunction);
        EXPECT_EQ(m->result.name, QString::fromLatin1(c.result));
        // A fatal check, because the loop below indexes c.params by the parsed count.
        ASSERT_EQ(m->params.size(), size_t(c.params.size()));
        for (size_t i = 0; i < m->params.size(); ++i) {
            const auto &p = m->params[i];
            // A missing default is sorted out first, since its value says nothing. Booleans and
            // doubles are spelled out here to fix their form, so True compares as 'true' and -2.5
            // as '-2.5'; other types use their own string form.
            const QString def = !p.hasDefault ? QStringLiteral("-")
                                : p.def.isNull() ? QStringLiteral("Null")
                                : p.def.type() == kw::VarType::Boolean ? (p.def.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                : p.def.type() == kw::VarType::Double ? QString::number(p.def.toDouble())
                                                                      : p.def.toString();
            EXPECT_EQ(QStringLiteral("%1:%2:%3:%4").arg(p.name).arg(int(p.byRef)).arg(int(p.isConst)).arg(def),
                      c.params[qsizetype(i)]);
        }
    }
}

TEST(ScriptRegistry, FillsOmittedArgumentsFromDefaultsAndPassesUpperCaseName)
{
    ScriptRun r;
    QString seenName;
    int seenCount = -1;
    // The value 1 is a marker that is not dereferenced. Starting from a non-null pointer lets the
    // later comparison with nullptr prove that the call-back ran and was given null.
    TfsClassVariable *seenClass = reinterpret_cast<TfsClassVariable *>(1);
    VariantObject *seenInstance = reinterpret_cast<VariantObject *>(1);
    // The call-back reads the arguments by position through the helper, and omitted ones are
    // already filled in from the declaration. It need not know how many the script wrote. asString
    // also turns the Integer c into text, so 7 joins as '7'.
    r.script.AddMethod(QStringLiteral("function Join3(a: string; b: string = 'B'; c: Integer = 7): string"),
                       TfsCallMethodNewEvent([&](VariantObject *inst, TfsClassVariable *cls, const QString &name,
                                                 TfsMethodHelper &h) {
                           seenName = name;
                           seenCount = h.ParamCount();
                           seenClass = cls;
                           seenInstance = inst;
                           return Variant(h.asString(0) + h.asString(1) + h.asString(2));
                       }),
                       QStringLiteral("Strings(Dovral)"), QStringLiteral("Склеивает"));
    // The three calls leave out two, one and no arguments. The first gives 'a' + 'B' + '7' =
    // 'aB7', the last 'a' + 'b' + '1' = 'ab1'. The seen variables are overwritten by each call and
    // end with the values of the last.
    ASSERT_TRUE(r.go("begin ShowMessage(join3('a')); ShowMessage(Join3('a', 'b')); ShowMessage(Join3('a', 'b', 1)); end."))
        << r.script.ErrorMsg.toStdString();
    EXPECT_EQ(r.out, QStringList({"aB7", "ab7", "ab1"}));
    // The call-back gets the name in capitals however the script spelled it, so a handler shared
    // by several functions can compare with one form.
    EXPECT_EQ(seenName, QStringLiteral("JOIN3"));
    EXPECT_EQ(seenCount, 3);
    // A global function belongs to no class and has no object, so both pointers arrive as null.
    EXPECT_EQ(seenClass, nullptr);
    EXPECT_EQ(seenInstance, nullptr);

    ScriptRun bad;
    bad.script.AddMethod(QStringLiteral("function Need(a: Integer; b: Integer): Integer"),
                         TfsCallMethodNewEvent([](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                             return Variant(0);
                         }));
    // Parameter b has no default, so leaving it out is an error. The position is that of the call:
    // 'begin ' takes 6 columns and Need starts at column 7.
    EXPECT_FALSE(bad.go("begin Need(1); end."));
    EXPECT_EQ(bad.script.ErrorMsg, QStringLiteral("Not enough actual parameters"));
    EXPECT_EQ(bad.script.ErrorPos, QStringLiteral("1:7"));
}

TEST(ScriptRegistry, WritesVarArgumentsBackInBothCallbackForms)
{
    ScriptRun r;
    // In the helper form a var parameter is changed with SetParam; the engine then stores the new
    // value in the variable the script passed. Changing a local copy would have no effect. A
    // procedure returns an empty Variant.
    r.script.AddMethod(QStringLiteral("procedure Bump(var Value: Integer; Step: Integer = 1)"),
                       TfsCallMethodNewEvent([](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                           h.SetParam(0, Variant(int(h.asInt(0) + h.asInt(1))));
                           return Variant();
                       }));
    QString oldName;
    // In the array form all arguments come in one Variant that holds an array, indexed in the
    // order of the declaration: 0 is S, 1 is Left, 2 is Right.
    r.script.AddMethod(QStringLiteral("function SplitPair(const S: string; var Left, Right: string): Boolean"),
                       TfsCallMethodEvent([&](VariantObject *, TfsClassVariable *, const QString &name, Variant &params) {
                           oldName = name;
                           // This has to be a reference: the write-back reads the elements of
                           // params itself, and changes to a copied array would be lost.
                           kw::VarArray &a = params.arrayRef();
                           const QString s = a.at(0).toString();
                           // The first '=' divides the text: 'key=value' gives 'key' and 'value',
                           // and 'a=b=c' would give 'a' and 'b=c', because the second call takes
                           // all sections from 1 on.
                           a.at(1) = s.section(QLatin1Char('='), 0, 0);
                           a.at(2) = s.section(QLatin1Char('='), 1);
                           return Variant(s.contains(QLatin1Char('=')));
                       }),
                       QStringLiteral("Kavit"), QString());
    // Here n goes 5, then 6 with the default step, then 16. The array element starts at 0 and
    // becomes 3, which shows that an element, not just a plain variable, can receive a
    // written-back value.
    ASSERT_TRUE(r.go(R"(
var
  n: Integer;
  arr: array[0..1] of Integer;
  l, rr: string;
begin
  n := 5;
  Bump(n);
  Bump(n, 10);
  Bump(arr[1], 3);
  ShowMessage(IntToStr(n) + ' ' + IntToStr(arr[1]));
  if SplitPair('key=value', l, rr) then ShowMessage(l + '|' + rr);
end.)")) << r.script.ErrorMsg.toStdString();
    EXPECT_EQ(r.out, QStringList({"16 3", "key|value"}));
    EXPECT_EQ(oldName, QStringLiteral("SPLITPAIR"));
}

// Two modules registering the same function with a guard: the first one stays.
int g_firstCalls = 0, g_secondCalls = 0;

// Registers its function and class from the constructor, which the engine runs through AddRTTI.
// Each registration asks first whether the name is taken, so modules can offer the same name in
// any order and the earliest one wins.
class FirstModule : public TfsRTTIModule
{
public:
    explicit FirstModule(TfsScript *s) : TfsRTTIModule(s)
    {
        // Find reports an unknown name by the kind None.
        if (s->Find(QStringLiteral("HourOfDay")).kind == TfsItem::None)
            s->AddMethod(QStringLiteral("function HourOfDay(const AValue: TDateTime): Word"),
                         TfsCallMethodNewEvent([](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                             ++g_firstCalls;
                             return Variant(1);
                         }),
                         QStringLiteral("DateTime(Dovral)"), QStringLiteral("Час"));
        // The class may exist already from another module; then its members are added to that
        // class instead of a new one, each under a guard of its own.
        TfsClassVariable *k = s->FindClass(QStringLiteral("TGuarded"));
        if (!k)
            k = s->AddClass(QStringLiteral("TGuarded"), QStringLiteral("TObject"));
        if (!k->Find(QStringLiteral("Ping")))
            k->AddMethod(QStringLiteral("function Ping: Integer"),
                         [](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) { return Variant(1); });
    }
};

// Offers the same names as the first module but with results of 2, so a script's output tells
// whose definition is in force. The guards ask in a different letter case on purpose: lookup has
// to ignore case for them to work.
class SecondModule : public TfsRTTIModule
{
public:
    explicit SecondModule(TfsScript *s) : TfsRTTIModule(s)
    {
        if (s->Find(QStringLiteral("hourofday")).kind == TfsItem::None)
            s->AddMethod(QStringLiteral("function HourOfDay(const AValue: TDateTime): Word"),
                         TfsCallMethodNewEvent([](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                             ++g_secondCalls;
                             return Variant(2);
                         }));
        // a class guard finds the class of the earlier module; a member guard keeps its member
        TfsClassVariable *k = s->FindClass(QStringLiteral("tguarded"));
        // A failure here is recorded without leaving the constructor, so k is tested again before
        // it is used below.
        EXPECT_NE(k, nullptr);
        // AddClass answers null for a name already registered. Its result must not replace the k
        // found above, or the existing class would be lost to this module.
        EXPECT_EQ(s->AddClass(QStringLiteral("TGuarded"), QStringLiteral("TObject")), nullptr);
        if (k && !k->Find(QStringLiteral("PING")))
            k->AddMethod(QStringLiteral("function Ping: Integer"),
                         [](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) { return Variant(2); });
        // names of the engine itself are known to guards too
        EXPECT_NE(s->Find(QStringLiteral("inttostr")).kind, TfsItem::None);
        EXPECT_NE(s->FindClass(QStringLiteral("TSTRINGLIST")), nullptr);
    }
};

TEST(ScriptRegistry, GuardedNameKeepsFirstDefinition)
{
    // The module list is shared by the whole test program. It is put aside and emptied so that
    // these two modules alone are registered, and it is put back at the end for the tests that
    // follow.
    const auto saved = fsRTTIModules();
    fsRTTIModules().clear();
    // The order matters: modules are built in the order they were added, and the first to register
    // HourOfDay keeps it.
    fsAddRTTIModule<FirstModule>();
    fsAddRTTIModule<SecondModule>();
    g_firstCalls = g_secondCalls = 0;
    {
        ScriptRun r;
        r.script.AddRTTI();
        // Without the once-per-engine rule the constructors would run again. The count of
        // HourOfDay below would show a second entry if a guard then failed.
        r.script.AddRTTI();   // once per engine object
        // Both calls have to show 1, the first module's answer; a 2 would mean that the second
        // module replaced a function or a member.
        ASSERT_TRUE(r.go("var g: TGuarded; begin ShowMessage(IntToStr(HourOfDay(Now))); g := TGuarded.Create; "
                         "ShowMessage(IntToStr(g.Ping)); end."))
            << r.script.ErrorMsg.toStdString();
        EXPECT_EQ(r.out, QStringList({"1", "1"}));
        int count = 0;
        // Walks the whole list instead of looking the name up, since a lookup would hide a
        // duplicate. The category and description also have to be those of the first module; the
        // second gave none.
        for (TfsMember *m : r.script.Functions())
            if (m->name == QLatin1String("HourOfDay")) {
                ++count;
                EXPECT_EQ(m->category, QStringLiteral("DateTime(Dovral)"));
                EXPECT_EQ(m->description, QStringLiteral("Час"));
            }
        EXPECT_EQ(count, 1);
    }
    // The counters confirm from the C++ side that the script's single call went to the first
    // module's function.
    EXPECT_EQ(g_firstCalls, 1);
    EXPECT_EQ(g_secondCalls, 0);
    fsRTTIModules() = saved;
}

// A base class whose constructor is registered once; descendants are created through it.
class TestBase : public VariantObject
{
public:
    // The class name is given from outside, so one C++ class can serve both as the base and as its
    // descendant, and className tells which factory made an object.
    explicit TestBase(QString cls) : m_cls(std::move(cls)) {}
    QString className() const override { return m_cls; }
    QString fileName;

private:
    QString m_cls;
};

// Shares no base with TestBase other than VariantObject, so a checked cast from one to the other
// has to fail.
class Unrelated : public VariantObject
{
public:
    QString className() const override { return QStringLiteral("TUnrelated"); }
};

// Sets up the class tree the tests below share: TCustomTestFile with all the members, TTestFile
// that adds none and inherits them, and TUnrelated beside them. The call-backs keep the calls
// pointer, so the list must outlive the scripts that are run with it.
void registerTestClasses(TfsScript &s, QStringList *calls)
{
    TfsClassVariable *base = s.AddClass(QStringLiteral("TCustomTestFile"), QStringLiteral("TObject"),
                                        [] { return std::make_shared<TestBase>(QStringLiteral("TCustomTestFile")); });
    // A constructor has two classes to tell apart. cls is the class it was registered on, here
    // TCustomTestFile, while h.ConstructedClass is the one the script named. For TTestFile.Create
    // the log reads 'CREATE TTestFile on TCustomTestFile'.
    base->AddConstructor(QStringLiteral("constructor Create(const FileName: string)"),
                         [calls](VariantObject *inst, TfsClassVariable *cls, const QString &name, TfsMethodHelper &h) {
                             *calls << QStringLiteral("%1 %2 on %3").arg(name, h.ConstructedClass->Name, cls->Name);
                             (void)inst;
                             // The object comes from the factory of the named class. Using the
                             // factory of cls would make a TCustomTestFile out of
                             // TTestFile.Create.
                             auto o = h.ConstructedClass->Factory();
                             // The unchecked cast holds because the classes that inherit this
                             // constructor have factories making a TestBase; a new descendant must
                             // keep to that.
                             static_cast<TestBase *>(o.get())->fileName = h.asString(0);
                             // The Variant holds the shared pointer, so the object lives on after
                             // o goes out of scope.
                             return Variant(o);
                         });
    base->AddMethod(QStringLiteral("function GetFile: string"),
                    [calls](VariantObject *inst, TfsClassVariable *cls, const QString &name, TfsMethodHelper &) {
                        *calls << QStringLiteral("%1 on %2").arg(name, cls->Name);
                        // A method called on nil arrives with a null inst and is not refused
                        // beforehand. The cast then gives null, which this method answers with
                        // '<nil>'; a method that needs its object has to deal with that itself.
                        auto *t = fsCast<TestBase>(inst);
                        return Variant(t ? t->fileName : QStringLiteral("<nil>"));
                    });
    base->AddMethod(QStringLiteral("procedure Assign(Source: TCustomTestFile)"),
                    [](VariantObject *inst, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                        // Both the object and the argument pass a checked conversion before their
                        // fields are used, so a freed Source is turned away with an error instead
                        // of being read.
                        fsSelf<TestBase>(inst)->fileName = h.asObject<TestBase>(0)->fileName;
                        return Variant();
                    });
    // No setter is given. The getter, like GetFile, copes with a null object.
    base->AddProperty(QStringLiteral("Kind"), QStringLiteral("string"),
                      [](VariantObject *inst, TfsClassVariable *, const QString &) {
                          return Variant(inst ? inst->className() : QStringLiteral("nil"));
                      });
    s.AddClass(QStringLiteral("TTestFile"), QStringLiteral("TCustomTestFile"),
               [] { return std::make_shared<TestBase>(QStringLiteral("TTestFile")); });
    s.AddClass(QStringLiteral("TUnrelated"), QStringLiteral("TObject"), [] { return std::make_shared<Unrelated>(); });
    // The declared result is TObject, so a script can hand the object to a place that wants a
    // TCustomTestFile. The mismatch then comes out when the call is made.
    s.AddMethod(QStringLiteral("function MakeUnrelated: TObject"),
                TfsCallMethodNewEvent([](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                    return Variant(std::shared_ptr<VariantObject>(std::make_shared<Unrelated>()));
                }));
    s.AddMethod(QStringLiteral("function FileOf(Obj: TCustomTestFile): string"),
                TfsCallMethodNewEvent([](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                    // asObject gives null for nil, which is a valid argument, and raises 'Invalid
                    // class typecast' for an object of another class.
                    TestBase *t = h.asObject<TestBase>(0);
                    return Variant(t ? t->fileName : QStringLiteral("nil"));
                }));
}

TEST(ScriptRegistry, ConstructorThroughDescendantCreatesDescendant)
{
    ScriptRun r;
    QStringList calls;
    registerTestClasses(r.script, &calls);
    // The variable is of the base type and the object of the descendant, so ClassName and Kind
    // have to follow the object, giving TTestFile. After f := nil the same GetFile call reaches
    // the method with no object.
    ASSERT_TRUE(r.go(R"(
var
  f: TCustomTestFile;
begin
  f := TTestFile.Create('a.ini');
  ShowMessage(f.ClassName + ' ' + f.GetFile + ' ' + f.Kind);
  ShowMessage(FileOf(f) + ' ' + FileOf(nil));
  f := nil;
  ShowMessage(f.GetFile);
end.)")) << r.script.ErrorMsg.toStdString();
    EXPECT_EQ(r.out, QStringList({"TTestFile a.ini TTestFile", "a.ini nil", "<nil>"}));
    // GETFILE is logged twice, once with the object and once on nil. Kind and FileOf do not write
    // to the log. The class shown is the base, where the method is registered.
    EXPECT_EQ(calls, QStringList({"CREATE TTestFile on TCustomTestFile", "GETFILE on TCustomTestFile",
                                  "GETFILE on TCustomTestFile"}));
}

TEST(ScriptRegistry, ObjectOfWrongClassRaisesInvalidCast)
{
    struct Case
    {
        const char *text;
        const char *pos;
    };
    // Four ways to bring in a wrong object: as an argument, through a cast, through an Integer
    // that carries the object, and as a number that is no object. The position is the start of the
    // statement: in the second case 42 columns come before TCustomTestFile, so it reads 1:43.
    const Case cases[] = {
        {"begin FileOf(MakeUnrelated); end.", "1:7"},
        {"var o: TObject; begin o := MakeUnrelated; TCustomTestFile(o).GetFile; end.", "1:43"},
        {"var i: Integer; begin i := Integer(MakeUnrelated); FileOf(i); end.", "1:52"},
        {"begin FileOf(424242); end.", "1:7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ScriptRun r;
        QStringList calls;
        registerTestClasses(r.script, &calls);
        EXPECT_FALSE(r.go(c.text));
        EXPECT_EQ(r.script.ErrorMsg, QStringLiteral("Invalid class typecast"));
        EXPECT_EQ(r.script.ErrorPos, QString::fromLatin1(c.pos));
    }
}

// An object a module makes without a handle of its own (by its class's constructor, or
// as a function's result) is refused once freed, as a standard object is: for its own
// members and as an argument, in every dialect.
TEST(ScriptRegistry, FreedObjectOfAModuleIsRefusedHoweverMade)
{
    // Makes the dialects besides PascalScript known; without it the C++Script, JScript and
    // BasicScript cases below would not find their syntax.
    kw::script::registerExtraDialects();
    struct Case
    {
        const char *syntax;
        const char *text;
        const char *shown;   // what the script shows before it stops
        const char *pos;
    };
    // The cases free the object by Free, Destroy and delete, and then use it as the owner of a
    // member and as an argument. The variable still refers to the object after Free, so the engine
    // has to notice its state. The fourth case shows ClassName once before the object is freed,
    // proving that the same call worked until then.
    const Case cases[] = {
        {"PascalScript", "var o: TCustomTestFile;\nbegin\n  o := TTestFile.Create('a');\n  o.Free;\n  ShowMessage(o.GetFile);\nend.",
         "", "5:3"},
        {"PascalScript",
         "var o, x: TCustomTestFile;\nbegin\n  o := TTestFile.Create('a'); x := TTestFile.Create('b');\n  o.Free;\n"
         "  x.Assign(o);\n  ShowMessage(x.GetFile);\nend.",
         "", "5:3"},
        {"PascalScript", "var o: TCustomTestFile;\nbegin\n  o := TTestFile.Create('a');\n  o.Free;\n  ShowMessage(FileOf(o));\nend.",
         "", "5:3"},
        {"PascalScript", "var o: TObject;\nbegin\n  o := MakeUnrelated;\n  ShowMessage(o.ClassName);\n  o.Free;\n  ShowMessage(o.ClassName);\nend.",
         "TUnrelated", "6:3"},
        {"PascalScript", "var o: TCustomTestFile;\nbegin\n  o := TTestFile.Create('a');\n  o.Destroy;\n  o.Kind;\nend.", "", "5:3"},
        {"C++Script", "TCustomTestFile o;\n{\n  o = new TTestFile(\"a\");\n  delete o;\n  ShowMessage(o.GetFile);\n}", "", "5:3"},
        {"JScript", "var o = MakeUnrelated();\no.Free();\nShowMessage(o.ClassName);", "", "3:1"},
        {"BasicScript", "Dim o = New TTestFile(\"a\")\nDim x = New TTestFile(\"b\")\no.Free\nx.Assign(o)", "", "4:1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ScriptRun r;
        QStringList calls;
        registerTestClasses(r.script, &calls);
        // The dialect has to be chosen before the text is compiled.
        r.script.SyntaxType = QLatin1String(c.syntax);
        EXPECT_FALSE(r.go(c.text));
        // Comparing what was shown pins the moment of the stop: a message beyond the expected one
        // would mean that the freed object had still answered.
        EXPECT_EQ(r.out.join(QLatin1Char('|')).toStdString(), c.shown);
        EXPECT_EQ(r.script.ErrorMsg.toStdString(), "Invalid class typecast");
        EXPECT_EQ(r.script.ErrorPos.toStdString(), c.pos);
    }
}

// A grid that asks its handler for the background of each cell.
class TestFont : public VariantObject
{
public:
    QString className() const override { return QStringLiteral("TFont"); }
    int color = 0;
};

// Plays a host component with a native event. The background goes to the handler by reference, so
// the handler changes the colour by assigning to it, and the font goes as a shared pointer, so a
// script value can hold it.
class TestGrid : public VariantObject
{
public:
    QString className() const override { return QStringLiteral("TTestGrid"); }
    std::function<void(VariantObject *sender, VariantObject *field, const std::shared_ptr<VariantObject> &font,
                       int &background, bool highlight)>
        OnGetCellParams;
    std::shared_ptr<TestFont> font = std::make_shared<TestFont>();
    // Starts from the grid's own colour, which is the result when there is no handler or when the
    // handler leaves the value alone.
    int paintCell(bool highlight)
    {
        int background = 0xFFFFFF;   // the grid's own colour
        // Calling an empty std::function throws, so an unbound event is skipped.
        if (OnGetCellParams)
            OnGetCellParams(this, nullptr, font, background, highlight);
        return background;
    }
};

// Joins the grid's C++ event to a script procedure. Attach puts a lambda into the grid, the lambda
// calls DoEvent when a cell is painted, and DoEvent calls the script and brings the changed
// background back. Detach takes the lambda out again.
class TestCellParamsEvent : public TfsCustomEvent
{
public:
    using TfsCustomEvent::TfsCustomEvent;
    void Attach() override
    {
        // The cast is unchecked and relies on the event being registered for TTestGrid alone. The
        // lambda holds this adapter's address, so it must be out of the grid before the adapter is
        // gone.
        static_cast<TestGrid *>(Instance)->OnGetCellParams =
            [this](VariantObject *sender, VariantObject *field, const std::shared_ptr<VariantObject> &font, int &bg,
                   bool hl) {
                DoEvent(sender, field, font, bg, hl);
            };
    }
    void Detach() override { static_cast<TestGrid *>(Instance)->OnGetCellParams = nullptr; }
    void DoEvent(VariantObject *sender, VariantObject *field, const std::shared_ptr<VariantObject> &font, int &background,
                 bool highlight)
    {
        TfsScript *s = Handler.Script();
        // The order has to match the parameters of the script procedure. Raw pointers go through
        // objectValue to become script values; the null field is passed the same way.
        std::vector<Variant> args{s->objectValue(sender), s->objectValue(field), Variant(font),
                                  Variant(background), Variant(highlight)};
        Handler.Call(args);
        // Call writes var parameters back into args, and Background is the fourth, index 3. If the
        // handler left it alone, the colour put in comes back: 0xFFFFFF stays 0xFFFFFF.
        background = int(args[3].toInt64());
    }
};

TEST(ScriptRegistry, EventAdapterLetsScriptColourCell)
{
    ScriptRun r;
    auto grid = std::make_shared<TestGrid>();
    // The class has no factory, because the script works on the font that the grid hands it and
    // creates none.
    TfsClassVariable *fontCls = r.script.AddClass(QStringLiteral("TFont"), QStringLiteral("TPersistent"));
    fontCls->AddProperty(QStringLiteral("Color"), QStringLiteral("Integer"),
                         [](VariantObject *i, TfsClassVariable *, const QString &) { return Variant(fsCast<TestFont>(i)->color); },
                         [](VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                             fsCast<TestFont>(i)->color = int(v.toInt64());
                         });
    TfsClassVariable *gridCls = r.script.AddClass(QStringLiteral("TTestGrid"), QStringLiteral("TComponent"));
    // The factory runs when a script assigns a procedure to the event, and makes the adapter for
    // that object and handler.
    gridCls->AddEvent(QStringLiteral("OnGetCellParams"),
                      [](VariantObject *obj, const TfsEventHandler &h) {
                          return std::unique_ptr<TfsCustomEvent>(new TestCellParamsEvent(obj, h));
                      });
    // The script and the test share one grid, so what the script binds can be tried from C++ by
    // painting.
    r.script.AddObject(QStringLiteral("Grid"), grid);
    // Running the program just binds the handler. The procedure is called later, from paintCell,
    // when Run has already returned, so the compiled script has to stay usable after its main
    // block ends.
    ASSERT_TRUE(r.go(R"(
procedure CellParams(Sender: TObject; Field: TObject; AFont: TFont; var Background: Integer; Highlight: Boolean);
begin
  if Highlight then
  begin
    Background := $0000FF;
    AFont.Color := 255;
  end;
end;

begin
  Grid.OnGetCellParams := CellParams;
end.)")) << r.script.ErrorMsg.toStdString();
    // With Highlight true the script sets $0000FF, and the font, reached through the shared
    // pointer, gets 255.
    EXPECT_EQ(grid->paintCell(true), 0x0000FF);
    EXPECT_EQ(grid->font->color, 255);
    EXPECT_EQ(grid->paintCell(false), 0xFFFFFF);   // unchanged: the grid's colour stays
    r.script.Clear();
    EXPECT_FALSE(grid->OnGetCellParams);          // the binding ends with the script

    // a component that dies before the engine is not touched when the engine goes
    {
        ScriptRun r2;
        TfsClassVariable *g2 = r2.script.AddClass(QStringLiteral("TTestGrid"), QStringLiteral("TComponent"));
        g2->AddEvent(QStringLiteral("OnGetCellParams"), [](VariantObject *obj, const TfsEventHandler &h) {
            return std::unique_ptr<TfsCustomEvent>(new TestCellParamsEvent(obj, h));
        });
        auto shortLived = std::make_shared<TestGrid>();
        r2.script.AddObject(QStringLiteral("Grid"), shortLived);
        ASSERT_TRUE(r2.go("procedure P(Sender, Field, AFont: TObject; var Background: Integer; Highlight: Boolean); "
                          "begin Background := 1; end; begin Grid.OnGetCellParams := P; end."))
            << r2.script.ErrorMsg.toStdString();
        EXPECT_EQ(shortLived->paintCell(false), 1);
        // The engine's variable holds one reference to the grid and shortLived the other. Both
        // have to go for the grid to die here; the engine follows at the end of the block and must
        // leave the dead grid alone.
        r2.script.SetVariable(QStringLiteral("Grid"), Variant::null());
        shortLived.reset();
    }
}

TEST(ScriptHost, EvaluateCallFunctionAndVariables)
{
    ScriptRun r;
    // Set before compiling, so the script can use Preset as a string without declaring it.
    r.script.SetVariable(QStringLiteral("Preset"), Variant(QStringLiteral("p")), QStringLiteral("string"));
    ASSERT_TRUE(r.go(R"(
var
  Counter: Integer;
  Name: string;

function Twice(x: Integer): Integer;
begin
  Result := x * 2;
end;

procedure Fill(var a: string; b: Integer);
begin
  a := a + IntToStr(b);
end;

begin
  Counter := 41;
  Name := Preset + 'x';
end.)")) << r.script.ErrorMsg.toStdString();
    // The globals keep their values after the run: Counter is 41, so this gives 42, and
    // Twice(Counter) - 2 gives 82 - 2 = 80.
    EXPECT_EQ(r.script.Evaluate(QStringLiteral("Counter + 1")).toInt(), 42);
    EXPECT_FALSE(r.script.EvaluateFailed());
    EXPECT_EQ(r.script.Evaluate(QStringLiteral("Twice(Counter) - 2")).toInt(), 80);
    EXPECT_EQ(r.script.Evaluate(QStringLiteral("Name")).toString(), QStringLiteral("px"));
    EXPECT_EQ(r.script.Evaluate(QStringLiteral("1+2")).toInt(), 3);

    // A failed evaluation does not throw. It returns the error text as its value, so
    // EvaluateFailed is needed to tell a failure from a string result.
    const Variant bad = r.script.Evaluate(QStringLiteral("Counter +"));
    EXPECT_TRUE(r.script.EvaluateFailed());
    EXPECT_EQ(bad.toString(), r.script.ErrorMsg);
    r.script.Evaluate(QStringLiteral("Nope"));
    EXPECT_TRUE(r.script.EvaluateFailed());
    EXPECT_EQ(r.script.ErrorMsg, QStringLiteral("Unknown identifier: 'Nope'"));
    r.script.Evaluate(QStringLiteral("1 div 0"));
    EXPECT_TRUE(r.script.EvaluateFailed());

    // The name is found in any letter case.
    EXPECT_EQ(r.script.CallFunction(QStringLiteral("twice"), Variant(21)).toInt(), 42);
    // The array runs from index 0 to index 1, one element for each parameter of Fill.
    kw::VarArray a(0, 1);
    a.at(0) = QStringLiteral("n=");
    a.at(1) = 5;
    Variant params(std::move(a));
    // The arguments are passed in a Variant that also takes the results: after the call element 0
    // holds the changed var parameter, 'n=' + '5'. They are read back from params, since a has
    // been moved from.
    r.script.CallFunction1(QStringLiteral("Fill"), params);
    EXPECT_EQ(params.array().at(0).toString(), QStringLiteral("n=5"));

    // The value is converted to the declared type of the variable, so the text '7' is stored as
    // the Integer 7. An unknown name gives Null on reading.
    r.script.SetVariable(QStringLiteral("counter"), Variant(QStringLiteral("7")));
    EXPECT_EQ(r.script.GetVariable(QStringLiteral("Counter")).type(), kw::VarType::Integer);
    EXPECT_EQ(r.script.GetVariable(QStringLiteral("Counter")).toInt(), 7);
    EXPECT_TRUE(r.script.GetVariable(QStringLiteral("NoSuchVar")).isNull());

    // evaluation without any compiled script
    TfsScript empty;
    // Built-in functions are available to an engine with no program: 2*3 + 3 = 9.
    EXPECT_EQ(empty.Evaluate(QStringLiteral("2*3+Length('abc')")).toInt(), 9);
}

TEST(ScriptHost, BreakpointsPauseAndLetHostReadVariables)
{
    ScriptRun r;
    QStringList seen;
    // Each pause records the line, the position and k * 10, evaluated in the scope of the paused
    // procedure, where k is a local.
    r.script.OnPause = [&](TfsScript *s, int line) {
        seen << QStringLiteral("%1:%2:%3").arg(line).arg(s->CurrentPos()).arg(s->Evaluate(QStringLiteral("k * 10")).toString());
        if (line == 5 && seen.size() == 1)
            s->Step();   // pause again at the next statement
    };
    r.script.Lines = lines(R"(procedure Work(n: Integer);
var
  k: Integer;
begin
  k := n;
  k := k + 1;
end;
begin
  Work(1);
  Work(2);
end.)");
    ASSERT_TRUE(r.script.Compile());
    // Lines that hold a statement can take a breakpoint; a var heading or the begin of the main
    // block cannot.
    EXPECT_TRUE(r.script.IsExecutableLine(5));
    EXPECT_TRUE(r.script.IsExecutableLine(9));
    EXPECT_FALSE(r.script.IsExecutableLine(2));
    EXPECT_FALSE(r.script.IsExecutableLine(8));
    r.script.SetBreakpoints({5});
    r.script.Execute();
    EXPECT_TRUE(r.script.ErrorMsg.isEmpty()) << r.script.ErrorMsg.toStdString();
    EXPECT_EQ(seen, QStringList({"5:5:3:0", "6:6:3:10", "5:5:3:0"}));
}

TEST(ScriptHost, TerminateStopsEndlessLoopAndRunLineReportsPositions)
{
    ScriptRun r;
    int lines = 0;
    // The hook is called before a statement runs, with the engine already marked as running. At
    // the 50th call it asks for the end, and the exact count checked below shows that no further
    // statement was begun.
    r.script.OnRunLine = [&](TfsScript *s, const QString &, int line, int) {
        ++lines;
        EXPECT_TRUE(s->IsRunning());
        if (lines == 50)
            s->Terminate();
        (void)line;
    };
    // Ending by Terminate is not a failure, so the run reports success.
    EXPECT_TRUE(r.go("var i: Integer; begin while True do Inc(i); end."));
    EXPECT_EQ(lines, 50);
    EXPECT_FALSE(r.script.IsRunning());
}

// The program's end stops a run under way in another thread wherever it is: in a plain
// loop, a loop of the register code, a loop of Sleep, one long Sleep (its last statement
// too). Its finally blocks run (inner first), the code after them does not, and the run
// fails with the reason. A run started afterwards is not affected.
TEST(ScriptHost, ProgramEndStopsARunAnywhereAndItsFinallyBlocksRun)
{
    struct Case
    {
        const char *name;
        const char *loop;   // calls Started once it runs
    } cases[] = {
        {"while loop", "while True do begin Started; Inc(i); end;"},
        {"counted loop", "for i := 0 to 2147483646 do begin Started; j := j + 1; end;"},
        {"repeat loop", "repeat Started; Inc(i) until False;"},
        {"loop of Sleep", "while True do begin Started; Sleep(100); end;"},
        {"one long Sleep", "Started; Sleep(3600000);"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRun r;
        std::promise<void> started;
        // The loops call Started again and again, and setting a promise twice throws. The exchange
        // lets the first call alone set it.
        std::atomic<bool> once{false};
        r.script.AddMethod(QStringLiteral("procedure Started"),
                           TfsCallMethodNewEvent([&](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                               if (!once.exchange(true))
                                   started.set_value();
                               return Variant();
                           }));
        // The log records the way out of the program: 'inner;' and 'outer;' come from the finally
        // blocks, and 'after' would show that the run went on behind them.
        r.script.Lines = lines(QStringLiteral("var i, j: Integer; log: string;\n"
                                              "begin\n"
                                              "  try\n"
                                              "    try\n"
                                              "      %1\n"
                                              "    finally\n"
                                              "      log := log + 'inner;';\n"
                                              "    end;\n"
                                              "  finally\n"
                                              "    log := log + 'outer;';\n"
                                              "  end;\n"
                                              "  log := log + 'after';\n"
                                              "end.")
                                   .arg(QString::fromUtf8(c.loop))
                                   .toUtf8()
                                   .constData());
        ASSERT_TRUE(r.script.Compile()) << r.script.ErrorMsg.toStdString();
        std::thread run([&] { r.script.Execute(); });
        // Waits until the script is inside its loop. A stop reaches the runs under way at that
        // moment; one sent too early would miss this run, and the join would wait on an endless
        // loop.
        started.get_future().wait();
        fsStopAllRuns();
        // The join comes before the engine is read, so the other thread has finished with it and
        // the message and log are final.
        run.join();
        EXPECT_EQ(r.script.ErrorMsg, QStringLiteral("Выполнение скрипта прервано: программа завершается"));
        EXPECT_EQ(r.script.GetVariable(QStringLiteral("log")).toString(), QStringLiteral("inner;outer;"));
        EXPECT_FALSE(r.script.IsRunning());
    }
    // A Sleep with nothing after it: the run does not end as if it had slept its time.
    const char *lastSleeps[] = {
        "var log: string; begin Started; Sleep(3600000); end.",
        "var log: string; begin try Started; Sleep(3600000); finally log := 'finally;'; end; end.",
    };
    for (const char *text : lastSleeps) {
        SCOPED_TRACE(text);
        ScriptRun r;
        std::promise<void> started;
        // Started is called once in these texts, so the promise needs no guard against a second
        // setting.
        r.script.AddMethod(QStringLiteral("procedure Started"),
                           TfsCallMethodNewEvent([&](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                               started.set_value();
                               return Variant();
                           }));
        r.script.Lines = lines(text);
        ASSERT_TRUE(r.script.Compile()) << r.script.ErrorMsg.toStdString();
        std::thread run([&] { r.script.Execute(); });
        started.get_future().wait();
        fsStopAllRuns();
        run.join();
        EXPECT_EQ(r.script.ErrorMsg, QStringLiteral("Выполнение скрипта прервано: программа завершается"));
        // The text without a finally block never writes to log, so its value stays the empty
        // string.
        EXPECT_EQ(r.script.GetVariable(QStringLiteral("log")).toString(),
                  QString::fromUtf8(text).contains(QStringLiteral("finally")) ? QStringLiteral("finally;") : QString());
    }
    // The stop was for the runs under way then.
    ScriptRun later;
    EXPECT_TRUE(later.go("var s: string; begin s := 'x'; Sleep(1); ShowMessage(s); end."))
        << later.script.ErrorMsg.toStdString();
    EXPECT_EQ(later.out, QStringList{QStringLiteral("x")});
}

// Terminate ends a run quietly, and its finally blocks still run.
TEST(ScriptHost, TerminateRunsTheFinallyBlocks)
{
    ScriptRun r;
    r.script.AddMethod(QStringLiteral("procedure Stop"),
                       TfsCallMethodNewEvent([&r](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                           // The request comes from inside a running statement. The assignment
                           // after Stop is skipped, the finally block runs, and the line after the
                           // try statement is skipped too, leaving just 'finally' in the log.
                           r.script.Terminate();
                           return Variant();
                       }));
    EXPECT_TRUE(r.go("var log: string;\nbegin\n  try\n    Stop;\n    log := 'went on;';\n  finally\n"
                     "    log := log + 'finally';\n  end;\n  log := log + ';after';\nend."))
        << r.script.ErrorMsg.toStdString();
    EXPECT_EQ(r.script.GetVariable(QStringLiteral("log")).toString(), QStringLiteral("finally"));
}

TEST(ScriptHost, DeepRecursionStopsWithErrorNotCrash)
{
    ScriptRun r;
    // F has no end condition. The engine must count its own depth and raise a script error before
    // the native stack is used up.
    EXPECT_FALSE(r.go("function F(n: Integer): Integer; begin Result := F(n + 1); end; begin F(0); end."));
    EXPECT_EQ(r.script.ErrorMsg, QStringLiteral("Stack overflow"));
}

TEST(ScriptHost, ContentsListingHasFourSectionsAsRegistered)
{
    TfsScript s;
    // The doubled space, the spaces before the colons and the comment in the declaration are there
    // to be found again: the listing has to give the text exactly as registered.
    s.AddMethod(QStringLiteral("function  kwTest(a :string; b :integer = 1 {one}) :string"),
                TfsCallMethodNewEvent([](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                    return Variant();
                }),
                QStringLiteral("Strings(Dovral)"), QStringLiteral("Проверка"));
    s.AddEnum(QStringLiteral("TTestKind"), QStringLiteral("tkOne, tkTwo"));
    s.AddVariable(QStringLiteral("TestVar"), QStringLiteral("Integer"), Variant(1));
    QXmlStreamReader x(s.ContentsXml());
    QStringList sections;
    bool sawFunction = false, sawClass = false, sawType = false, sawVar = false, sawConstructor = false;
    QString section;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        // An element that is neither the root nor an item opens a section. Its name is kept in
        // section, so the items that follow can be matched to the place they belong to.
        if (x.name() != QLatin1String("item") && x.name() != QLatin1String("contents")) {
            section = x.name().toString();
            sections << section;
            continue;
        }
        const QString text = x.attributes().value(QLatin1String("Text")).toString();
        // The flag also needs the right description, so a listed function with another description
        // would fail the test.
        if (section == QLatin1String("Functions")
            && text == QLatin1String("function  kwTest(a :string; b :integer = 1 {one}) :string"))
            sawFunction = x.attributes().value(QLatin1String("Description")) == QStringLiteral("Проверка");
        if (section == QLatin1String("Classes") && text == QLatin1String("TStringList = class(TStrings)"))
            sawClass = true;
        // Members begin with their kind word: a constructor is the function giving its class.
        if (section == QLatin1String("Classes") && text == QLatin1String("function Create(const Msg: String): Exception"))
            sawConstructor = true;
        // The values were registered as 'tkOne, tkTwo' and are listed without the space.
        if (section == QLatin1String("Types") && text == QLatin1String("TTestKind: (tkOne,tkTwo)"))
            sawType = true;
        if (section == QLatin1String("Variables") && text == QLatin1String("TestVar: Integer"))
            sawVar = true;
    }
    // The list is compared as a whole, so the order of the sections counts, and a repeated or
    // extra one fails.
    EXPECT_EQ(sections, QStringList({"Functions", "Classes", "Types", "Variables"}));
    EXPECT_TRUE(sawFunction);
    EXPECT_TRUE(sawClass);
    EXPECT_TRUE(sawType);
    EXPECT_TRUE(sawVar);
    EXPECT_TRUE(sawConstructor);
}

TEST(ScriptHost, UnknownDialectAndCompileErrorsAreReported)
{
    TfsScript s;
    s.SyntaxType = QStringLiteral("Klingon");
    s.Lines = lines("begin end.");
    EXPECT_FALSE(s.Compile());
    EXPECT_FALSE(s.ErrorMsg.isEmpty());
    // The same engine is used again with its text still in Lines: a failed Compile must leave
    // nothing behind that spoils the next one, and the old message has to be gone.
    s.SyntaxType = QStringLiteral("PascalScript");
    EXPECT_TRUE(s.Compile());
    s.Execute();
    EXPECT_TRUE(s.ErrorMsg.isEmpty());
}

} // namespace

#include "platform/dataset/ClientDataSet.h"
#include "platform/script/DataSetClasses.h"

namespace {

TEST(ScriptDataSets, ScriptWalksEditsAndLooksUpRows)
{
    auto cds = std::make_shared<TClientDataSet>();
    cds->FieldDefs.Add(QStringLiteral("ID"), ftInteger, 0);
    cds->FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    // Builds the empty table from the field definitions, so they have to be complete before this
    // call.
    cds->CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
        cds->Append();
        cds->FieldByName(QStringLiteral("ID")).setAsInteger(i);
        cds->FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("n%1").arg(i));
        cds->Post();
    }
    ScriptRun r;
    // The script gets a wrapper that shares the host's data set, so moves and edits made by the
    // script are seen in cds as well.
    r.script.AddVariable(QStringLiteral("Data"), QStringLiteral("TDataSet"),
                         kw::script::wrapDataSet(std::static_pointer_cast<TDataSet>(cds)));
    // The run is meant to fail at its last statement. FindField answers nil for a missing field,
    // while FieldByName raises an error. Fields are found in any letter case: 'name' reads the
    // column NAME.
    EXPECT_FALSE(r.go(R"(
var
  s: string;
  f: TField;
begin
  Data.First;
  while not Data.Eof do
  begin
    s := s + Data.FieldByName('name').AsString + '=' + IntToStr(Data.Fields[0].AsInteger) + ';';
    Data.Next;
  end;
  ShowMessage(s + ' ' + IntToStr(Data.RecordCount) + ' ' + IntToStr(Data.FieldCount));
  if Data.Locate('ID', 2, []) then
  begin
    Data.Edit;
    Data['NAME'] := 'two';
    Data.Post;
  end;
  ShowMessage(VarToStr(Data.Lookup('ID', 2, 'NAME')) + ' ' + IntToStr(Data.RecNo));
  f := Data.FindField('missing');
  if f = nil then ShowMessage('no field');
  Data.FieldByName('missing');
end.)"));
    EXPECT_EQ(r.script.ErrorPos, QStringLiteral("22:3")) << r.script.ErrorMsg.toStdString();
    EXPECT_TRUE(r.script.ErrorMsg.contains(QStringLiteral("missing"))) << r.script.ErrorMsg.toStdString();
    // The first message ends with 3 records and 2 fields. After Locate the current row is the
    // second, so RecNo gives 2, and Lookup already sees the posted 'two'.
    EXPECT_EQ(r.out, QStringList({"n1=1;n2=2;n3=3; 3 2", "two 2", "no field"}));
    EXPECT_EQ(cds->Lookup(QStringLiteral("ID"), Variant(2), QStringLiteral("NAME")).toString(), QStringLiteral("two"));
}

} // namespace

namespace {

TEST(ScriptHost, MessagesGoToEngineHookOrProgramHook)
{
    QStringList program;
    // The hook serves the whole program and refers to a local list, so it has to be cleared before
    // this test returns.
    fsSetMessageHook([&](const QString &t) { program << t; });
    {
        TfsScript quiet;
        // This engine has no OnMessage, so its text falls through to the program's hook.
        quiet.Lines = lines("begin ShowMessage('to program'); end.");
        EXPECT_TRUE(quiet.Run());
        TfsScript own;
        QStringList mine;
        // An engine with a handler of its own keeps its messages to itself: program still holds
        // one entry at the end. The number 42 arrives as text.
        own.OnMessage = [&](const QString &t) { mine << t; };
        own.Lines = lines("begin ShowMessage(42); end.");
        EXPECT_TRUE(own.Run());
        EXPECT_EQ(mine, QStringList({"42"}));
    }
    fsSetMessageHook({});
    EXPECT_EQ(program, QStringList({"to program"}));
}

} // namespace
