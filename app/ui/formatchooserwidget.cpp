/*
 * Draws and drives a TFormatChooser, which holds all the state: the rows, the selected row,
 * whether the list is open, and the box's text. TFormatRowsModel shows the chooser's rows to a
 * QListView, and the delegate paints each row as a header or an entry. TFormatListView turns keys
 * and mouse presses into chooser calls, then calls Refresh to reset the model and copy the
 * chooser's selected row back into the view. TFormatChooserWidget puts the read-only box and the
 * arrow beside a list that lives on the popup parent, and after each change Sync copies the text
 * and shows, places or hides the list. An application-wide event filter closes the list when the
 * application is deactivated or another widget is pressed.
 */
#include "formatchooserwidget.h"

#include "named.h"
#include "skin.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// The background of the list and the box. The style sheets below repeat the same rgb(246,247,248),
// so a change must be made in both places.
const QColor kListBack(246, 247, 248);
const QColor kFocusFill(185, 204, 236);
const QColor kFocusFrame(122, 160, 218);
const QColor kEntryText(0, 0, 128);

} // namespace

// The chooser's rows as a list model.
class TFormatRowsModel : public QAbstractListModel {
public:
    // Holds only a reference and keeps no copy of the rows: each call reads the chooser's current
    // rows, so the chooser must outlive the model.
    explicit TFormatRowsModel(TFormatChooser& chooser) : chooser_(chooser) {}
    int rowCount(const QModelIndex& parent) const override {
        // A flat list: only the invisible root has children, and it has one per chooser row.
        return parent.isValid() ? 0 : static_cast<int>(chooser_.Rows().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // An index past the current row count gives an empty value, not a read outside Rows().
        if (role == Qt::DisplayRole && index.row() < rowCount({}))
            return QString::fromStdString(chooser_.Rows()[index.row()].Text);
        return {};
    }
    // The chooser changes its rows on its own, so the model can only announce a full reset. The
    // view's selection is lost by this, and Refresh puts it back.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    // No bounds check here: callers pass the rows of valid indexes.
    const TChooserRow& Row(int row) const { return chooser_.Rows()[row]; }

private:
    TFormatChooser& chooser_;
};

namespace {

// Draws a header (bold, expand glyph, category icon) or an entry (navy).
class TFormatRowDelegate : public QStyledItemDelegate {
public:
    TFormatRowDelegate(TFormatRowsModel& model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}

