#pragma once

// What the script engine offers to scripts, as the script editor reads it from
// the engine's contents listing: functions by category, classes with their
// members, enumeration types and global variables. The editor's reference
// trees show it and its completion list is built from it (GetCompletionList),
// for the class of the identifier before the caret (GetParentClassName).

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// One item of the listing: a category, a function, a class or a member.
struct TScriptContentsItem
{
    QString Text;
    QString Description;
    QList<TScriptContentsItem> Items;
};

struct TScriptContents
{
    QList<TScriptContentsItem> Functions;   // categories, each with its function declarations
    QList<TScriptContentsItem> Classes;     // "Name = class(Ancestor)", each with its members
    QStringList Types;                      // "Name: (a,b,c)"
    QStringList Variables;                  // "Name: Type"
};

// Reads the engine's listing ("Functions", "Classes", "Types", "Variables");
// a missing section is empty, text that is not a listing gives an empty one.
TScriptContents ParseScriptContents(const QString &Xml);

// The listing of a host created without owner, which carries every registered
// script module. It is built on first use and again once modules were added.
std::shared_ptr<const TScriptContents> ScriptContentsListing();

// The kind of a member or function by the word its text begins with
// ("function", "procedure", "index property", "property", "event"; letter
// case ignored, a whole word only). WordLength gets the word's length.
enum class TScriptMemberKind { None, Function, Procedure, IndexProperty, Property, Event };
TScriptMemberKind ScriptMemberKind(const QString &Text, int *WordLength = nullptr);
// "function", "procedure", "index property", "property", "event"; empty for None.
QString ScriptMemberKindWord(TScriptMemberKind Kind);

// The name a category is shown under: the engine's own codes ("ctString"...)
// get their names ("Strings"...), any other category is shown as it is.
QString ScriptCategoryDisplayName(const QString &Category);

// A class line split: the name before "=" (the whole line without "=") and the
// text after it ("class(TStrings)"), both trimmed; Ancestor is the name inside
// the parentheses.
struct TScriptClassLine
{
    QString Name;
    QString Extra;
    QString Ancestor;
};
TScriptClassLine SplitScriptClassLine(const QString &Text);

// The two parallel lists of the completion proposal: what each line inserts and
// how it is shown (with the proposal's formatting commands). With a class name:
// the members of that class, then those of its ancestor when the ancestor is
// listed after it, and so on; without one: every function, class with its
// members, enumeration value and variable.
void GetCompletionList(const TScriptContents &Contents, const QString &PClassName, QStringList &InsertList,
                       QStringList &ItemList);

// The class of the identifier before the dot left of the caret: X is the
// caret's column (1 = before the first character) and Y its line (1-based) in
// Text. An engine class gives its listed name, an engine variable its type,
// otherwise the type written for it in the script's var section before the
// main block (upper-cased). Empty when there is no "identifier." before the
// caret or its class is not found.
QString GetParentClassName(const TScriptContents &Contents, const QString &Text, int X, int Y);
