#pragma once

#include <QString>

namespace kw::test {

// The project's source tree (fixtures under tests/, the schema under db/).
inline QString sourceDir() { return QStringLiteral(KW_TEST_SOURCE_DIR); }
// The build tree (programs under bin/, shared test artefacts).
inline QString binaryDir() { return QStringLiteral(KW_TEST_BINARY_DIR); }

}  // namespace kw::test