    // Each row has the chooser's fixed height, which setUniformItemSizes and the keyboard paging
    // in keyPressEvent also rely on. The width is only a hint, because the list has no horizontal
    // scroll bar.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {100, TFormatChooser::kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const TChooserRow& row = model_.Row(index.row());
        QRect r = option.rect;
        // A selected row gets a fill inset by 2 pixels and a frame inset by 1 pixel; any other row
        // is filled with the list's plain background.
        if (option.state & QStyle::State_Selected) {
            p->fillRect(r.adjusted(2, 2, -2, -2), kFocusFill);
            p->setPen(kFocusFrame);
            p->drawRect(r.adjusted(1, 1, -2, -2));
        } else {
            p->fillRect(r, kListBack);
        }
        // After the 3-pixel padding, a header draws its glyph at x+1, its icon at x+20 and its
        // text at x+45. An entry's text starts at x+25, which indents it under its header.
        r.adjust(3, 0, -3, 0);
        QFont font = option.font;
        const QRect textRect(r.x(), r.y() + 2, r.width(), r.height() - 2);
        if (row.Info.IsCategory) {
            font.setBold(true);
            // The glyph shows the expanded look whenever the category is not collapsed.
            const QPixmap glyph = ExpandGlyph(!row.Info.Collapsed);
            p->drawPixmap(r.x() + 1, r.y() + (r.height() - glyph.height()) / 2, glyph);
            const QPixmap icon = CategoryIcon(row.Info.Code);
            p->drawPixmap(r.x() + 20, r.y() + (r.height() - icon.height()) / 2, icon);
            p->setFont(font);
            p->setPen(Qt::black);
            p->drawText(textRect.adjusted(45, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                        QString::fromStdString(row.Text));
        } else {
            p->setFont(font);
            // Entries are navy, except a selected entry, which is drawn in black on the focus
            // fill.
            p->setPen((option.state & QStyle::State_Selected) ? QColor(Qt::black) : kEntryText);
            p->drawText(textRect.adjusted(25, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                        QString::fromStdString(row.Text));
        }
    }

private:
    TFormatRowsModel& model_;
};

} // namespace

// The model is created in the initialiser list and then parented to the view, so the view deletes
// it. The delegate is parented to the view as well.
TFormatListView::TFormatListView(TFormatChooser& chooser, QWidget* parent)
    : QListView(parent), chooser_(chooser), model_(new TFormatRowsModel(chooser)) {
    // The popup's eventFilter in TFormatChooserWidget looks for this name to tell its own list
    // from other widgets.
    setObjectName("lst1");
    model_->setParent(this);
    setModel(model_);
    setItemDelegate(new TFormatRowDelegate(*model_, this));
    // Mouse tracking makes mouseMoveEvent arrive without a pressed button; the hover highlight
    // depends on it.
    setMouseTracking(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::Box);
    setStyleSheet("QListView { background: rgb(246,247,248); }");
}

// Resetting the model clears the view's selection, so the chooser's SelectedRow is copied back
// afterwards; -1 means no selection. Each change made to the chooser has to be followed by
// Refresh.
void TFormatListView::Refresh() {
    model_->Reset();
    const int selected = chooser_.SelectedRow();
    if (selected >= 0) {
        const QModelIndex index = model_->index(selected);
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        setCurrentIndex(index);
    } else {
        selectionModel()->clearSelection();
    }
}

void TFormatListView::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(chooser_.Rows().size());
    const int row = chooser_.SelectedRow();
    // Rows per visible page, never less than 1. For example, a 95-pixel viewport with 20-pixel
    // rows gives 4.
    const int page = std::max(1, viewport()->height() / TFormatChooser::kRowHeight);
    int to = -1;
    switch (event->key()) {
    case Qt::Key_Escape:
        emit Dismissed();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // An entry is chosen; a header folds open or shut.
        if (row >= 0)
            chooser_.Press(
                row, chooser_.Rows()[row].Info.IsCategory ? 0 : TFormatChooser::kExpanderWidth);
        // Refresh and Changed run even when no row is selected, so the owner's Sync still runs.
        Refresh();
        emit Changed();
        return;
    case Qt::Key_Right:
    case Qt::Key_Left:
        // Left and Right act only on a header. On an entry, or with no selection, the key is
        // swallowed and does not reach QListView.
        if (row >= 0 && chooser_.Rows()[row].Info.IsCategory) {
            if (event->key() == Qt::Key_Right)
                chooser_.Expand(row);
            else
                chooser_.Collapse(row);
            Refresh();
            emit Changed();
        }
        return;
    case Qt::Key_Down:
        to = row + 1;
        break;
    case Qt::Key_Up:
        // Up with no selection starts from the last row. Down with no selection goes from -1 to
        // row 0.
        to = row < 0 ? count - 1 : row - 1;
        break;
    case Qt::Key_PageDown:
        to = row + page;
        break;
    case Qt::Key_PageUp:
        to = row - page;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = count - 1;
        break;
    default:
        QListView::keyPressEvent(event);
        return;
    }
    // With no rows there is nothing to move to, and std::clamp would get an upper bound of -1,
    // below its lower bound of 0.
    if (count == 0)
        return;
    // Out-of-range targets are clamped: from row 3, PageDown with a page of 5 over 6 rows gives 8,
    // which becomes 5. Moving the highlight does not emit Changed, so the box's text is not synced
    // here.
    chooser_.HotTrack(std::clamp(to, 0, count - 1));
    Refresh();
    scrollTo(currentIndex());
}

void TFormatListView::mousePressEvent(QMouseEvent* event) {
    // Press gets the row and the press's x in viewport coordinates. The keyboard path builds the
    // same pair from 0 or kExpanderWidth.
    const QModelIndex index = indexAt(event->position().toPoint());
    // A press below the last row is dropped and not passed on to QListView.
    if (!index.isValid())
        return;
    chooser_.Press(index.row(), static_cast<int>(event->position().x()));
    Refresh();
    emit Changed();
}

void TFormatListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    chooser_.DoubleClick(index.row());
    Refresh();
    emit Changed();
}

// Hover tracking: the row under the mouse becomes the chooser's selection and the view's, with no
// full Refresh and no Changed signal. Moving within the selected row does nothing.
void TFormatListView::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.row() == chooser_.SelectedRow())
        return;
    chooser_.HotTrack(index.row());
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    setCurrentIndex(index);
}

