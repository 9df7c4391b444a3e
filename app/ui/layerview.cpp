/*
 * Shows a bitmap with movable bitmap layers on a QGraphicsScene that the view owns, where scene
 * coordinates equal bitmap pixels. A frame item at Z -1 holds the bitmap, each layer item gets a Z
 * equal to its index in layers_, and a dashed selection frame sits above all of them. layers_ is
 * the drawing order, and Restack runs after every add, remove or move so the Z values follow the
 * vector. Layers report location changes through LayerChanged, which keeps the selection frame
 * over the selected layer. A press picks a layer and calls its OnMouseDown; a press on the
 * selected layer starts a drag, which mouseMoveEvent turns into MoveTo calls and SelectionMoved
 * signals.
 */
#include "layerview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace {

// Z values: the frame at the back, the layers by index, the selection frame
// on top of everything.
constexpr qreal kFrameZ = -1;
// Far above any layer index, so the frame stays on top however many layers Restack numbers from 0.
constexpr qreal kSelectionZ = 1e9;

// One tile is 2s x 2s: white, with grey top-right and bottom-left squares. The brush repeats it,
// so with s = 13 the colour alternates every 13 pixels.
QBrush CheckerBrush() {
    const int s = TLayerView::kCheckerSize;
    QPixmap tile(2 * s, 2 * s);
    tile.fill(QColor(255, 255, 255));
    QPainter p(&tile);
    const QColor grey(204, 204, 204);
    p.fillRect(s, 0, s, s, grey);
    p.fillRect(0, s, s, s, grey);
    return QBrush(tile);
}

} // namespace

// The bitmap behind the layers, drawn stretched into the scene rectangle.
class TLayerView::TFrameItem : public QGraphicsItem {
public:
    void SetImage(const QImage& image) {
        // Only a size change moves the bounding rectangle, so only then is the scene told before
        // the change.
        if (image.size() != image_.size())
            prepareGeometryChange();
        image_ = image;
        update();
    }
    // Starts at the scene origin with the bitmap's size, the same rectangle SetBitmap gives the
    // scene.
    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), image_.size()); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (image_.isNull())
            return;
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(boundingRect(), image_);
    }

private:
    QImage image_;
};

// The dashed frame around the selected layer.
class TLayerView::TSelectionFrame : public QGraphicsItem {
public:
    void SetRect(const QRectF& rect) {
        // boundingRect depends on rect_, so the scene must be told before rect_ changes, or it can
        // keep stale parts of the old frame.
        prepareGeometryChange();
        rect_ = rect;
    }
    QRectF boundingRect() const override {
        // Room for the cosmetic pen at any scale.
        return rect_.adjusted(-8, -8, 8, 8);
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        // The rectangle is drawn twice with zero-width cosmetic pens: a solid white line, then
        // black dashes over it, so the gaps between the dashes show white.
        QPen light(QColor(255, 255, 255), 0);
        painter->setPen(light);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect_);
        QPen dashes(QColor(0, 0, 0), 0, Qt::DashLine);
        painter->setPen(dashes);
        painter->drawRect(rect_);
    }

private:
    QRectF rect_;
};

// ---- TBitmapLayer ----

void TBitmapLayer::SetLocation(const QRectF& location) {
    // An unchanged location returns early, with no geometry change, repaint or LayerChanged call.
    if (location == location_)
        return;
    prepareGeometryChange();
    location_ = location;
    // The item's position is the top-left and boundingRect starts at 0,0. For example, location
    // (10,20,100x50) gives position (10,20) and bounds (0,0,100x50), so the layer covers location_
    // in bitmap pixels.
    setPos(location_.topLeft());
    // Lets the view move the selection frame if this layer is the selected one.
    view_.LayerChanged(this);
}

void TBitmapLayer::SetBitmap(const QImage& bitmap) {
    bitmap_ = bitmap;
    update();
}

void TBitmapLayer::SetMasterAlpha(int alpha) {
    // Out-of-range values are clamped: 300 is stored as 255 and -5 as 0.
    masterAlpha_ = std::clamp(alpha, 0, 255);
    update();
}

int TBitmapLayer::Index() const {
    // The layer keeps no index of its own; the view's vector order is the only record of it.
    return view_.IndexOf(this);
}

