#pragma once

#include <QString>

#include <stdexcept>

namespace kw {

// Error of a file, folder or process operation; the message is the Russian
// text shown to the user (what() gives it in UTF-8).
class EOsError : public std::runtime_error
{
public:
    explicit EOsError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    const QString &Message() const { return message_; }

private:
    QString message_;
};

}  // namespace kw