TFormatChooserWidget::TFormatChooserWidget(TFormatChooser& chooser, QWidget* popupParent,
                                           QWidget* parent)
    : QWidget(parent), chooser_(chooser), popupParent_(popupParent) {
    // eventFilter compares against the names edt1 and imgbtn1 to tell presses inside the chooser
    // from presses elsewhere.
    edit_ = NewNamed<QLineEdit>("edt1", this);
    edit_->setReadOnly(true);
    edit_->setCursor(Qt::ArrowCursor); // a read-only box shows no caret
    edit_->setStyleSheet("QLineEdit { background: rgb(246,247,248); }");
    // The filter on the box turns a click, or an opening key, into ToggleList(false) or
    // ToggleList(true).
    edit_->installEventFilter(this);
    arrow_ = NewNamed<QToolButton>("imgbtn1", this);
    arrow_->setArrowType(Qt::DownArrow);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(edit_, 1);
    layout->addWidget(arrow_);

    // The list is a child of the popup parent, not of this widget, so it can cover other controls
    // of the window without being clipped to the chooser's bounds. PlaceList maps its position
    // into that parent.
    list_ = new TFormatListView(chooser_, popupParent_);
    list_->hide();
    connect(arrow_, &QToolButton::clicked, this, [this] { ToggleList(true); });
    connect(list_, &TFormatListView::Changed, this, [this] { Sync(); });
    connect(list_, &TFormatListView::Dismissed, this, [this] {
        chooser_.Close();
        Sync();
    });
    // The filter is application-wide so that it sees presses on every widget and the application's
    // deactivation. The destructor removes it.
    qApp->installEventFilter(this);
}

TFormatChooserWidget::~TFormatChooserWidget() {
    qApp->removeEventFilter(this);
}

void TFormatChooserWidget::BuildFormatList() {
    chooser_.BuildFormatList();
    Sync();
}

void TFormatChooserWidget::ToggleList(bool fromArrow) {
    chooser_.Toggle(fromArrow);
    Sync();
    // When the list opens it takes the focus, so that the arrow keys, Enter and Escape reach
    // TFormatListView::keyPressEvent.
    if (chooser_.Visible()) {
        list_->setFocus();
        if (list_->currentIndex().isValid())
            list_->scrollTo(list_->currentIndex());
    }
}

// Sync is the single place where the chooser's state reaches the widgets: the text, the rows and
// selection, and whether the list is shown and where.
void TFormatChooserWidget::Sync() {
    edit_->setText(QString::fromStdString(chooser_.EditText()));
    list_->Refresh();
    if (chooser_.Visible()) {
        PlaceList();
        list_->show();
        list_->raise();
    } else {
        // The keyboard goes back to the box the list belongs to.
        const bool hadFocus = list_->hasFocus();
        // The focus is read before hiding, because hiding the focused list moves the focus
        // elsewhere.
        list_->hide();
        if (hadFocus)
            edit_->setFocus();
    }
}

// Example: the box at (40,500) in the popup parent, 30 pixels high, with a drop height of 200.
// Downwards, the list is at y=529, overlapping the box's bottom edge by one pixel; upwards, it is
// at y=300. Its width covers both the box and the arrow.
void TFormatChooserWidget::PlaceList() {
    const int height = chooser_.DropHeight();
    const QPoint topLeft = edit_->mapTo(popupParent_, QPoint(0, 0));
    const int width = edit_->width() + arrow_->width();
    if (chooser_.OpensUpwards())
        list_->setGeometry(topLeft.x(), topLeft.y() - height, width, height);
    else
        list_->setGeometry(topLeft.x(), topLeft.y() + edit_->height() - 1, width, height);
}

bool TFormatChooserWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::MouseButtonPress) {
        ToggleList(false);
        // Returning true takes the press away from the line edit, so the press only toggles the
        // list.
        return true;
    }
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        // The box opens the list from the keyboard as a drop-down list does.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Space, Enter, F4, and Down alone or with Alt open the list. Down with any other modifier
        // does not.
        const bool opens = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                           key->key() == Qt::Key_Enter || key->key() == Qt::Key_F4 ||
                           (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier) ||
                           (key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier);
        // While the list is open, these keys fall through to the box.
        if (opens && !chooser_.Visible()) {
            ToggleList(true);
            return true;
        }
    }
    if (event->type() == QEvent::ApplicationDeactivate && chooser_.Visible()) {
        chooser_.Close();
        Sync();
    } else if (event->type() == QEvent::MouseButtonPress && chooser_.Visible()) {
        // A press on any other control of the application closes the list.
        const QString name = watched->objectName();
        // A press on lst1, imgbtn1, edt1 or the list's viewport keeps the list open; the arrow's
        // own click toggles it instead. Names are compared without regard to case, and any widget
        // in the application with one of these names also counts as the chooser's own.
        const bool own = name.compare("lst1", Qt::CaseInsensitive) == 0 ||
                         name.compare("imgbtn1", Qt::CaseInsensitive) == 0 ||
                         name.compare("edt1", Qt::CaseInsensitive) == 0 ||
                         (watched->parent() == list_); // the list's viewport
        // The same press also reaches objects that are not widgets, such as the QWindow. Only
        // widget targets close the list.
        if (!own && watched->isWidgetType()) {
            chooser_.Close();
            Sync();
        }
    }
    // Nothing is consumed here, so the press still reaches the widget it was meant for.
    return QWidget::eventFilter(watched, event);
}
