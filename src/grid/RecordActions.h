#pragma once

#include "GridDataOptions.h"
#include "GridParts.h"

#include <QObject>

namespace grid {

class DatasetLink;

// What the record navigator's buttons and the grid's keys do with records: move through the
// shown rows, insert, delete (asking first when the options say so), post or cancel a new row,
// refresh, bookmark, go to the filter row; and which of those are possible now.
class RecordActions : public QObject {
    Q_OBJECT
public:
    RecordActions(const GridParts &parts, DatasetLink &link, QObject *parent);

    void setOptions(const GridDataOptions &options) { m_options = options; }
    const GridDataOptions &options() const { return m_options; }

    // Enables the navigator's buttons for the position and state now, and shows the position.
    void updateNavigator();
    void navigate(int button); // a RecordNavigator::Button
    void moveToViewRow(int row);
    void insertRow();
    void cancelInsert();
    void deleteSelected();

    bool canInsert() const;
    bool canDelete() const;

private:
    bool canModify() const;
    bool canEditCell() const;

    GridParts m_parts;
    DatasetLink &m_link;
    GridDataOptions m_options;
};

} // namespace grid
