#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tarnwick::test {

// One HTTP/1.1 request as the loopback test servers read it.
struct HttpRequest {
    QByteArray method;
    // The request target as sent: a path with its query.
    QByteArray target;
    // Field names in lower case, in the order sent.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key == name.toLower())
                return value;
        return {};
    }

    // The request at the start of `buffer`, once its head and Content-Length body have all
    // arrived; nothing while more must be read.
    static std::optional<HttpRequest> parse(const QByteArray &buffer)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        HttpRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return std::nullopt;
        request.method = first.value(0);
        request.target = first.value(1);
        request.body = buffer.mid(end + 4, length);
        return request;
    }
};

} // namespace tarnwick::test