void TBitmapLayer::SetIndex(int index) {
    view_.SetIndex(this, index);
}

void TBitmapLayer::SetScaled(bool scaled) {
    scaled_ = scaled;
    // An unscaled layer ignores the view's transform, so it keeps its pixel size on screen while
    // its position still follows the scene.
    setFlag(QGraphicsItem::ItemIgnoresTransformations, !scaled);
}

// In the layer's own coordinates: its top-left corner is the item's position.
QRectF TBitmapLayer::boundingRect() const {
    return QRectF(QPointF(0, 0), location_.size());
}

void TBitmapLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    // Nothing is drawn for an empty bitmap or a zero alpha.
    if (bitmap_.isNull() || masterAlpha_ == 0)
        return;
    // For example, alpha 128 gives an opacity of about 0.50.
    painter->setOpacity(masterAlpha_ / 255.0);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(boundingRect(), bitmap_);
}

// ---- TLayerView ----

TLayerView::TLayerView(QWidget* parent) : QGraphicsView(parent), checker_(CheckerBrush()) {
    setScene(&scene_);
    // No scroll bars, because Fit always scales the whole bitmap into the viewport.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setAlignment(Qt::AlignCenter);
    // Tracking makes mouseMoveEvent run without a pressed button, so MouseMoved is also emitted on
    // hover.
    setMouseTracking(true);
    frameItem_ = new TFrameItem;
    frameItem_->setZValue(kFrameZ);
    scene_.addItem(frameItem_);
    selectionItem_ = new TSelectionFrame;
    selectionItem_->setZValue(kSelectionZ);
    // Stays hidden until SetSelected gets a layer.
    selectionItem_->setVisible(false);
    scene_.addItem(selectionItem_);
}

TLayerView::~TLayerView() {
    // Takes the layers out of the scene, so scene_ neither holds nor deletes items that layers_
    // owns.
    ClearLayers();
}

void TLayerView::SetBitmap(const QImage& bitmap) {
    // The size is compared before bitmap_ is replaced. A new frame of the same size keeps the
    // current transform, and only a new size resets the scene rectangle and refits.
    const bool resized = bitmap.size() != bitmap_.size();
    bitmap_ = bitmap;
    frameItem_->SetImage(bitmap_);
    if (resized) {
        scene_.setSceneRect(QRectF(QPointF(0, 0), bitmap_.size()));
        Fit();
    }
}

// The whole bitmap, as large as the viewport allows, centred.
void TLayerView::Fit() {
    // An empty bitmap or a viewport with no area falls back to the identity instead of dividing by
    // zero or scaling to 0.
    if (bitmap_.isNull() || viewport()->width() <= 0 || viewport()->height() <= 0) {
        resetTransform();
        return;
    }
    // The smaller ratio makes the bitmap fit both ways. A 1920x1080 bitmap in a 960x600 viewport
    // gives min(0.5, 0.556) = 0.5, with empty bands above and below.
    const qreal scale = std::min(static_cast<qreal>(viewport()->width()) / bitmap_.width(),
                                 static_cast<qreal>(viewport()->height()) / bitmap_.height());
    setTransform(QTransform::fromScale(scale, scale));
    centerOn(scene_.sceneRect().center());
}

TBitmapLayer* TLayerView::AddLayer() {
    // The layer's constructor is private and only this friend class can reach it, so the layer is
    // made with new instead of make_unique.
    auto layer = std::unique_ptr<TBitmapLayer>(new TBitmapLayer(*this));
    TBitmapLayer* added = layer.get();
    layers_.push_back(std::move(layer));
    scene_.addItem(added);
    // An appended layer gets the highest Z and is drawn in front.
    Restack();
    return added;
}

void TLayerView::DeleteLayer(TBitmapLayer* layer) {
    const int index = IndexOf(layer);
    // A layer not in layers_, null included, is ignored.
    if (index < 0)
        return;
    // The selection is cleared first, so selected_ never points at a freed layer.
    if (selected_ == layer)
        SetSelected(nullptr);
    // The layer is taken out of the scene before erase frees it through its unique_ptr.
    scene_.removeItem(layer);
    layers_.erase(layers_.begin() + index);
    // Renumbers the Z values, so every layer above the removed one moves down by one.
    Restack();
}

