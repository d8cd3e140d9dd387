#pragma once

#include "platform/rtl/Exception.h"

#include <QString>

namespace kw {

// Error of a file, folder, stream or process operation; the message is the
// Russian text shown to the user.
class EOsError : public Exception
{
public:
    using Exception::Exception;
    const QString &Message() const noexcept { return message(); }
};

}  // namespace kw
