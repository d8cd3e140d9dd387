#pragma once

// What the pieces of the script editor (the reference trees, the Evaluate
// window) need of the editor window they serve. The window implements it; an
// Evaluate window finds it as its owner (parent widget).

class QString;
class TMyFastScript;

class IScriptEditor
{
public:
    virtual ~IScriptEditor() = default;
    // Puts the text at the caret of the script text, replacing the selection.
    virtual void InsertAtCaret(const QString &Text) = 0;
    // The script host of the run or compilation in progress; nullptr when there is none.
    virtual TMyFastScript *ScriptHost() const = 0;
};
