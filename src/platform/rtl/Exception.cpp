#include "platform/rtl/Exception.h"

#include <cerrno>
#include <cstring>

namespace kw {

Exception::Exception(const QString &message) : m_message(message), m_utf8(message.toUtf8()) {}

QString ServerErrorDetailHeading() { return QStringLiteral("Сообщение сервера: "); }

QString WithServerText(const QString &sentence, const QString &serverText)
{
    if (serverText.isEmpty() || serverText == sentence)
        return sentence;
    return sentence + u'\n' + ServerErrorDetailHeading() + serverText;
}

QString SystemErrorText(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("на диске нет свободного места");
    case EDQUOT:
        return QStringLiteral("превышена дисковая квота");
    case EFBIG:
        return QStringLiteral("файл превысил допустимый размер");
    case EROFS:
        return QStringLiteral("файловая система доступна только для чтения");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав доступа");
    case ENOENT:
        return QStringLiteral("нет такого файла или каталога");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    default:
        break;
    }
    char buf[256];
    return QString::fromLocal8Bit(strerror_r(error, buf, sizeof buf));
}

} // namespace kw
