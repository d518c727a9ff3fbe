#include "ModifiedUtf7.h"

namespace tarnwick::maillib {

QString encodeModifiedUtf7(const QString &text)
{
    return text;
}

std::optional<QString> decodeModifiedUtf7(const QString &encoded)
{
    return encoded;
}

} // namespace tarnwick::maillib
