// lvFIles: shows a TJobList. While the list is empty it has no columns and
// shows the background picture; with rows it is a report with check boxes
// and five columns. Files and folders dropped on it are offered to the
// window through FilesDropped.
#pragma once

#include "joblist.h"

#include <QStringList>
#include <QTreeWidget>

class TJobListWidget : public QTreeWidget {
    Q_OBJECT
public:
    TJobListWidget(TJobList& jobs, QWidget* parent = nullptr);

    // Rebuilds the rows from the job list and selects its selected row.
    void Refresh();

signals:
    void FilesDropped(const QStringList& paths);
    // The user checked or unchecked a row.
    void CheckChanged();
    // The rows were shown again after a change of the list.
    void Refreshed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ShowColumns(bool show);

    TJobList& jobs_;
    bool refreshing_ = false;
};

// Colours of the rows (0x00BBGGRR values of the original palette).
QColor RowColour(uint32_t bgr);
