#pragma once

#include <QString>

namespace kw::test {

// The project's source tree (fixtures under tests/, the schema under db/).
QString sourceDir();
// The build tree (programs under bin/, shared test artefacts).
QString binaryDir();

}  // namespace kw::test
