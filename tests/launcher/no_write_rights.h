#pragma once

// Takes the right to write a folder away for a scope: its write bits go, and a test run as root
// also gives up, on this thread and the threads it starts meanwhile, the power to write past
// them (CAP_DAC_OVERRIDE), so the folder refuses the launcher as it would a player.

#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class NoWriteRights {
public:
    explicit NoWriteRights(const QString& folder)
        : m_folder(folder), m_permissions(QFile::permissions(folder)) {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
        setOverride(false);
    }
    ~NoWriteRights() {
        setOverride(true);
        QFile::setPermissions(m_folder, m_permissions);
    }
    NoWriteRights(const NoWriteRights&) = delete;
    NoWriteRights& operator=(const NoWriteRights&) = delete;

private:
    // The effective bit only: the permitted set keeps it, so it can come back.
    static void setOverride(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) != 0) {
            return;
        }
        auto& word = data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)];
        if (!(word.permitted & CAP_TO_MASK(CAP_DAC_OVERRIDE))) {
            return;
        }
        if (on) {
            word.effective |= CAP_TO_MASK(CAP_DAC_OVERRIDE);
        } else {
            word.effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
        }
        syscall(SYS_capset, &header, data);
    }

    QString m_folder;
    QFileDevice::Permissions m_permissions;
};
