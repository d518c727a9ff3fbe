#pragma once

#include <QVariant>

namespace tarnwick {

// A read mark to the text colour of its row: gray when set, black otherwise. Display only.
class TransformIsReadToColor final {
public:
    TransformIsReadToColor() = delete;

    // A number whose whole part is not 0 gives gray (white level 0.5); 0, anything that is
    // not a number, and null give black.
    static QVariant transformedValue(const QVariant &value);
};

} // namespace tarnwick
