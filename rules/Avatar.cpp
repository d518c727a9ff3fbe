#include "rules/Avatar.h"

#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QStringList>

#include <vector>

namespace tarnwick {

namespace {

// Blanks are the space separators and the tab; line ends stay, as the service expects the
// address as the user typed it apart from padding.
bool isBlank(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

QString trimmedBlanks(const QString &text)
{
    const QList<uint> points = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = points.size();
    while (begin < end && isBlank(points[begin]))
        ++begin;
    while (end > begin && isBlank(points[end - 1]))
        --end;
    const QList<uint> kept = points.mid(begin, end - begin);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size());
}

// One character, whatever its script: a whole code point, upper-cased by the one-to-one
// mapping so that it stays one character.
QString initial(char32_t c)
{
    const char32_t upper = QChar::toUpper(c);
    return QString::fromUcs4(&upper, 1);
}

} // namespace

QUrl Avatar::serviceBase(const platform::UserDefaults *defaults)
{
    const platform::UserDefaults &settings =
        defaults ? *defaults : platform::UserDefaults::shared();
    const QString configured = settings.stringValue(serviceBaseKey).trimmed();
    return configured.isEmpty() ? QUrl() : QUrl(configured);
}

QUrl Avatar::getGravatarURL(const QString &email, const QUrl &base)
{
    if (!base.isValid() ||
        base.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        base.host().isEmpty())
        return {};
    const QByteArray digest =
        QCryptographicHash::hash(trimmedBlanks(email).toLower().toUtf8(), QCryptographicHash::Md5)
            .toHex();
    QUrl url = base;
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/avatar/") + QString::fromLatin1(digest));
    url.setQuery(QStringLiteral("s=512&d=404"));
    url.setFragment({});
    return url;
}

QUrl Avatar::getGravatarURL(const QString &email, const platform::UserDefaults *defaults)
{
    return getGravatarURL(email, serviceBase(defaults));
}

QString Avatar::generateInitialsString(const QString &name, const QString &email)
{
    QString source = name.isEmpty() ? email : name;
    source.replace(QLatin1Char('-'), QLatin1Char(' '));
    // Composed first, so that a letter written with a combining accent stays one letter.
    source = source.normalized(QString::NormalizationForm_C);

    std::vector<std::vector<char32_t>> words(1);
    bool anySpace = false;
    for (const uint point : source.toUcs4()) {
        const char32_t c = point;
        if (c == U' ') {
            anySpace = true;
            words.emplace_back();
        } else if (QChar::isLetter(c)) {
            words.back().push_back(c);
        }
    }
    if (!anySpace)
        return words[0].empty() ? QString() : initial(words[0][0]) + QLatin1Char(' ');
    const std::vector<char32_t> &first = words[0];
    const std::vector<char32_t> &second = words[1];
    if (!first.empty() && !second.empty())
        return initial(first[0]) + initial(second[0]);
    if (!first.empty())
        return initial(first[0]) + QLatin1Char(' ');
    return {};
}

} // namespace tarnwick
