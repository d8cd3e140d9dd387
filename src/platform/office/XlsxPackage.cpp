#include "platform/office/XlsxPackage.h"

#include "platform/office/ExcelWorkbook.h"
#include "platform/os/PrivateFiles.h"

#include <QFile>

#include <zip.h>

namespace kw::office {

struct XlsxPackage::Archive
{
    zip_t *handle = nullptr;
    ~Archive()
    {
        if (handle)
            zip_discard(handle);
    }
};

XlsxPackage::XlsxPackage(const QString &fileName) : fileName_(fileName), zip_(std::make_unique<Archive>())
{
    int err = 0;
    zip_->handle = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &err);
    if (!zip_->handle) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        const QString reason = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw EExcelError(detail::cannotReadMessage(fileName, reason));
    }
}

XlsxPackage::~XlsxPackage() = default;

bool XlsxPackage::contains(const QString &part) const
{
    if (removed_.count(part))
        return false;
    return replaced_.count(part) || zip_name_locate(zip_->handle, part.toUtf8().constData(), 0) >= 0;
}

QByteArray XlsxPackage::read(const QString &part) const
{
    if (const auto it = replaced_.find(part); it != replaced_.end())
        return it->second;
    const zip_int64_t index = removed_.count(part) ? -1 : zip_name_locate(zip_->handle, part.toUtf8().constData(), 0);
    if (index < 0)
        throw EExcelError(detail::cannotReadMessage(fileName_, QStringLiteral("нет части %1").arg(part)));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_->handle, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw EExcelError(detail::cannotReadMessage(fileName_, QStringLiteral("не читается часть %1").arg(part)));
    if (qint64(st.size) > ExcelLimits().MaxPartSize)
        throw EExcelError(detail::tooBigMessage(fileName_));
    zip_file_t *f = zip_fopen_index(zip_->handle, zip_uint64_t(index), 0);
    if (!f)
        throw EExcelError(detail::cannotReadMessage(fileName_, QStringLiteral("не читается часть %1").arg(part)));
    QByteArray data(qsizetype(st.size), Qt::Uninitialized);
    const zip_int64_t n = zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    if (n < 0 || zip_uint64_t(n) != st.size)
        throw EExcelError(detail::cannotReadMessage(fileName_, QStringLiteral("повреждена часть %1").arg(part)));
    return data;
}

void XlsxPackage::replace(const QString &part, const QByteArray &data)
{
    removed_.erase(part);
    replaced_[part] = data;
}

void XlsxPackage::remove(const QString &part)
{
    replaced_.erase(part);
    removed_.insert(part);
}

void XlsxPackage::save(const QString &target) const
{
    const auto fail = [&](const QString &why) {
        QFile::remove(target);
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(target, why));
    };
    QString refused;
    if (!kw::os::mayReplace(target, &refused))
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(target, refused));
    QFile::remove(target);
    if (!QFile::copy(fileName_, target))
        fail(QStringLiteral("нет доступа к папке или к файлу"));
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(target).constData(), 0, &err);
    if (!z)
        fail(QStringLiteral("не открывается записанный архив"));
    std::set<QString> added;
    for (const auto &[part, data] : replaced_) {
        const QByteArray name = part.toUtf8();
        zip_source_t *src = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_name_locate(z, name.constData(), 0);
        const bool ok = src && (index >= 0 ? zip_file_replace(z, zip_uint64_t(index), src, 0) == 0
                                           : zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8) >= 0);
        if (!ok) {
            if (src)
                zip_source_free(src);
            zip_discard(z);
            fail(QStringLiteral("не записывается часть %1").arg(part));
        }
    }
    for (const QString &part : removed_) {
        const zip_int64_t index = zip_name_locate(z, part.toUtf8().constData(), 0);
        if (index >= 0)
            zip_delete(z, zip_uint64_t(index));
    }
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_error_strerror(zip_get_error(z)));
        zip_discard(z);
        fail(why);
    }
}

}  // namespace kw::office
