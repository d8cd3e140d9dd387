/*
 * Keeps two independent rules, one for administrators and one for backups, each asked anew at
 * every check, with no result cached.
 */
#include "core/kwAdminRight.h"

#include "platform/rtl/Exception.h"

namespace {
std::function<bool()> &adminRule()
{
    static std::function<bool()> rule;
    return rule;
}
}  // namespace

void SetAdminRightCheck(std::function<bool()> Check)
{
    adminRule() = std::move(Check);
}

bool HasAdminRight()
{
    const auto &rule = adminRule();
    // Calling an empty std::function throws std::bad_function_call, so the test comes first and a
    // missing rule counts as a refusal.
    return rule && rule();
}

void CheckAdminRight()
{
    if (!HasAdminRight())
        throw kw::Exception(QStringLiteral("Окно доступно только администратору"));
}

namespace {
std::function<bool()> &backupRule()
{
    static std::function<bool()> rule;
    return rule;
}
}  // namespace

void SetBackupRightCheck(std::function<bool()> Check)
{
    backupRule() = std::move(Check);
}

bool HasBackupRight()
{
    const auto &rule = backupRule();
    return rule && rule();
}

QString BackupRightRefusal()
{
    return QStringLiteral("Резервное копирование и восстановление базы доступны только администратору или оператору "
                          "архива");
}