void TLayerView::ClearLayers() {
    SetSelected(nullptr);
    for (auto& layer : layers_)
        scene_.removeItem(layer.get());
    layers_.clear();
}

int TLayerView::IndexOf(const TBitmapLayer* layer) const {
    // A linear search; a null pointer or a layer of another view gives -1.
    for (size_t i = 0; i < layers_.size(); ++i)
        if (layers_[i].get() == layer)
            return static_cast<int>(i);
    return -1;
}

void TLayerView::SetIndex(TBitmapLayer* layer, int index) {
    const int from = IndexOf(layer);
    if (from < 0 || layers_.empty())
        return;
    // A target out of range is clamped. With 3 layers, 7 becomes 2 (the top) and -1 becomes 0.
    index = std::clamp(index, 0, LayerCount() - 1);
    auto moved = std::move(layers_[static_cast<size_t>(from)]);
    layers_.erase(layers_.begin() + from);
    // Erase, then insert at the target. Moving index 0 to 2 in [A,B,C] gives [B,C,A].
    layers_.insert(layers_.begin() + index, std::move(moved));
    Restack();
}

void TLayerView::Restack() {
    // Z equals the vector index, between the frame at -1 and the selection frame at 1e9.
    for (size_t i = 0; i < layers_.size(); ++i)
        layers_[i]->setZValue(static_cast<qreal>(i));
}

void TLayerView::SetSelected(TBitmapLayer* layer) {
    selected_ = layer;
    // Any change of selection ends a drag in progress.
    dragging_ = false;
    selectionItem_->setVisible(layer != nullptr);
    if (layer)
        selectionItem_->SetRect(layer->Location());
}

void TLayerView::LayerChanged(TBitmapLayer* layer) {
    // Only moves of the selected layer reach the frame.
    if (layer == selected_)
        selectionItem_->SetRect(layer->Location());
}

TBitmapLayer* TLayerView::LayerAt(const QPointF& bitmapPoint) const {
    // Walks from the end of layers_, the front of the drawing order, so the first hit is the layer
    // drawn on top. Hidden layers are passed over.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->isVisible() && (*it)->Location().contains(bitmapPoint))
            return it->get();
    return nullptr;
}

QPointF TLayerView::CentreInBitmap() const {
    // Maps the viewport centre through the view's transform into scene coordinates, which are
    // bitmap pixels.
    return mapToScene(viewport()->rect().center());
}

void TLayerView::drawBackground(QPainter* painter, const QRectF&) {
    // The squares keep their screen size whatever the bitmap's scale.
    painter->save();
    painter->resetTransform();
    painter->fillRect(viewport()->rect(), checker_);
    // save and restore give the items drawn afterwards back the view's transform.
    painter->restore();
}

void TLayerView::resizeEvent(QResizeEvent* event) {
    // The base runs first so that the viewport has its new size when Fit reads it.
    QGraphicsView::resizeEvent(event);
    Fit();
}

void TLayerView::mousePressEvent(QMouseEvent* event) {
    // The base class is never called, so scene items get no press events from the view.
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = ToBitmap(event->position().toPoint());
    // The selected layer is taken first, even where another one covers it:
    // its frame is on top of everything.
    TBitmapLayer* hit =
        selected_ && selected_->Location().contains(point) ? selected_ : LayerAt(point);
    // OnMouseDown may be empty. It runs before the drag check, so a handler that selects the hit
    // layer starts a drag with the same press.
    if (hit && hit->OnMouseDown)
        hit->OnMouseDown(hit);
    if (hit && hit == selected_) {
        dragging_ = true;
        // The offset keeps the grip point. A press at (50,40) on a layer whose top-left is (30,30)
        // stores (20,10), so a pointer at (80,60) puts the corner at (60,50).
        dragOffset_ = point - hit->Location().topLeft();
    }
}

void TLayerView::mouseMoveEvent(QMouseEvent* event) {
    // Moves the layer only during a drag, with a selection and the left button still down.
    if (dragging_ && selected_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF point = ToBitmap(event->position().toPoint());
        selected_->MoveTo(point - dragOffset_);
        emit SelectionMoved(selected_);
    }
    // Emitted on every move, whether or not a drag is in progress.
    emit MouseMoved();
}

void TLayerView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
}

void TLayerView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click counts as one more press, so it calls OnMouseDown again and can start a drag.
    mousePressEvent(event);
}
