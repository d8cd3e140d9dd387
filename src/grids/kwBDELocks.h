#pragma once

// Markers a table owns while BDELockTable tries to lock it (TLockingTagClass) and one per
// write lock it obtained (TLockedTagClass); BDEUnlockTable frees the latter. They live among
// the table's components.

#include <QObject>

class TLockingTagClass : public QObject
{
    Q_OBJECT
public:
    explicit TLockingTagClass(QObject *owner) : QObject(owner) {}
};

class TLockedTagClass : public QObject
{
    Q_OBJECT
public:
    explicit TLockedTagClass(QObject *owner) : QObject(owner) {}
};
