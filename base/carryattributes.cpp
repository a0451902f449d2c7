#include "carryattributes.h"

#include <QByteArrayList>

#include <cerrno>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// An extended attribute's names (a list of names each ended by a zero byte) or value, by the
// file's name or descriptor. False when it cannot be read; a file system without extended
// attributes has none.
template<class Call> bool ReadAttribute(Call call, QByteArray &bytes)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) {
            bytes.clear();
            return errno == ENOTSUP;
        }
        bytes.resize(size);
        const ssize_t got = call(bytes.data(), size_t(size));
        if (got >= 0) {
            bytes.truncate(got);
            return true;
        }
        if (errno != ERANGE) // grown in between: asked again
            return false;
    }
    return false;
}

QByteArrayList AttributeNames(const QByteArray &list)
{
    QByteArrayList names = list.split('\0');
    names.removeAll(QByteArray());
    return names;
}

// Gives the new file what the old one is: its owner and group, its extended attributes (the
// access control list is one, system.posix_acl_access) and no others, and its mode bits, set
// last, as a change of owner or a write clears the set-user-ID and set-group-ID bits. Throws
// CannotCarry when any of it cannot be given: the saver may not give a file away, or a group
// they are not in, and then the file is written in place instead.
void CarryAttributes(int descriptor, const QByteArray &target, const struct stat &old)
{
    struct stat now
    {
    };
    if (::fstat(descriptor, &now) != 0)
        throw CannotCarry();
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid)
        && ::fchown(descriptor, old.st_uid, old.st_gid) != 0) {
        throw CannotCarry();
    }
    const char *path = target.constData();
    QByteArray oldList, newList;
    if (!ReadAttribute([&](char *to, size_t size) { return ::listxattr(path, to, size); }, oldList)
        || !ReadAttribute([&](char *to, size_t size) { return ::flistxattr(descriptor, to, size); },
                          newList)) {
        throw CannotCarry();
    }
    const QByteArrayList oldNames = AttributeNames(oldList);
    // Given by the folder (a default access list), not by the old file.
    for (const QByteArray &name : AttributeNames(newList)) {
        if (!oldNames.contains(name) && ::fremovexattr(descriptor, name.constData()) != 0
            && errno != ENODATA) {
            throw CannotCarry();
        }
    }
    for (const QByteArray &name : oldNames) {
        QByteArray value, current;
        if (!ReadAttribute(
                [&](char *to, size_t size) { return ::getxattr(path, name.constData(), to, size); },
                value)) {
            throw CannotCarry();
        }
        // A label the system gave the new file already (security.selinux) need not be set,
        // which the saver may not be allowed to do.
        const bool same = ReadAttribute(
                              [&](char *to, size_t size) {
                                  return ::fgetxattr(descriptor, name.constData(), to, size);
                              },
                              current)
            && current == value;
        if (!same
            && ::fsetxattr(descriptor, name.constData(), value.constData(), size_t(value.size()), 0)
                != 0) {
            throw CannotCarry();
        }
    }
    // Without the right to (not in the file's group), the kernel drops set-group-ID silently.
    if (::fchmod(descriptor, old.st_mode & 07777) != 0 || ::fstat(descriptor, &now) != 0
        || (now.st_mode & 07777) != (old.st_mode & 07777) || now.st_uid != old.st_uid
        || now.st_gid != old.st_gid) {
        throw CannotCarry();
    }
}

} // namespace

void CarryIfThere(int descriptor, const QByteArray &target, const struct stat &old)
{
    struct stat now
    {
    };
    if (::stat(target.constData(), &now) != 0) {
        if (errno == ENOENT)
            return;
        throw CannotCarry();
    }
    CarryAttributes(descriptor, target,
                    now.st_ino == old.st_ino && now.st_dev == old.st_dev ? old : now);
}
