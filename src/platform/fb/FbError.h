#pragma once

#include <QString>
#include <QVector>

#include "platform/rtl/Exception.h"

namespace Firebird {
class IStatus;
}

namespace kw::fb {

// What an error means for the caller; several engine codes map to one kind.
enum class FbErrorKind {
    General,
    LostConnection,  // network failure, server shut down, attachment killed
    ForeignKey,      // violation of a FOREIGN KEY constraint
    Unique,          // violation of a PRIMARY or UNIQUE KEY constraint
    Check,           // violation of a CHECK constraint
    LockConflict,    // update conflict or lock conflict (nowait)
    Usage,           // wrong use of the layer (wrong parameter, no connection, ...)
};

// The one exception the Firebird layer raises: the engine's message together
// with its SQLCODE and the first GDSCODE of the status vector.
class FbError : public kw::Exception
{
public:
    explicit FbError(QString message, int sqlCode = 0, long gdsCode = 0,
                     QVector<long> codes = {});
    // Builds the error from an engine status (message formatted by the client library).
    static FbError fromStatus(Firebird::IStatus *status);
    // An error of the layer itself (no engine code).
    static FbError usage(const QString &message);

    int sqlCode() const { return sqlCode_; }
    long gdsCode() const { return gdsCode_; }
    // Every engine code of the status vector, in order.
    const QVector<long> &codes() const { return codes_; }
    bool hasCode(long code) const { return codes_.contains(code); }
    FbErrorKind kind() const;

    bool isLostConnection() const { return kind() == FbErrorKind::LostConnection; }
    bool isForeignKeyViolation() const { return kind() == FbErrorKind::ForeignKey; }
    bool isUniqueViolation() const { return kind() == FbErrorKind::Unique; }
    bool isCheckViolation() const { return kind() == FbErrorKind::Check; }

private:
    int sqlCode_ = 0;
    long gdsCode_ = 0;
    QVector<long> codes_;
    bool usage_ = false;
};

}  // namespace kw::fb
