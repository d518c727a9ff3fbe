#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace tarnwick {

// An error as every layer reports it: a domain, a code (0 never means an error) and a
// text the user may read. Mail-library errors keep their own domain and codes.
struct Error {
    QString domain;
    int code = 0;
    QString description;
    // A certificate error's served leaf certificate (DER), so that the user can be shown
    // what was refused; empty for every other error.
    QByteArray certificate = {};

    bool operator==(const Error &) const = default;
};

// A value or the error that prevented it.
template<class T>
class Result {
public:
    Result(T value)
        : m_state(std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return std::get<T>(m_state); }
    T &value() & { return std::get<T>(m_state); }
    // By value, so that `for (auto &x : f().value())` does not dangle.
    T value() && { return std::get<T>(std::move(m_state)); }
    const Error &error() const { return std::get<Error>(m_state); }

private:
    std::variant<T, Error> m_state;
};

// The result of an operation that yields nothing but success or an error.
using Status = std::optional<Error>;

// Whether a reported error is one: some paths hand on an error of code 0, which means none.
inline bool isFailure(const Error &error)
{
    return error.code != 0;
}
inline bool isFailure(const Status &status)
{
    return status && status->code != 0;
}

} // namespace tarnwick
