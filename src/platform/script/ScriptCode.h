#pragma once

// Register code: the form in which the engine runs routine bodies and the main program.
// The program tree (ScriptAst.h) is translated once, on first use, into a flat list of
// instructions whose operands name where a value is: a variable of the routine's frame,
// a global variable, a constant, or a temporary slot placed after the routine's own slots
// in the same frame. Arithmetic, comparisons, jumps, counted loops, array elements and
// calls of script routines are instructions of their own; whatever else a statement or an
// expression does runs as its tree node from within the code (EvalTree, ExecTree), so
// every construct of every dialect runs, and runs as the tree has it. The dialects build
// the same tree shapes, so they get the same code.

#include "platform/script/ScriptAst.h"

#include <memory>

namespace kw::script {

struct Code;

// The code of a routine's body (its frame: the routine's slots, then the code's
// temporaries).
std::shared_ptr<Code> compileRoutineCode(TfsScript *script, FunctionDef *fn);
// The code of a statement of the main level (the main block, a unit's initialisation),
// run with exec semantics; its temporaries live on the value stack while it runs.
std::shared_ptr<Code> compileMainCode(TfsScript *script, Stmt *s);
// Temporary slots the code needs in its frame.
int codeTemps(const Code &code);
// Runs a routine's code over the frame that starts at base.
void runCode(Context &c, const Code &code, Value *base);
// Runs main-level code.
void runMainCode(Context &c, const Code &code);

} // namespace kw::script
