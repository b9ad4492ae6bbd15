// Icons of the resource library, which a build may not have linked yet.
#pragma once

#include <QFile>
#include <QIcon>
#include <QString>

// The icon at a resource path; an empty icon when the path is not there.
inline QIcon ResourceIcon(const QString& path) { return QFile::exists(path) ? QIcon(path) : QIcon(); }
