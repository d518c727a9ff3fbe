#pragma once

#include "platform/Error.h"

#include <QString>

namespace tarnwick {

// The application shell's one path for errors the user must learn of: each report is logged
// and, when `alwaysShow` is set (or the error's code is 14), shown as a sheet. Called on the
// main thread.
class ErrorSheetPresenter {
public:
    virtual ~ErrorSheetPresenter() = default;

    virtual void presentErrorSendingSheet(const QString &title, const QString &description,
                                          const Status &error, bool alwaysShow) = 0;
};

} // namespace tarnwick
