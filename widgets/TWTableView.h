#pragma once

#include <QTableView>

namespace tarnwick {

// The windows' table view: a class of its own so that their looks can single it out. Main
// thread.
class TWTableView final : public QTableView {
    Q_OBJECT
public:
    explicit TWTableView(QWidget *parent = nullptr);
};

} // namespace tarnwick
