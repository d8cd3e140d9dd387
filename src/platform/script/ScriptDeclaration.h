#pragma once

// Reads a registered declaration text ("function F(const A: string; var B: Integer = 5): string")
// into a member: name, kind, parameters with var/const and defaults, result type. The
// text itself is kept unchanged for display. Malformed texts are read as far as they go.

#include "platform/script/fsScript.h"

namespace kw::script {

// constants: names used as default values are looked up here (may be nullptr)
std::unique_ptr<TfsMember> parseDeclaration(const QString &text, const TfsScript *constants);

// A name in capitals, the key under which names are registered and looked up: the same
// as QString::toUpper, with the names of plain Latin letters done in one pass (the text
// itself, shared, when it has no small letter).
QString upperName(const QString &name);

} // namespace kw::script

