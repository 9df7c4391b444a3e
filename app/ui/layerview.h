// A layered image view: a bitmap (a video frame) shown scaled to fit the
// view, with bitmap layers on top of it. Each layer has a floating-point
// location in the bitmap's own pixels, a master alpha, a visibility and a
// place in the drawing order; the layers scale with the view. A click on a
// layer reports it through the layer's OnMouseDown; the selected layer gets
// a selection frame that the user drags to move the layer (moving only, no
// resizing). Behind the bitmap the view shows a checkerboard of 13 x 13
// pixel squares. Main thread only.
#pragma once

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QImage>

#include <functional>
#include <memory>
#include <vector>

class TLayerView;

class TBitmapLayer : public QGraphicsItem {
public:
    // Where the layer lies, in bitmap pixels; the layer's bitmap is stretched
    // into it.
    QRectF Location() const { return location_; }
    void SetLocation(const QRectF& location);
    // Keeps the size, moves the top-left corner.
    void MoveTo(const QPointF& topLeft) { SetLocation(QRectF(topLeft, location_.size())); }

    const QImage& Bitmap() const { return bitmap_; }
    void SetBitmap(const QImage& bitmap);

    // 0 (invisible) to 255 (opaque).
    int MasterAlpha() const { return masterAlpha_; }
    void SetMasterAlpha(int alpha);

    bool Visible() const { return isVisible(); }
    void SetVisible(bool visible) { setVisible(visible); }

    // Place in the drawing order: 0 is drawn first, at the back.
    int Index() const;
    void SetIndex(int index);

    // False keeps the layer at its pixel size whatever the view's scale.
    bool Scaled() const { return scaled_; }
    void SetScaled(bool scaled);

    // A left press on the layer in the view.
    std::function<void(TBitmapLayer*)> OnMouseDown;

    // QGraphicsItem
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    friend class TLayerView;
    explicit TBitmapLayer(TLayerView& view) : view_(view) {}

    TLayerView& view_;
    QRectF location_;
    QImage bitmap_;
    int masterAlpha_ = 255;
    bool scaled_ = true;
};

class TLayerView : public QGraphicsView {
    Q_OBJECT
public:
    explicit TLayerView(QWidget* parent = nullptr);
    ~TLayerView() override;

    // The picture behind the layers, fitted into the view keeping its
    // proportions. A new size refits the view.
    void SetBitmap(const QImage& bitmap);
    const QImage& Bitmap() const { return bitmap_; }
    QSize BitmapSize() const { return bitmap_.size(); }

    // ---- layers, in drawing order (owned by the view) ----
    TBitmapLayer* AddLayer();
    void DeleteLayer(TBitmapLayer* layer);
    void ClearLayers();
    int LayerCount() const { return static_cast<int>(layers_.size()); }
    TBitmapLayer* Layer(int index) const { return layers_.at(static_cast<size_t>(index)).get(); }
    int IndexOf(const TBitmapLayer* layer) const;
    void SetIndex(TBitmapLayer* layer, int index);

    // The layer with the selection frame, or null.
    TBitmapLayer* Selected() const { return selected_; }
    void SetSelected(TBitmapLayer* layer);
    // Whether the user is dragging the selected layer now.
    bool Dragging() const { return dragging_; }

    // The topmost visible layer at a point of the bitmap, or null.
    TBitmapLayer* LayerAt(const QPointF& bitmapPoint) const;
    // The bitmap point at the centre of the view.
    QPointF CentreInBitmap() const;
    // A point of the view's viewport in bitmap pixels.
    QPointF ToBitmap(const QPoint& viewPoint) const { return mapToScene(viewPoint); }

    // The size of the checkerboard's squares, in screen pixels.
    static constexpr int kCheckerSize = 13;

signals:
    // The selected layer was dragged to a new place.
    void SelectionMoved(TBitmapLayer* layer);
    // The mouse moved over the view (dragging or not).
    void MouseMoved();

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class TFrameItem;
    class TSelectionFrame;
    friend class TBitmapLayer;

    void Fit();
    void Restack();
    void LayerChanged(TBitmapLayer* layer);

    QGraphicsScene scene_;
    QImage bitmap_;
    TFrameItem* frameItem_ = nullptr;          // owned by scene_
    TSelectionFrame* selectionItem_ = nullptr; // owned by scene_
    std::vector<std::unique_ptr<TBitmapLayer>> layers_;
    TBitmapLayer* selected_ = nullptr;
    bool dragging_ = false;
    QPointF dragOffset_; // pointer minus the layer's top-left, in bitmap pixels
    QBrush checker_;
};
