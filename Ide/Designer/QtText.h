// Text between the framework's strings (UTF-8) and Qt's.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace qx {

inline QString ToQt(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string FromQt(const QString& s) { return s.toStdString(); }

}  // namespace qx
