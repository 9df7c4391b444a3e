/*
 * Shows the job list as a tree widget and keeps it in step with the TJobList it wraps. Refresh
 * copies every row's texts, check state and selection from the model into the items. The user's
 * check and selection changes flow back into the model through item signals, which the refreshing_
 * flag mutes while Refresh itself sets items. Dropped local files leave as FilesDropped, and an
 * empty list paints a picture instead of rows.
 */
#include "joblistwidget.h"

#include "skin.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

// Unpacks an integer with red in the low byte, green in bits 8 to 15 and blue in bits 16 to 23;
// for example, 0x0000FF gives red 255, green 0, blue 0.
QColor RowColour(uint32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

namespace {

// Alternating light rows, and the selected row filled and framed.
class TJobRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The row fill and the selection's top and bottom lines are drawn here, then the base delegate
    // draws the text and check box with the selection flag and background brush removed, so it
    // does not paint over that fill.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        // Item focus or the widget's own focus both count, so the selection shows one pair of
        // colours while the list is active and another while it is not.
        const bool focused =
            option.state & QStyle::State_HasFocus || (option.widget && option.widget->hasFocus());
        // Odd rows take the alternating colour and even rows stay white.
        QColor fill = index.row() % 2 ? RowColour(16180962) : QColor(Qt::white);
        if (selected)
            fill = RowColour(focused ? 15518905 : 16313573);
        p->fillRect(option.rect, fill);
        if (selected) {
            p->setPen(RowColour(focused ? 14327930 : 14857624));
            p->drawLine(option.rect.topLeft(), option.rect.topRight());
            p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }
        QStyleOptionViewItem plain = option;
        plain.state &= ~QStyle::State_Selected;
        plain.backgroundBrush = Qt::NoBrush;
        plain.textElideMode = Qt::ElideRight;
        QStyledItemDelegate::paint(p, plain, index);
    }
};

} // namespace

TJobListWidget::TJobListWidget(TJobList& jobs, QWidget* parent) : QTreeWidget(parent), jobs_(jobs) {
    setObjectName("lvFIles");
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new TJobRowDelegate(this));
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // Refresh's own setCheckState calls fire itemChanged; without this guard each refresh
        // would write every row back and emit CheckChanged once per row. Only column 0 carries a
        // check box.
        if (refreshing_ || column != 0)
            return;
        const int row = indexOfTopLevelItem(item);
        // An item outside the model's range is ignored.
        if (row >= 0 && row < jobs_.Count()) {
            jobs_.Row(row).Checked = item->checkState(0) == Qt::Checked;
            emit CheckChanged();
        }
    });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (refreshing_)
            return;
        const QList<QTreeWidgetItem*> items = selectedItems();
        // With no selected item the model gets -1.
        jobs_.Select(items.isEmpty() ? -1 : indexOfTopLevelItem(items.first()));
    });
    // The list starts as one headerless column until a refresh finds that the rows have columns.
    ShowColumns(false);
}

void TJobListWidget::ShowColumns(bool show) {
    if (show) {
        setColumnCount(5);
        QStringList captions;
        for (const TJobColumn& c : kJobColumns)
            captions << c.Caption;
        setHeaderLabels(captions);
        // The designed widths, widened where a caption would be cut.
        const QFontMetrics metrics = header()->fontMetrics();
        // A designed width of 60 with a caption 70 pixels wide gives 86 (70 + 16).
        for (int i = 0; i < 5; ++i)
            setColumnWidth(
                i, std::max(kJobColumns[i].Width, metrics.horizontalAdvance(captions[i]) + 16));
        setHeaderHidden(false);
    } else {
        setColumnCount(1);
        setHeaderHidden(true);
    }
}

void TJobListWidget::Refresh() {
    refreshing_ = true;
    // Rows are rebuilt only when their number changed, so that a refresh
    // from a row's own change signal never deletes that row under it.
    if (topLevelItemCount() != jobs_.Count()) {
        // The column layout follows HasColumns only on this rebuild, that is, when the row count
        // changes.
        clear();
        ShowColumns(jobs_.HasColumns());
        for (int i = 0; i < jobs_.Count(); ++i) {
            auto* item = new QTreeWidgetItem(this);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        }
    }
    for (int i = 0; i < jobs_.Count(); ++i) {
        const TJobRow& row = jobs_.Row(i);
        QTreeWidgetItem* item = topLevelItem(i);
        const QString path = QString::fromStdString(row.Caption);
        // The text after the last slash; a path with no slash shows whole, since -1 + 1 starts at
        // 0.
        item->setText(0, path.mid(path.lastIndexOf('/') + 1));
        item->setText(1, QString::fromStdString(row.Length));
        item->setText(2, QString::fromStdString(row.TrimmedLength));
        item->setText(3, QString::fromStdString(row.Destination));
        item->setText(4, QString::fromStdString(row.Progress));
        item->setToolTip(0, path);
        item->setToolTip(4, QString::fromStdString(row.ProgressDetail));
        // The destination's tooltip names the output and its mouse actions only for a finished row
        // whose output file is known.
        item->setToolTip(3, row.Done && !row.OutputFile.empty()
                                ? QString::fromStdString(row.OutputFile) +
                                      "\nDouble-click to play it; right-click to show it"
                                : QString());
        item->setCheckState(0, row.Checked ? Qt::Checked : Qt::Unchecked);
    }
    // The widget's selection mirrors the model's, so a selection made by the model also shows
    // here.
    if (jobs_.Selected() >= 0) {
        QTreeWidgetItem* item = topLevelItem(jobs_.Selected());
        setCurrentItem(item);
        item->setSelected(true);
    } else {
        clearSelection();
    }
    // The flag is cleared before Refreshed is emitted, so changes that its handlers make flow back
    // to the model as usual.
    refreshing_ = false;
    viewport()->update();
    emit Refreshed();
}

void TJobListWidget::paintEvent(QPaintEvent* event) {
    // An empty list draws the picture over the viewport instead of the tree's own painting.
    if (jobs_.Empty()) {
        QPainter p(viewport());
        p.drawPixmap(0, 0, EmptyListPicture(viewport()->size()));
        return;
    }
    QTreeWidget::paintEvent(event);
}

void TJobListWidget::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag carrying URLs is accepted here; dropEvent then keeps only local files, and a drop
    // with none is neither accepted nor signalled.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TJobListWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TJobListWidget::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        emit FilesDropped(paths);
    }
}
