// The format chooser's widgets: the read-only text box edt1, the arrow
// button imgbtn1, and the drop-down list lst1 that shows TFormatChooser's
// rows over the window.
#pragma once

#include "formatchooser.h"

#include <QLineEdit>
#include <QListView>
#include <QToolButton>
#include <QWidget>

class TFormatRowsModel;

// lst1: draws the chooser's rows and forwards the mouse to it.
class TFormatListView : public QListView {
    Q_OBJECT
public:
    TFormatListView(TFormatChooser& chooser, QWidget* parent);
    // Re-reads the chooser's rows and selection.
    void Refresh();

signals:
    void Changed();
    // Escape: the list closes without a choice.
    void Dismissed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TFormatChooser& chooser_;
    TFormatRowsModel* model_;
};

class TFormatChooserWidget : public QWidget {
    Q_OBJECT
public:
    // `popupParent` is the window over which the list opens.
    TFormatChooserWidget(TFormatChooser& chooser, QWidget* popupParent, QWidget* parent = nullptr);
    ~TFormatChooserWidget() override;

    void BuildFormatList();
    TFormatListView* List() const { return list_; }
    QLineEdit* Edit() const { return edit_; }
    QToolButton* Arrow() const { return arrow_; }

    // Opens or closes the list as a click on the box or the arrow does.
    void ToggleList(bool fromArrow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Sync();
    void PlaceList();

    TFormatChooser& chooser_;
    QWidget* popupParent_;
    QLineEdit* edit_;
    QToolButton* arrow_;
    TFormatListView* list_;
};
