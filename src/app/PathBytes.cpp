// SPDX-License-Identifier: MIT
#include "PathBytes.h"

#include <QByteArray>
#include <QFile>

namespace fc {

// Converts file names between QString and the platform's byte encoding, with one function for each
// direction.
std::string pathBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString textFromCore(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

} // namespace fc
