// The two folders are compiled into this file alone: test sources carry no
// absolute path, so a clone in another folder reuses their cached objects.
#include "support/TestPaths.h"

namespace kw::test {

QString sourceDir() { return QStringLiteral(KW_TEST_SOURCE_DIR); }
QString binaryDir() { return QStringLiteral(KW_TEST_BINARY_DIR); }

}  // namespace kw::test
