#include "platform/rtl/Exception.h"

namespace kw {

Exception::Exception(const QString &message) : m_message(message), m_utf8(message.toUtf8()) {}

} // namespace kw
