#pragma once

// Russian texts of the books' windows: a literal written as u"..." becomes a
// QString without a trip through the source file's encoding.

#include <QString>

namespace kw::refbooks {
inline QString text(const char16_t *s) { return QString::fromUtf16(s); }
}  // namespace kw::refbooks
